// The POSIX file seam with its folder flush replaceable, so that tests can make it fail.
#ifndef QUORVEX_VCARD_STORE_POSIXFILESYSTEM_H
#define QUORVEX_VCARD_STORE_POSIXFILESYSTEM_H

#include "store/FileSystem.h"

namespace vcard {

// `syncFolder` flushes the open folder `fd` (as fsync does: 0, or -1 with errno).
std::unique_ptr<FileSystem> MakePosixFileSystem(int (*syncFolder)(int fd));

}  // namespace vcard

#endif

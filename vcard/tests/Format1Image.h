// A card image of format 1, as the card wrote it before its keys were sealed: the factory card
// with its scalars in clear, no seal, and every PIN hash the PBKDF2 output itself (`kdf` rounds).
// Empty if libgcrypt fails. For the native tests and the Windows program under Wine alike.
#ifndef QUORVEX_VCARD_TESTS_FORMAT1IMAGE_H
#define QUORVEX_VCARD_TESTS_FORMAT1IMAGE_H

#include <cstdint>
#include <string>

namespace vcard::test {

std::string Format1Image(uint32_t kdf);

}  // namespace vcard::test

#endif

// Small helpers for a window's frame: the program's resources, its icon, a string resource
// and the system menu.
#ifndef QUORVEX_FRAMEWORK_FRAME_H
#define QUORVEX_FRAMEWORK_FRAME_H

#include <windows.h>

#include "ByteString.h"

// An icon resource at the system's standard icon size; the handle is shared and never released.
HICON LoadAppIcon(UINT id);

// The text of a string resource, whatever its length; false (and an empty text) when missing.
bool LoadResString(UINT id, CByteString& text);

// Appends a separator and an item with `command` and `text` to `menu`, only when both exist
// and the text is not empty. Returns whether it appended.
bool AppendSystemMenuItem(HMENU menu, UINT command, const char* text);

#endif

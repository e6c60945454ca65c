// Where the card image lives (UTF-8 on Windows): $QUORVEX_CARD_IMAGE if set; otherwise
// %LOCALAPPDATA%\Quorvex\VirtualCard.qvc on Windows and
// $XDG_DATA_HOME/quorvex/VirtualCard.qvc (default ~/.local/share/quorvex/...) elsewhere.
#ifndef QUORVEX_VCARD_STORE_DEFAULTPATH_H
#define QUORVEX_VCARD_STORE_DEFAULTPATH_H

#include <string>

namespace vcard {

extern const char kCardImageEnv[];

// The image path; creates the default folder (owner-only) when it is missing. Empty if no
// location can be found (no profile folder), with the reason in `error`.
std::string DefaultImagePath(std::string* error);

// A text holding a path (UTF-8 on Windows) as it goes into a GBK message: on Windows converted,
// a character GBK lacks shown as '?'; elsewhere as it is.
std::string MessagePath(const std::string& text);

}  // namespace vcard

#endif

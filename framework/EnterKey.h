// Enter in a multi-line edit without ES_WANTRETURN presses the dialog's default button, as
// the dialog keys promise. Windows' dialog manager does this itself; Wine's multi-line edit
// only forwards the key to an existing control with the default id and otherwise drops it, so
// a dialog without an OK button would never end. The dialog base subclasses such edits.
#ifndef QUORVEX_FRAMEWORK_ENTERKEY_H
#define QUORVEX_FRAMEWORK_ENTERKEY_H

#include <windows.h>

// Subclasses every multi-line edit child of `dialog` that does not take Enter as a line break.
void ForwardEnterToDefaultButton(HWND dialog);

#endif

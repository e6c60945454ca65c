#include "EnterKey.h"

#include <commctrl.h>

namespace {

constexpr UINT_PTR kSubclassId = 0x51564B;  // one id for our subclass on any edit

bool TakesEnterAsLineBreak(HWND edit) {
    const LONG_PTR style = GetWindowLongPtrA(edit, GWL_STYLE);
    return !(style & ES_MULTILINE) || (style & ES_WANTRETURN);
}

// The command Enter stands for: the dialog's default id, IDOK when it names none.
void PressDefaultButton(HWND dialog) {
    const LRESULT defId = SendMessageA(dialog, DM_GETDEFID, 0, 0);
    const UINT id = HIWORD(defId) == DC_HASDEFID ? LOWORD(defId) : IDOK;
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

bool IsPlainEnter() { return GetKeyState(VK_CONTROL) >= 0; }

LRESULT CALLBACK EnterSubclass(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    switch (message) {
    case WM_KEYDOWN:
        if (wParam == VK_RETURN && IsPlainEnter()) {
            PressDefaultButton(GetParent(edit));
            return 0;
        }
        break;
    case WM_CHAR:
        // The character of the same key: no line break goes into the text.
        if (wParam == '\r' && IsPlainEnter()) return 0;
        break;
    case WM_NCDESTROY:
        RemoveWindowSubclass(edit, EnterSubclass, kSubclassId);
        break;
    default:
        break;
    }
    return DefSubclassProc(edit, message, wParam, lParam);
}

}  // namespace

void ForwardEnterToDefaultButton(HWND dialog) {
    char className[16];
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!GetClassNameA(child, className, sizeof className) || lstrcmpiA(className, "Edit") != 0) continue;
        if (TakesEnterAsLineBreak(child)) continue;
        SetWindowSubclass(child, EnterSubclass, kSubclassId, 0);
    }
}

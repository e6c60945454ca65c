/*
 * Shows the library's PIN prompt without any dialog resource. PromptForPin lays out a dialog
 * template in memory with TemplateBuilder: a verify form with one masked field, or a change form
 * with current, new and confirm fields. DialogBoxIndirectParamA runs it modally under OwnerWindow
 * and passes a PromptState, which PromptProc stores in DWLP_USER at WM_INITDIALOG and fills when
 * OK is pressed. PromptProc clears each edit box as it reads it, and PromptForPin copies the PINs
 * out and then wipes its own copies.
 */
#include "dll/PinPrompt.h"

#include "base/Bytes.h"
#include "dll/PinPromptIds.h"

#include <windows.h>

#include <vector>

namespace vcard {
namespace {

// An in-memory DLGTEMPLATE: WORD-aligned, each item DWORD-aligned, texts in UTF-16.
class TemplateBuilder {
public:
    // Writes the DLGTEMPLATE header: style, extended style, item count, x and y (both 0), size, an
    // empty menu and class, the caption, then the font. `items` must equal the number of Item
    // calls that follow.
    void Dialog(DWORD style, int items, short cx, short cy, const char* caption) {
        Align(4);
        Dword(style);
        Dword(0);  // extended style
        Word(WORD(items));
        Word(0);
        Word(0);
        Word(WORD(cx));
        Word(WORD(cy));
        Word(0);  // no menu
        Word(0);  // default class
        Text(caption);
        Word(9);  // DS_SETFONT: point size and face
        Text("MS Shell Dlg");
    }
    // Writes one DLGITEMTEMPLATE. WS_CHILD and WS_VISIBLE are always added to the style. After the
    // id comes 0xFFFF and a predefined class atom in place of a class name, then the text and a
    // zero creation-data count.
    void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classAtom, const char* text) {
        Align(4);
        Dword(style | WS_CHILD | WS_VISIBLE);
        Dword(0);
        Word(WORD(x));
        Word(WORD(y));
        Word(WORD(cx));
        Word(WORD(cy));
        Word(id);
        Word(0xFFFF);
        Word(classAtom);
        Text(text);
        Word(0);  // no creation data
    }
    // Points into words_, so it holds only while the builder lives and gains no more words.
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }
private:
    // Pads with zero words until the byte length is a multiple of `bytes`. For example, 22 bytes
    // become 24 under Align(4).
    void Align(size_t bytes) {
        while ((words_.size() * 2) % bytes) words_.push_back(0);
    }
    void Word(WORD w) { words_.push_back(w); }
    void Dword(DWORD d) {
        Word(LOWORD(d));
        Word(HIWORD(d));
    }
    // Converts GBK (code page 936) to UTF-16 including the terminating zero that length -1 asks
    // for. If conversion fails, a single zero word is written, which is an empty string.
    void Text(const char* gbk) {
        int n = MultiByteToWideChar(936, 0, gbk, -1, nullptr, 0);
        std::vector<wchar_t> w(n > 0 ? n : 1, 0);
        if (n > 0) MultiByteToWideChar(936, 0, gbk, -1, w.data(), n);
        for (wchar_t c : w) Word(WORD(c));
    }
    std::vector<WORD> words_;
};

// Predefined window class atoms that Item writes after the 0xFFFF marker.
enum : WORD { kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082 };

// Shared between PromptForPin and PromptProc through the dialog's DWLP_USER slot. `change` decides
// which fields OK reads.
struct PromptState {
    bool change;
    std::string pin, newPin;
};

// Copies the control's text out, then wipes the stack buffer and empties the control, so the PIN
// stays in neither place. The edit boxes are limited to 16 characters, well under the 64-byte
// buffer.
std::string TakeText(HWND dlg, int id) {
    char buf[64] = {};
    GetDlgItemTextA(dlg, id, buf, sizeof buf);
    std::string s(buf);
    Wipe(buf, sizeof buf);
    SetDlgItemTextA(dlg, id, "");
    return s;
}

INT_PTR CALLBACK PromptProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG stores lParam. WM_COMMAND checks for a null state before using it.
    PromptState* state = reinterpret_cast<PromptState*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(dlg, DWLP_USER, lParam);
        // The verify form has only IDC_VCARD_PIN, so the GetDlgItem check skips the two boxes it
        // lacks.
        for (int id : {IDC_VCARD_PIN, IDC_VCARD_NEW_PIN, IDC_VCARD_CONFIRM_PIN})
            if (GetDlgItem(dlg, id)) SendDlgItemMessageA(dlg, id, EM_LIMITTEXT, 16, 0);
        // Returning FALSE after this keeps the dialog manager from moving focus away from the PIN
        // box.
        SetFocus(GetDlgItem(dlg, IDC_VCARD_PIN));
        return FALSE;  // focus set here
    case WM_COMMAND:
        if (!state) return FALSE;
        if (LOWORD(wParam) == IDOK) {
            // On a mismatch, both new-PIN boxes are cleared and the dialog stays open showing the
            // error text. Nothing is taken until the two entries agree.
            if (state->change) {
                char a[64] = {}, b[64] = {};
                GetDlgItemTextA(dlg, IDC_VCARD_NEW_PIN, a, sizeof a);
                GetDlgItemTextA(dlg, IDC_VCARD_CONFIRM_PIN, b, sizeof b);
                bool same = lstrcmpA(a, b) == 0;
                // Both buffers are wiped before the result is used, so neither path leaves the
                // PINs on the stack.
                Wipe(a, sizeof a);
                Wipe(b, sizeof b);
                if (!same) {
                    SetDlgItemTextA(dlg, IDC_VCARD_PIN_ERROR, "两次输入的新PIN不一致，请重新输入");
                    SetDlgItemTextA(dlg, IDC_VCARD_NEW_PIN, "");
                    SetDlgItemTextA(dlg, IDC_VCARD_CONFIRM_PIN, "");
                    SetFocus(GetDlgItem(dlg, IDC_VCARD_NEW_PIN));
                    return TRUE;
                }
                state->newPin = TakeText(dlg, IDC_VCARD_NEW_PIN);
                // The confirmation is read only to clear its box.
                TakeText(dlg, IDC_VCARD_CONFIRM_PIN);
            }
            state->pin = TakeText(dlg, IDC_VCARD_PIN);
            EndDialog(dlg, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            // Cancel and the close box both end the dialog with IDCANCEL, leaving the state empty.
            EndDialog(dlg, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

// Returns TRUE to skip hidden or disabled windows. It stores the first usable window and returns
// FALSE to stop the enumeration.
BOOL CALLBACK FirstUsableWindow(HWND w, LPARAM found) {
    if (!IsWindowVisible(w) || !IsWindowEnabled(w)) return TRUE;
    *reinterpret_cast<HWND*>(found) = w;
    return FALSE;
}

// The prompt's owner, which the dialog disables while it is up: the caller's active window, or,
// when none is active (a call from a timer, a window in the background), the calling thread's
// first visible, enabled top-level window. Without an owner the caller's window would take
// clicks that call in again.
HWND OwnerWindow() {
    HWND owner = GetActiveWindow();
    if (!owner) EnumThreadWindows(GetCurrentThreadId(), FirstUsableWindow, reinterpret_cast<LPARAM>(&owner));
    return owner;
}

// The module that contains PromptProc, which is this DLL rather than the host executable. It is
// found from a code address without raising the module's reference count.
HINSTANCE ThisModule() {
    HMODULE h = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&PromptProc), &h);
    return h;
}

}  // namespace

PinSource::Answer PromptForPin(int appType, bool change, std::string* pin, std::string* newPin) {
    // appType 2 gets the label for the local certificate application; any other value gets the
    // social security one.
    const char* label = appType == 2 ? "请输入地方证书应用的用户PIN：" : "请输入人社证书应用的用户PIN：";
    const DWORD style = DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    const DWORD edit = ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
    TemplateBuilder t;
    if (!change) {
        t.Dialog(style, 4, 200, 70, VCARD_PIN_PROMPT_CAPTION);
        t.Item(SS_LEFT, 10, 8, 180, 10, IDC_VCARD_PIN_LABEL, kStatic, label);
        t.Item(edit, 10, 22, 180, 14, IDC_VCARD_PIN, kEdit, "");
        t.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 86, 46, 50, 14, IDOK, kButton, "确定");
        t.Item(BS_PUSHBUTTON | WS_TABSTOP, 140, 46, 50, 14, IDCANCEL, kButton, "取消");
    } else {
        // Ten items: the heading, three caption/edit pairs, the error line and two buttons.
        t.Dialog(style, 10, 220, 124, VCARD_PIN_CHANGE_CAPTION);
        t.Item(SS_LEFT, 10, 8, 200, 10, IDC_VCARD_PIN_LABEL, kStatic,
               appType == 2 ? "修改地方证书应用的用户PIN" : "修改人社证书应用的用户PIN");
        // Captions that no code looks up share the id 0xFFFF.
        t.Item(SS_LEFT, 10, 26, 70, 10, 0xFFFF, kStatic, "原PIN：");
        t.Item(edit, 84, 24, 126, 14, IDC_VCARD_PIN, kEdit, "");
        t.Item(SS_LEFT, 10, 46, 70, 10, 0xFFFF, kStatic, "新PIN：");
        t.Item(edit, 84, 44, 126, 14, IDC_VCARD_NEW_PIN, kEdit, "");
        t.Item(SS_LEFT, 10, 66, 70, 10, 0xFFFF, kStatic, "确认新PIN：");
        t.Item(edit, 84, 64, 126, 14, IDC_VCARD_CONFIRM_PIN, kEdit, "");
        // Empty until PromptProc writes the mismatch message into it.
        t.Item(SS_LEFT, 10, 84, 200, 10, IDC_VCARD_PIN_ERROR, kStatic, "");
        t.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 106, 100, 50, 14, IDOK, kButton, "确定");
        t.Item(BS_PUSHBUTTON | WS_TABSTOP, 160, 100, 50, 14, IDCANCEL, kButton, "取消");
    }
    PromptState state{change, {}, {}};
    // Blocks until EndDialog is called. The template and `state` live on this frame for the whole
    // modal loop.
    INT_PTR r = DialogBoxIndirectParamA(ThisModule(), t.get(), OwnerWindow(), PromptProc,
                                        reinterpret_cast<LPARAM>(&state));
    if (r == IDCANCEL) return PinSource::Answer::kCancelled;
    if (r != IDOK) return PinSource::Answer::kUnavailable;  // the dialog could not be shown
    *pin = state.pin;
    // `newPin` may be null for a verify; state.newPin is empty in that case.
    if (newPin) *newPin = state.newPin;
    Wipe(state.pin);
    Wipe(state.newPin);
    return PinSource::Answer::kGiven;
}

}  // namespace vcard

/*
 * Implements the window checkers. ExpectControls walks a dialog's children in Z order and compares
 * each with its ControlRow through ExpectControl, which reports every mismatch through CHECK
 * inside a Context naming the row. WatchDialogs sets a thread CBT hook for one action and records
 * each #32770 window activated meanwhile. A file-static pointer lets the hook procedure reach the
 * current Watch, and the previous pointer is restored afterwards, so watches can nest. TimedSteps
 * runs queued steps from a thread timer while a modal loop pumps, and PumpMessages and PressKey
 * feed this thread's queue and the dialog manager.
 */
#include "WindowChecks.h"

#include "Check.h"

namespace wt {

// GW_CHILD gives the top of the Z order and GW_HWNDNEXT steps downward, so the vector follows the
// creation order; a dialog with no children gives an empty vector.
std::vector<HWND> Children(HWND dialog) {
    std::vector<HWND> out;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        out.push_back(child);
    }
    return out;
}

// Each value is scaled by MapDialogRect on its own, and the right and bottom edges are sums of
// pixels. Example with a horizontal base unit of 6: x 7 maps to MulDiv(7,6,4) = 11 and width 33 to
// 50, giving a right edge of 61, while mapping x + width = 40 would give 60.
RECT DluToPixels(HWND dialog, int x, int y, int width, int height) {
    // The dialog manager maps a control's origin and size each on its own (the rounding of
    // x + width differs from that of x plus that of width): map them the same way.
    RECT units = {x, y, width, height};
    MapDialogRect(dialog, &units);
    return {units.left, units.top, units.left + units.right, units.top + units.bottom};
}

// MapWindowPoints converts the two corners of the screen rectangle together, so the result is in
// the dialog's client coordinates.
RECT ChildRect(HWND dialog, HWND child) {
    RECT rect;
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The buffer has room for the terminator. It is then cut to the count actually copied, so the
// string holds no trailing NULs, and a failed or empty read gives "".
std::string TextA(HWND window) {
    int length = GetWindowTextLengthA(window);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    int got = GetWindowTextA(window, &text[0], length + 1);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

// This is the wide twin of TextA, with the same sizing and trimming.
std::wstring TextW(HWND window) {
    int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    int got = GetWindowTextW(window, &text[0], length + 1);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

std::string ItemTextA(HWND dialog, int id) { return TextA(GetDlgItem(dialog, id)); }

// Each item is read in two steps, its length and then its text. A negative length from
// CB_GETLBTEXTLEN still gets a one-character buffer, and a failed read leaves an empty string in
// that item's place, so the vector keeps one entry per index.
std::vector<std::string> ComboItemsA(HWND combo) {
    std::vector<std::string> items;
    LRESULT count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        LRESULT length = SendMessageA(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        std::string text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
        LRESULT got = SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&text[0]));
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        items.push_back(text);
    }
    return items;
}

// The comparison ignores case. Class names longer than 63 characters are cut by the 64-byte
// buffer.
static bool SameClass(HWND window, const char* expected) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return lstrcmpiA(name, expected) == 0;
}

// The checks run in order: id, class, the masked style bits, the pixel rectangle and the text.
// Each failure is reported with the row's number and id from the Context, and a failed check does
// not stop the ones after it.
void ExpectControl(HWND dialog, HWND control, const ControlRow& row, std::size_t rowIndex) {
    Context where("control #%u (id %d)", static_cast<unsigned>(rowIndex + 1), row.id);
    const int id = GetDlgCtrlID(control);
    CHECK(id == row.id, "id: expected %d, got %d", row.id, id);
    char name[64] = {};
    GetClassNameA(control, name, sizeof name);
    CHECK(SameClass(control, row.className), "class: expected %s, got %s", row.className, name);
    // Both style words are read once. The edit and combo rules below only narrow `mask` or adjust
    // `got`, and they never change the expected values.
    const DWORD style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongA(control, GWL_EXSTYLE));
    DWORD mask = row.mask;
    const bool isEdit = SameClass(control, "Edit");
    const bool isCombo = SameClass(control, "ComboBox");
    if (isEdit && (row.style & WS_BORDER)) {
        // The dialog manager turns an edit field's WS_BORDER into WS_EX_CLIENTEDGE.
        mask &= ~static_cast<DWORD>(WS_BORDER);
        // Dropping WS_BORDER from the mask lets either form pass: WS_BORDER kept in the style, or
        // converted to WS_EX_CLIENTEDGE.
        CHECK((style & WS_BORDER) || (exStyle & WS_EX_CLIENTEDGE), "edit field has no border (style %08lx, ex %08lx)",
              static_cast<unsigned long>(style), static_cast<unsigned long>(exStyle));
    }
    // The list window is looked up only to check that a combo box has one; it is not used after
    // that.
    HWND list = nullptr;
    if (isCombo) {
        COMBOBOXINFO info = {};
        info.cbSize = sizeof info;
        if (GetComboBoxInfo(control, &info)) list = info.hwndList;
        CHECK(list != nullptr, "combo box has no list window");
    }
    if (isCombo) {
        // A combo box hands its WS_VSCROLL to the list it opens, which drops it again while its
        // items fit; the static checks read it from the template.
        mask &= ~static_cast<DWORD>(WS_VSCROLL);
    }
    // Only bits inside the mask are compared, so a row with mask 0 always passes this check.
    CHECK((style & mask) == (row.style & mask), "style: expected %08lx, got %08lx (mask %08lx)",
          static_cast<unsigned long>(row.style & mask), static_cast<unsigned long>(style & mask),
          static_cast<unsigned long>(mask));

    const RECT want = DluToPixels(dialog, row.x, row.y, row.width, row.height);
    RECT got = ChildRect(dialog, control);
    if (isCombo) {
        // A drop-down list's window is its closed part, whose height follows the font; the
        // height of the opened part is sized by the list (common controls 6). Check the rest.
        got.bottom = want.bottom;
    }
    // SS_TYPEMASK isolates the static's kind, because SS_ICON is a value in those low bits and not
    // a single flag. The size is then copied from the expected rectangle, so only the top-left
    // corner is compared.
    if ((row.style & SS_TYPEMASK) == SS_ICON && SameClass(control, "Static")) {
        // An icon static sizes itself to its icon: only its position is the template's.
        got.right = want.right;
        got.bottom = want.bottom;
    }
    CHECK(EqualRect(&got, &want), "rect: expected (%ld,%ld)-(%ld,%ld), got (%ld,%ld)-(%ld,%ld)", want.left, want.top,
          want.right, want.bottom, got.left, got.top, got.right, got.bottom);
    // Rows whose text is nullptr skip the text check. The wide text is narrowed only for the
    // failure line.
    if (row.text) {
        const std::wstring text = TextW(control);
        CHECK(text == row.text, "text: expected \"%s\", got \"%s\"", Narrow(row.text).c_str(), Narrow(text).c_str());
    }
}

// A count mismatch is reported once. The loop then stops at the shorter of the two lists, so a
// missing or extra child never indexes past either array.
void ExpectControls(HWND dialog, const ControlRow* rows, std::size_t count) {
    const std::vector<HWND> children = Children(dialog);
    CHECK(children.size() == count, "expected %u controls, got %u", static_cast<unsigned>(count),
          static_cast<unsigned>(children.size()));
    for (std::size_t i = 0; i < count && i < children.size(); ++i) ExpectControl(dialog, children[i], rows[i], i);
}

namespace {

// Holds the state one WatchDialogs call shares with the hook procedure: the result vector, the
// caller's callback, the window to skip and the hook handle for CallNextHookEx.
struct Watch {
    std::vector<OpenedDialog>* opened;
    const std::function<void(HWND)>* onActivate;
    HWND ignore;
    HHOOK hook;
};
// Points to the innermost running watch, or is null when none is active. The hook procedure has no
// user data, so this pointer is its only way to reach the Watch.
Watch* activeWatch = nullptr;

// The hook reacts only to HCBT_ACTIVATE of dialog-class windows. At activation it records the
// dialog's owner and whether that owner is enabled, which shows whether the dialog runs modally
// over it. The callback runs before activation finishes. The 16-byte class buffer is enough for
// "#32770", and longer names are cut and cannot match.
LRESULT CALLBACK CbtProc(int code, WPARAM wParam, LPARAM lParam) {
    Watch* watch = activeWatch;
    if (code == HCBT_ACTIVATE && watch) {
        HWND window = reinterpret_cast<HWND>(wParam);
        char name[16] = {};
        GetClassNameA(window, name, sizeof name);
        if (lstrcmpA(name, "#32770") == 0 && window != watch->ignore) {
            HWND owner = GetWindow(window, GW_OWNER);
            watch->opened->push_back({window, owner, TextW(window), owner ? IsWindowEnabled(owner) != FALSE : false});
            if (*watch->onActivate) (*watch->onActivate)(window);
        }
    }
    // The return value of the chain is passed back, so the hook never blocks an activation.
    return CallNextHookEx(watch ? watch->hook : nullptr, code, wParam, lParam);
}

}  // namespace

// The hook covers only the calling thread. If setting it fails, the failure is recorded and the
// action still runs, returning no dialogs. The previous watch is saved and restored around the
// action, so a watch started inside `action` does not lose the outer one.
std::vector<OpenedDialog> WatchDialogs(const std::function<void()>& action,
                                       const std::function<void(HWND)>& onActivate, HWND ignore) {
    std::vector<OpenedDialog> opened;
    Watch watch{&opened, &onActivate, ignore, nullptr};
    watch.hook = SetWindowsHookExA(WH_CBT, CbtProc, nullptr, GetCurrentThreadId());
    CHECK(watch.hook != nullptr, "SetWindowsHookEx(WH_CBT) failed: %lu", GetLastError());
    Watch* outer = activeWatch;
    activeWatch = &watch;
    action();
    activeWatch = outer;
    if (watch.hook) UnhookWindowsHookEx(watch.hook);
    return opened;
}

namespace {
// Only one TimedSteps can be served at a time. A newer object takes over this pointer.
TimedSteps* activeSteps = nullptr;
}

// A thread timer with no window gets a fresh id from SetTimer. It fires only while this thread
// retrieves and dispatches messages, as a modal loop or PumpMessages does.
TimedSteps::TimedSteps(std::vector<std::function<void()>> steps, UINT intervalMs) : steps_(std::move(steps)) {
    activeSteps = this;
    timer_ = SetTimer(nullptr, 0, intervalMs, OnTimer);
}

// The pointer is cleared only if it still names this object, so destroying an older object leaves
// a newer one running.
TimedSteps::~TimedSteps() {
    if (timer_) KillTimer(nullptr, timer_);
    if (activeSteps == this) activeSteps = nullptr;
}

// The callback ignores any timer but its own. After the last step, the next tick kills the timer
// and zeroes timer_, so the destructor does not kill it a second time.
void CALLBACK TimedSteps::OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
    TimedSteps* self = activeSteps;
    if (!self || id != self->timer_) return;
    if (self->next_ >= self->steps_.size()) {
        KillTimer(nullptr, self->timer_);
        self->timer_ = 0;
        return;
    }
    // A step may start a nested modal loop in which this timer fires again: advance first.
    std::size_t step = self->next_++;
    self->steps_[step]();
}

// The unsigned subtraction stays correct when GetTickCount wraps. `until` is tested before and
// after each drain, and each wait lasts at most 10 ms or until input arrives. With ms 0 the
// function returns at once without pumping.
void PumpMessages(DWORD ms, const std::function<bool()>& until) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        if (until && until()) return;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (until && until()) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// lParam carries a repeat count of 1 in the low word and the scan code from bit 16. Key-up adds
// bit 30 (the key was down) and bit 31 (release). The messages are delivered in order through the
// dialog manager, so Tab and Enter move focus or press buttons as they would from the keyboard.
void PressKey(HWND dialog, HWND target, UINT vk) {
    const UINT scan = MapVirtualKeyA(vk, MAPVK_VK_TO_VSC);
    const LPARAM down = 1 | (static_cast<LPARAM>(scan) << 16);
    const LPARAM up = down | (1L << 30) | (1L << 31);
    MSG msgs[3] = {};
    int n = 0;
    msgs[n++] = {target, WM_KEYDOWN, vk, down, 0, {0, 0}};
    // WM_CHAR is generated only for Enter and Tab here; for other keys only the down and up
    // messages are sent.
    if (vk == VK_RETURN) msgs[n++] = {target, WM_CHAR, '\r', down, 0, {0, 0}};
    if (vk == VK_TAB) msgs[n++] = {target, WM_CHAR, '\t', down, 0, {0, 0}};
    msgs[n++] = {target, WM_KEYUP, vk, up, 0, {0, 0}};
    for (int i = 0; i < n; ++i) {
        MSG msg = msgs[i];
        // The message goes to whatever has the focus now, as a keyboard message would.
        msg.hwnd = GetFocus() ? GetFocus() : target;
        // If the dialog no longer exists, or IsDialogMessage does not take the message, it is
        // translated and dispatched as an ordinary queued message would be.
        if (!IsWindow(dialog) || !IsDialogMessageA(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

}  // namespace wt

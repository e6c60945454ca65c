// Checkers that keep each window assertion one line: a control against its template row,
// texts as bytes ("A" calls) and as Unicode ("W" calls), list items, and a CBT hook that
// sees the dialogs a call opens.
#ifndef QUORVEX_TESTS_WINE_WINDOWCHECKS_H
#define QUORVEX_TESTS_WINE_WINDOWCHECKS_H

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace wt {

// One control of a template: identifier (-1 for none), window class, text as the user sees it,
// the styles that must be set within `mask`, and the rectangle in dialog units.
struct ControlRow {
    int id;
    const char* className;
    const wchar_t* text;  // nullptr: not checked (edit fields, whose text the window sets)
    DWORD style;
    DWORD mask;
    int x, y, width, height;
};

// The dialog's child windows in Z order, which is the template order.
std::vector<HWND> Children(HWND dialog);

// Checks id, class, style within the mask, rectangle (MapDialogRect) and, if the row has one,
// the text; `rowIndex` names the row in failure lines.
void ExpectControl(HWND dialog, HWND control, const ControlRow& row, std::size_t rowIndex);
// Every control in template order, and nothing else.
void ExpectControls(HWND dialog, const ControlRow* rows, std::size_t count);

// Rectangle in pixels of `dlu` (left, top, width, height in dialog units) for this dialog.
RECT DluToPixels(HWND dialog, int x, int y, int width, int height);
// A child's rectangle in its dialog's client coordinates.
RECT ChildRect(HWND dialog, HWND child);

std::string TextA(HWND window);
std::wstring TextW(HWND window);
std::string ItemTextA(HWND dialog, int id);
// The items of a combo box as bytes (CB_GETLBTEXT).
std::vector<std::string> ComboItemsA(HWND combo);

// Dialogs (class #32770) of this thread activated while `action` runs. `onActivate` runs for
// each, inside the activation; it typically records state and posts the command that ends it.
struct OpenedDialog {
    HWND window;
    HWND owner;
    std::wstring caption;
    bool ownerEnabled;
};
// Activations of `ignore` (the window the action is sent to) are not counted.
std::vector<OpenedDialog> WatchDialogs(const std::function<void()>& action,
                                       const std::function<void(HWND)>& onActivate, HWND ignore = nullptr);

// Runs `steps` one after another from a thread timer while the calling thread is in a modal
// loop (or pumping messages), about `intervalMs` apart; returns how many steps ran.
class TimedSteps {
public:
    TimedSteps(std::vector<std::function<void()>> steps, UINT intervalMs = 40);
    ~TimedSteps();
    TimedSteps(const TimedSteps&) = delete;
    TimedSteps& operator=(const TimedSteps&) = delete;
    std::size_t Ran() const { return next_; }
    bool Done() const { return next_ >= steps_.size(); }

private:
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD);
    std::vector<std::function<void()>> steps_;
    std::size_t next_ = 0;
    UINT_PTR timer_ = 0;
};

// Pumps this thread's messages for about `ms` milliseconds (or until `until` is true).
void PumpMessages(DWORD ms, const std::function<bool()>& until = nullptr);

// Sends a key to `target` the way the keyboard would, through the dialog manager of `dialog`
// (posts WM_KEYDOWN, WM_CHAR for Enter/Tab, WM_KEYUP and pumps them with IsDialogMessage).
void PressKey(HWND dialog, HWND target, UINT vk);

}  // namespace wt

#endif

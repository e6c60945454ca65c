// What the window tests of the operations share: the recorder inside the loaded recording
// SSCardDriver.dll (its test-only exports), and the log of what a window does to its fields,
// in order, observed by subclassing them.
#ifndef QUORVEX_TESTS_WINE_RECORDERBENCH_H
#define QUORVEX_TESTS_WINE_RECORDERBENCH_H

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Check.h"
#include "RecordingDriver.h"
#include "WindowChecks.h"

namespace wt {

// The recorder's exports, looked up in the SSCardDriver.dll this process has loaded.
struct Recorder {
    RD_ResetFn reset = nullptr;
    RD_ScriptNextFn scriptNext = nullptr;
    RD_ScriptNextFillFn scriptFill = nullptr;
    RD_CallCountFn callCount = nullptr;
    RD_GetCallFn getCall = nullptr;

    // All null when the library is not loaded.
    static Recorder Load();
    bool ok() const { return reset && scriptNext && scriptFill && callCount && getCall; }
    // The next call returns `code` with `message` and its NUL in the message buffer.
    void Script(int32_t code, const std::string& message) const;
};

enum class Access { Length, Read, Select, Write };

struct Event {
    Access access;
    int id;
    bool operator==(const Event& o) const { return access == o.access && id == o.id; }
};

// " length 1011 read 1012 ..." for failure lines; " (nothing)" when empty.
std::string Describe(const std::vector<Event>& events);

// Records WM_GETTEXTLENGTH, WM_GETTEXT, CB_GETCURSEL and WM_SETTEXT of the watched fields while
// a click runs.
class FieldWatch {
public:
    // Under Wine one GetWindowTextA reaches a subclassed edit as two WM_GETTEXT in a row
    // (observed): with `foldRepeatedReads` a read right after the same read of the same field is
    // one read. Without it every WM_GETTEXT counts.
    explicit FieldWatch(bool foldRepeatedReads);
    ~FieldWatch();
    FieldWatch(const FieldWatch&) = delete;
    FieldWatch& operator=(const FieldWatch&) = delete;

    // Subclasses the dialog's controls `ids`.
    void Watch(HWND dialog, const int* ids, std::size_t count);
    template <std::size_t N>
    void Watch(HWND dialog, const int (&ids)[N]) {
        Watch(dialog, ids, N);
    }
    // Removes every subclass; call it before the dialog is destroyed.
    void Unwatch();

    // The click as the dialog receives it from its button; the accesses it makes replace the
    // ones recorded before.
    void Click(HWND dialog, int button);
    const std::vector<Event>& events() const { return events_; }

private:
    static LRESULT CALLBACK Subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR ref);

    const bool foldRepeatedReads_;
    bool recording_ = false;
    std::vector<Event> events_;
    std::vector<HWND> watched_;
};

// The two checks every operations test makes: the field accesses in order, and a text as bytes.
void CheckEvents(const std::vector<Event>& got, const std::vector<Event>& expected);
void CheckText(const std::string& got, const std::string& expected, const char* what);

// One window of type `Dialog` (created modeless), its `fields` and `lists` watched, beside the
// loaded recorder, which is reset before the first and after the last click.
template <class Dialog>
class DialogBench {
public:
    DialogBench(const char* window, std::vector<int> fields, const std::vector<int>& lists, bool foldRepeatedReads)
        : recorder_(Recorder::Load()), fields_(std::move(fields)), watch_(foldRepeatedReads) {
        CHECK(recorder_.ok(), "the recording SSCardDriver.dll is not loaded");
        if (!recorder_.ok()) return;
        CHECK(dlg_.Create(), "the %s could not be created", window);
        hwnd_ = dlg_.GetSafeHwnd();
        if (!hwnd_) return;
        watch_.Watch(hwnd_, fields_.data(), fields_.size());
        watch_.Watch(hwnd_, lists.data(), lists.size());
        recorder_.reset();
    }
    ~DialogBench() {
        if (hwnd_) {
            watch_.Unwatch();
            dlg_.DestroyWindow();
        }
        if (recorder_.ok()) recorder_.reset();
    }
    DialogBench(const DialogBench&) = delete;
    DialogBench& operator=(const DialogBench&) = delete;

    bool ok() const { return hwnd_ != nullptr; }
    HWND hwnd() const { return hwnd_; }
    const Recorder& recorder() const { return recorder_; }
    const std::vector<Event>& events() const { return watch_.events(); }

    std::string Text(int id) const { return ItemTextA(hwnd_, id); }
    void SetText(int id, const std::string& text) const { SetDlgItemTextA(hwnd_, id, text.c_str()); }
    void Select(int id, int index) const { SendDlgItemMessageA(hwnd_, id, CB_SETCURSEL, index, 0); }
    int Selection(int id) const { return static_cast<int>(SendDlgItemMessageA(hwnd_, id, CB_GETCURSEL, 0, 0)); }

    // The texts of the watched fields.
    std::map<int, std::string> Snapshot() const {
        std::map<int, std::string> s;
        for (int id : fields_) s[id] = Text(id);
        return s;
    }

    // The click as the window receives it from its button (so hidden buttons are reached too).
    void Click(int button) { watch_.Click(hwnd_, button); }

private:
    Recorder recorder_;
    Dialog dlg_;
    HWND hwnd_ = nullptr;
    std::vector<int> fields_;
    FieldWatch watch_;
};

}  // namespace wt

#endif

/*
 * Binds the recorder's exports from an already loaded SSCardDriver.dll, and logs what a dialog
 * does to its fields during a click. FieldWatch subclasses each watched control with itself as the
 * reference data. Subclass keeps events only while Click is sending the WM_COMMAND, so accesses
 * outside a click are ignored. Unwatch must run before the controls or the FieldWatch go away;
 * DialogBench's destructor unwatches before destroying the dialog.
 */
#include "RecorderBench.h"

#include <commctrl.h>

#include "Check.h"

namespace wt {
namespace {

template <class Fn>
Fn Export(HMODULE dll, const char* name) {
    // A missing export gives a null pointer, which Recorder::ok reports.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// One fixed id lets RemoveWindowSubclass find exactly the subclass Watch installed.
const UINT_PTR kSubclassId = 1;

}  // namespace

Recorder Recorder::Load() {
    Recorder r;
    // Only finds a library the process has already loaded; it loads nothing.
    HMODULE dll = GetModuleHandleA("SSCardDriver.dll");
    if (!dll) return r;
    r.reset = Export<RD_ResetFn>(dll, "RD_Reset");
    r.scriptNext = Export<RD_ScriptNextFn>(dll, "RD_ScriptNext");
    r.scriptFill = Export<RD_ScriptNextFillFn>(dll, "RD_ScriptNextFill");
    r.callCount = Export<RD_CallCountFn>(dll, "RD_CallCount");
    r.getCall = Export<RD_GetCallFn>(dll, "RD_GetCall");
    return r;
}

void Recorder::Script(int32_t code, const std::string& message) const {
    // The size passed counts the terminating NUL.
    scriptNext(code, message.c_str(), static_cast<uint32_t>(message.size() + 1));
}

std::string Describe(const std::vector<Event>& events) {
    // Indexed by the Access value, so the order must stay Length, Read, Select, Write.
    static const char* const kNames[] = {" length ", " read ", " select ", " write "};
    std::string s;
    for (const Event& e : events) s += kNames[static_cast<int>(e.access)] + std::to_string(e.id);
    return s.empty() ? " (nothing)" : s;
}

FieldWatch::FieldWatch(bool foldRepeatedReads) : foldRepeatedReads_(foldRepeatedReads) {}

FieldWatch::~FieldWatch() { Unwatch(); }

void FieldWatch::Watch(HWND dialog, const int* ids, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        HWND field = GetDlgItem(dialog, ids[i]);
        // Only controls that were subclassed are kept, so an id with no control is skipped and
        // never unsubclassed.
        if (SetWindowSubclass(field, Subclass, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) watched_.push_back(field);
    }
}

void FieldWatch::Unwatch() {
    for (HWND field : watched_) RemoveWindowSubclass(field, Subclass, kSubclassId);
    watched_.clear();
}

void FieldWatch::Click(HWND dialog, int button) {
    events_.clear();
    recording_ = true;
    // SendMessageA runs the handler before returning, so every field access falls between the two
    // flag changes; lParam is the button's own window, as in a real click.
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
    recording_ = false;
}

LRESULT CALLBACK FieldWatch::Subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR ref) {
    auto* watch = reinterpret_cast<FieldWatch*>(ref);
    if (watch->recording_) {
        const int id = GetDlgCtrlID(hwnd);
        // Length is the default; messages that are none of the four are never stored, because
        // watched is false for them.
        Event event{Access::Length, id};
        if (message == WM_GETTEXT) event.access = Access::Read;
        if (message == CB_GETCURSEL) event.access = Access::Select;
        if (message == WM_SETTEXT) event.access = Access::Write;
        const bool watched = message == WM_GETTEXTLENGTH || message == WM_GETTEXT || message == CB_GETCURSEL ||
                             message == WM_SETTEXT;
        // Two WM_GETTEXT in a row on field 1012 give one Read 1012 with folding, two without.
        const bool repeat = watch->foldRepeatedReads_ && message == WM_GETTEXT && !watch->events_.empty() &&
                            watch->events_.back() == event;
        if (watched && !repeat) watch->events_.push_back(event);
    }
    // Every message is passed on, so watching never changes what the control does.
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

void CheckEvents(const std::vector<Event>& got, const std::vector<Event>& expected) {
    CHECK(got == expected, "field accesses:\n  expected%s\n       got%s", Describe(expected).c_str(), Describe(got).c_str());
}

void CheckText(const std::string& got, const std::string& expected, const char* what) {
    CHECK(got == expected, "%s: expected \"%s\", got \"%s\"", what, Escape(expected).c_str(), Escape(got).c_str());
}

}  // namespace wt

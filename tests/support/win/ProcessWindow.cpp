/*
 * Scans the top-level windows with EnumWindows, passing a Search record through the LPARAM. The
 * callback skips hidden windows and windows of other processes, and stops at the first one match
 * accepts. WaitForProcessWindow repeats that scan until a window turns up, the timeout passes or
 * the given process exits.
 */
#include "ProcessWindow.h"

#include <cstring>

namespace qvx::test {

namespace {

struct Search {
    DWORD processId;
    const WindowMatch* match;
    HWND found;
};

BOOL CALLBACK SearchProc(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window)) return TRUE;
    if (!(*search->match)(window)) return TRUE;
    search->found = window;
    // Returning FALSE ends the enumeration, so found is the first accepted window in enumeration
    // order.
    return FALSE;
}

}  // namespace

HWND FindProcessWindow(DWORD processId, const WindowMatch& match) {
    Search search{processId, &match, nullptr};
    EnumWindows(SearchProc, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForProcessWindow(DWORD processId, const WindowMatch& match, DWORD timeoutMs, HANDLE process,
                          DWORD pollMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (HWND found = FindProcessWindow(processId, match)) return found;
        // The zero timeout only tests whether the process has exited, so an exited process ends
        // the wait at once.
        if (process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return nullptr;
        // Unsigned subtraction keeps the elapsed time right across a GetTickCount wraparound.
        if (GetTickCount() - start >= timeoutMs) return nullptr;
        Sleep(pollMs);
    }
}

bool HasCaption(HWND window, const std::wstring& caption) {
    const int length = GetWindowTextLengthW(window);
    // Comparing lengths first avoids reading the text of windows whose caption cannot match.
    if (length != static_cast<int>(caption.size())) return false;
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    // Shrinks to the count actually copied, in case the caption changed between the two calls.
    text.resize(static_cast<size_t>(GetWindowTextW(window, &text[0], length + 1)));
    return text == caption;
}

bool HasClass(HWND window, const char* className) {
    char name[64] = {};
    // Class names longer than 63 characters are cut off and so never match.
    return GetClassNameA(window, name, sizeof name) > 0 && std::strcmp(name, className) == 0;
}

}  // namespace qvx::test

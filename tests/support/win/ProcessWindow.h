// Finding another process's top-level window, for the programs that start Quorvex.exe (or a
// baseline) and drive or time it from outside: the Wine window tests, the end-to-end and
// long-text tests, the release's start check and the start-up benchmark.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace qvx::test {

using WindowMatch = std::function<bool(HWND)>;

// The first visible top-level window of process `processId` that `match` accepts; nullptr for none.
HWND FindProcessWindow(DWORD processId, const WindowMatch& match);

// FindProcessWindow again every `pollMs` until a window is found, `timeoutMs` have passed, or
// `process` (when given) has ended; nullptr unless found.
HWND WaitForProcessWindow(DWORD processId, const WindowMatch& match, DWORD timeoutMs, HANDLE process = nullptr,
                          DWORD pollMs = 20);

// Whether the window's caption is `caption` (UTF-16: the same on any code page).
bool HasCaption(HWND window, const std::wstring& caption);

// Whether the window is of class `className` ("#32770": a dialog).
bool HasClass(HWND window, const char* className);

}  // namespace qvx::test

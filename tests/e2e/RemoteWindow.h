// Drives a running Quorvex.exe from outside its process, the way a tester's tool would: find
// its windows, set texts, select list items, click buttons, read texts back, answer the virtual
// card's PIN prompt, and take a picture of a window.
#ifndef QUORVEX_TESTS_E2E_REMOTEWINDOW_H
#define QUORVEX_TESTS_E2E_REMOTEWINDOW_H

#include <windows.h>

#include <string>

namespace e2e {

// One started Quorvex.exe; the destructor closes its window and ends it.
class QuorvexProcess {
public:
    QuorvexProcess() = default;
    ~QuorvexProcess();
    QuorvexProcess(const QuorvexProcess&) = delete;
    QuorvexProcess& operator=(const QuorvexProcess&) = delete;

    // Starts the program (it inherits this process's environment) and waits for its test
    // window. False, with `error` saying why, if either fails.
    bool Start(const std::string& exePath, std::string& error);
    // Closes the test window as the caption's close button does and waits for the process to
    // end; its exit code, or -1 if it had to be killed.
    long Close();

    HWND window() const { return m_window; }
    DWORD processId() const { return m_info.dwProcessId; }

private:
    PROCESS_INFORMATION m_info{};
    HWND m_window = nullptr;
};

// GBK texts through the "A" messages, which Wine marshals between processes.
std::string GetText(HWND dialog, int id);
void SetText(HWND dialog, int id, const std::string& text);
void SelectItem(HWND dialog, int id, int index);

// The virtual card's PIN prompt, if one of the process's windows is showing it.
HWND FindPinPrompt(DWORD processId);
// Types the PIN into the prompt key by key and presses its OK button.
bool AnswerPinPrompt(HWND prompt, const std::string& pin, std::string& error);

// How a click ended: the info box after it, and whether a PIN prompt came up (and was
// answered with `pin`) while the operation ran.
struct ClickOutcome {
    bool finished = false;
    int prompts = 0;
    std::string info;
    std::string error;
};

// Clicks button `id` of the test window and waits until its operation has ended. The click is
// posted, not sent: a prompt inside the program would block a sent click until answered.
ClickOutcome Click(const QuorvexProcess& process, int id, const std::string& pin);

// Saves a picture of the window, as the screen shows it, as a PNG file.
bool SaveWindowPng(HWND window, const std::string& path, std::string& error);

}  // namespace e2e

#endif

/*
 * Controls a separate Quorvex.exe process through window messages. QuorvexProcess launches it and
 * polls until one of that process's windows has the expected caption and a sign button. Click then
 * posts a button press, answers each new PIN prompt the process shows, and waits until the info
 * box is filled again. Texts are read and written through SendMessageTimeoutA, so a target that
 * does not answer yields -1 instead of blocking the test. Start must succeed before window() or
 * Click are used, and Close resets the object, so a later Close or the destructor does nothing.
 * SaveWindowPng copies the window's area of the screen and encodes it with WIC.
 */
#include "RemoteWindow.h"

#include <wincodec.h>

#include <vector>

#include "ProcessWindow.h"
#include "dll/PinPromptIds.h"
#include "resource.h"

namespace e2e {

namespace {

// Compared byte for byte with the window text read through GetWindowTextA, so it must match the
// caption exactly in the ANSI code page.
constexpr char kTestWindowCaption[] = "非对称认证应用接口测试";
constexpr DWORD kStartTimeoutMs = 20000;
constexpr DWORD kOperationTimeoutMs = 60000;
constexpr UINT kSendTimeoutMs = 20000;
// Polling interval shared by every wait loop in this file; it is also the granularity of each
// timeout.
constexpr DWORD kPollMs = 20;

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR answer = 0;
    // Both a timeout and a failed send give -1, which GetText treats as no answer; kSendTimeoutMs
    // bounds how long a hung target can stall the test.
    if (!SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, kSendTimeoutMs, &answer)) return -1;
    return static_cast<LRESULT>(answer);
}

bool IsTestWindow(HWND window) {
    char caption[64] = {};
    GetWindowTextA(window, caption, sizeof caption);
    // The caption alone is not enough: the window must also own the sign button, which keeps other
    // windows with the same caption from matching.
    return std::string(caption) == kTestWindowCaption && GetDlgItem(window, IDC_BTN_SIGN) != nullptr;
}

bool IsPinPrompt(HWND window) {
    char caption[64] = {};
    GetWindowTextA(window, caption, sizeof caption);
    // The prompt must have its PIN edit and its OK button, because AnswerPinPrompt uses both.
    return std::string(caption) == VCARD_PIN_PROMPT_CAPTION && GetDlgItem(window, IDC_VCARD_PIN) != nullptr &&
           GetDlgItem(window, IDOK) != nullptr;
}

// Polls `done` every kPollMs; the callback takes a plain function pointer plus context, so callers
// pass a captureless lambda and a struct.
bool WaitFor(DWORD timeoutMs, bool (*done)(void*), void* context) {
    const DWORD start = GetTickCount();
    while (!done(context)) {
        // DWORD subtraction stays correct when GetTickCount wraps around, because the difference
        // is taken modulo 2^32.
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(kPollMs);
    }
    return true;
}

}  // namespace

QuorvexProcess::~QuorvexProcess() { Close(); }

bool QuorvexProcess::Start(const std::string& exePath, std::string& error) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // The path is quoted so that a path containing spaces stays one argument; CreateProcessA needs
    // a writable command-line buffer, hence &commandLine[0].
    std::string commandLine = "\"" + exePath + "\"";
    if (!CreateProcessA(exePath.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &m_info)) {
        error = "CreateProcess failed for " + exePath + ", error " + std::to_string(GetLastError());
        return false;
    }
    const DWORD start = GetTickCount();
    // Each pass first checks whether the process has already exited (zero-wait) and then checks
    // the deadline. An early crash is therefore reported with its exit code instead of a timeout.
    while (!(m_window = qvx::test::FindProcessWindow(m_info.dwProcessId, IsTestWindow))) {
        if (WaitForSingleObject(m_info.hProcess, 0) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(m_info.hProcess, &code);
            error = "Quorvex.exe ended with exit code " + std::to_string(code) + " before its test window appeared";
            return false;
        }
        if (GetTickCount() - start > kStartTimeoutMs) {
            error = "the test window did not appear";
            return false;
        }
        Sleep(kPollMs);
    }
    return true;
}

// Returns -1 at once when no process is held, which makes a second Close after an explicit one
// harmless.
long QuorvexProcess::Close() {
    if (!m_info.hProcess) return -1;
    // Posted rather than sent, so a target that is stuck cannot block Close; the 10-second wait
    // below bounds it instead.
    if (m_window && IsWindow(m_window)) PostMessageA(m_window, WM_CLOSE, 0, 0);
    long exitCode = -1;
    if (WaitForSingleObject(m_info.hProcess, 10000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(m_info.hProcess, &code);
        exitCode = static_cast<long>(code);
    } else {
        // exitCode stays -1 on this path, so a caller can tell a forced kill from a normal exit.
        TerminateProcess(m_info.hProcess, 1);
        WaitForSingleObject(m_info.hProcess, 5000);
    }
    CloseHandle(m_info.hThread);
    CloseHandle(m_info.hProcess);
    // Clearing the handles makes the first check of Close true next time, so the destructor does
    // not close the handles twice.
    m_info = PROCESS_INFORMATION{};
    m_window = nullptr;
    return exitCode;
}

std::string GetText(HWND dialog, int id) {
    HWND field = GetDlgItem(dialog, id);
    if (!field) return "<no control " + std::to_string(id) + ">";
    const LRESULT length = Send(field, WM_GETTEXTLENGTH, 0, 0);
    if (length < 0) return "<no answer from control " + std::to_string(id) + ">";
    // One extra byte for the terminator. For example, a length of 5 gives a 6-byte buffer;
    // WM_GETTEXT is passed 6 and returns 5 copied characters.
    std::vector<char> text(static_cast<std::size_t>(length) + 1, '\0');
    const LRESULT got = Send(field, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    // A failed or timed-out WM_GETTEXT (-1) or an empty text both yield "".
    return std::string(text.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
}

void SetText(HWND dialog, int id, const std::string& text) {
    Send(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void SelectItem(HWND dialog, int id, int index) { Send(GetDlgItem(dialog, id), CB_SETCURSEL, index, 0); }

HWND FindPinPrompt(DWORD processId) { return qvx::test::FindProcessWindow(processId, IsPinPrompt); }

bool AnswerPinPrompt(HWND prompt, const std::string& pin, std::string& error) {
    HWND edit = GetDlgItem(prompt, IDC_VCARD_PIN);
    // Each character is posted as WM_CHAR with repeat count 1, so the edit receives them in order
    // through its own queue, as typed keys would arrive.
    for (char ch : pin) PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(ch), 1);
    struct Typed {
        HWND edit;
        const std::string& pin;
    } typed{edit, pin};
    // Waits up to 5 seconds until the edit's length equals the PIN's length, so OK is not pressed
    // before the posted characters have been processed.
    const bool arrived = WaitFor(
        5000,
        [](void* context) {
            auto* t = static_cast<Typed*>(context);
            const LRESULT length = Send(t->edit, WM_GETTEXTLENGTH, 0, 0);
            return length == static_cast<LRESULT>(t->pin.size());
        },
        &typed);
    if (!arrived) {
        error = "the typed PIN did not arrive in the prompt";
        return false;
    }
    // Posted, so the prompt's OK handler runs without this thread waiting on it.
    PostMessageA(GetDlgItem(prompt, IDOK), BM_CLICK, 0, 0);
    return true;
}

ClickOutcome Click(const QuorvexProcess& process, int id, const std::string& pin) {
    ClickOutcome outcome;
    HWND dialog = process.window();
    // Every operation ends by writing its result line, so an emptied info box shows when it is done.
    SetText(dialog, IDC_INFO, "");
    PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
    const DWORD start = GetTickCount();
    HWND answered = nullptr;
    for (;;) {
        if (HWND prompt = FindPinPrompt(process.processId())) {
            // A prompt still visible after being answered is the same HWND and is not answered
            // again; only a new prompt window increases the count.
            if (prompt != answered) {
                ++outcome.prompts;
                answered = prompt;
                // If typing fails, outcome.finished stays false and the error explains why.
                if (!AnswerPinPrompt(prompt, pin, outcome.error)) return outcome;
            }
        } else if (!GetText(dialog, IDC_INFO).empty()) {
            break;
        }
        if (GetTickCount() - start > kOperationTimeoutMs) {
            outcome.error = "button " + std::to_string(id) + " did not finish";
            return outcome;
        }
        Sleep(kPollMs);
    }
    // The handler pumps no messages once the driver has returned: a sent message is answered
    // only after the handler is done, output field included.
    Send(dialog, WM_NULL, 0, 0);
    outcome.finished = true;
    outcome.info = GetText(dialog, IDC_INFO);
    return outcome;
}

bool SaveWindowPng(HWND window, const std::string& path, std::string& error) {
    // Forces a full repaint, frame and children included. The WM_NULL round trip and the short
    // sleep give the painting time to reach the screen before the copy.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Send(window, WM_NULL, 0, 0);
    Sleep(300);
    RECT rect{};
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) {
        error = "the window has no area";
        return false;
    }

    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // Copies from the screen DC, so the picture is whatever lies on screen in the window's
    // rectangle, including anything covering it.
    const BOOL copied = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    // The bitmap is deselected from the memory DC before WIC reads it below.
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!copied) {
        DeleteObject(bitmap);
        error = "BitBlt from the screen failed";
        return false;
    }

    // Each ANSI byte yields at most one UTF-16 unit, so path.size()+1 is enough. The converted
    // count includes the terminator, hence the -1.
    std::wstring widePath(path.size() + 1, L'\0');
    widePath.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &widePath[0], static_cast<int>(widePath.size())) - 1));

    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // CoUninitialize is called only when this call succeeded, which keeps COM initialisation
    // balanced on this thread.
    const bool comStarted = SUCCEEDED(hr);
    IWICImagingFactory* factory = nullptr;
    IWICBitmap* source = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* options = nullptr;
    hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                          reinterpret_cast<void**>(&factory));
    // Each step runs only if every step before it succeeded, so hr keeps the first failure and
    // reports it.
    if (SUCCEEDED(hr)) hr = factory->CreateBitmapFromHBITMAP(bitmap, nullptr, WICBitmapIgnoreAlpha, &source);
    if (SUCCEEDED(hr)) hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(widePath.c_str(), GENERIC_WRITE);
    if (SUCCEEDED(hr)) hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
    if (SUCCEEDED(hr)) hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(&frame, &options);
    if (SUCCEEDED(hr)) hr = frame->Initialize(options);
    if (SUCCEEDED(hr)) hr = frame->WriteSource(source, nullptr);
    if (SUCCEEDED(hr)) hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = encoder->Commit();
    // Objects are released in the reverse order of creation, whether or not encoding succeeded.
    if (options) options->Release();
    if (frame) frame->Release();
    if (encoder) encoder->Release();
    if (stream) stream->Release();
    if (source) source->Release();
    if (factory) factory->Release();
    if (comStarted) CoUninitialize();
    DeleteObject(bitmap);
    if (FAILED(hr)) {
        char code[16];
        // Formats the HRESULT as eight hexadecimal digits.
        wsprintfA(code, "%08lX", static_cast<unsigned long>(hr));
        error = "PNG encoding failed, HRESULT 0x" + std::string(code);
        return false;
    }
    return true;
}

}  // namespace e2e

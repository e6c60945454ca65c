#include "DialogEx.h"

#include <exception>
#include <new>

#include "DialogTemplate.h"
#include "EnterKey.h"
#include "ListContents.h"
#include "WinApp.h"

const CRuntimeClass CDialogEx::classCDialogEx = {"CDialogEx", nullptr};
const MessageMap CDialogEx::messageMap = {nullptr, nullptr, 0};

namespace {

const char kOutOfMemoryText[] = "内存不足，操作未完成。";
const char kFailureText[] = "操作因内部错误未完成。";

void ShowFailure(HWND window, const char* what) {
    MessageBoxA(window, what, nullptr, MB_OK | MB_ICONERROR);
}

ExceptionReporter g_reporter = ShowFailure;

// The owner a modal run gets when none was given: the application's main window, unless that
// is the dialog itself (the test window has no owner).
HWND DefaultOwner(const CDialogEx* self) {
    CWinApp* app = GetTheApp();
    if (!app || !app->m_pMainWnd || app->m_pMainWnd == self) return nullptr;
    return app->m_pMainWnd->GetSafeHwnd();
}

// Back to the exact type the map helper converted from: the round trip that reinterpret_cast
// guarantees. GCC warns about any cast between member types of different signatures.
template <class Handler>
Handler HandlerAs(AnyHandler handler) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
    return reinterpret_cast<Handler>(handler);
#pragma GCC diagnostic pop
}

// Centres a pop-up over its owner, or over the work area of its monitor when it has no
// visible owner, kept inside that work area.
void CenterOverOwner(HWND window) {
    HWND owner = GetWindow(window, GW_OWNER);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoA(MonitorFromWindow(owner ? owner : window, MONITOR_DEFAULTTONEAREST), &monitor)) return;
    const RECT area = monitor.rcWork;
    RECT center = area;
    if (owner && IsWindowVisible(owner) && !IsIconic(owner)) GetWindowRect(owner, &center);
    RECT rect;
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    int x = (center.left + center.right) / 2 - width / 2;
    int y = (center.top + center.bottom) / 2 - height / 2;
    if (x + width > area.right) x = area.right - width;
    if (x < area.left) x = area.left;
    if (y + height > area.bottom) y = area.bottom - height;
    if (y < area.top) y = area.top;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

void ReportException(HWND window, bool outOfMemory) {
    g_reporter(window, outOfMemory ? kOutOfMemoryText : kFailureText);
}

ExceptionReporter SetExceptionReporter(ExceptionReporter reporter) {
    ExceptionReporter previous = g_reporter;
    g_reporter = reporter ? reporter : ShowFailure;
    return previous;
}

CDialogEx::CDialogEx(UINT templateId, HWND parent) : m_templateId(templateId), m_parent(parent) {}

CDialogEx::~CDialogEx() {
    if (m_hWnd) {
        // The window outlives its object only by mistake; never let it reach a dead object.
        SetWindowLongPtrA(m_hWnd, DWLP_USER, 0);
        if (m_modeless) ::DestroyWindow(m_hWnd);
    }
}

INT_PTR CDialogEx::DoModal() {
    m_modeless = false;
    HWND owner = m_parent ? m_parent : DefaultOwner(this);
    m_inModalRun = true;
    const INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_templateId), owner,
                                           StaticProc, reinterpret_cast<LPARAM>(this));
    m_inModalRun = false;
    return result;
}

bool CDialogEx::Create(HWND owner) {
    m_modeless = true;
    HWND window = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_templateId), owner, StaticProc,
                                     reinterpret_cast<LPARAM>(this));
    return window != nullptr;
}

void CDialogEx::DestroyWindow() {
    if (m_hWnd) ::DestroyWindow(m_hWnd);
}

const CRuntimeClass* CDialogEx::GetRuntimeClass() const { return &classCDialogEx; }

const MessageMap* CDialogEx::GetMessageMap() const { return &messageMap; }

bool CDialogEx::IsKindOf(const CRuntimeClass* cls) const {
    for (const CRuntimeClass* c = GetRuntimeClass(); c; c = c->base) {
        if (c == cls) return true;
    }
    return false;
}

BOOL CDialogEx::OnInitDialog() {
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(m_templateId), MAKEINTRESOURCEA(kListContentsResourceType));
    if (!found) return TRUE;
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return TRUE;
    const ListContents contents = ParseListContents(data, SizeofResource(module, found));
    // Every row the parser keeps is an add-string row (kListContentsAddString).
    for (const ListContentsRow& row : contents.rows) {
        SendDlgItemMessageA(m_hWnd, row.controlId, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.text));
    }
    return TRUE;
}

void CDialogEx::OnOK() { EndRun(IDOK); }

void CDialogEx::OnCancel() { EndRun(IDCANCEL); }

void CDialogEx::EndRun(INT_PTR result) {
    if (!m_hWnd) return;
    if (m_modeless) {
        ::DestroyWindow(m_hWnd);
    } else {
        EndDialog(m_hWnd, result);
    }
}

void CDialogEx::Default() { m_defaultRequested = true; }

bool CDialogEx::TemplateIsVisible() const {
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(m_templateId), RT_DIALOG);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    std::uint32_t style = 0;
    return data && DialogTemplateStyle(data, SizeofResource(module, found), style) && (style & WS_VISIBLE);
}

// A template that is hidden at creation (no WS_VISIBLE) and that its initialisation neither
// showed nor moved opens centred over its owner, when it is unowned or its owner takes no
// input meanwhile (a modal run). A template visible at creation stays where it says.
void CDialogEx::CenterAfterInit(const RECT& rectBefore) {
    if (!m_hWnd || TemplateIsVisible()) return;
    if (GetWindowLongPtrA(m_hWnd, GWL_STYLE) & (WS_VISIBLE | WS_CHILD)) return;
    RECT rect;
    GetWindowRect(m_hWnd, &rect);
    if (rect.left != rectBefore.left || rect.top != rectBefore.top) return;
    HWND owner = GetWindow(m_hWnd, GW_OWNER);
    if (owner && !m_inModalRun && IsWindowEnabled(owner)) return;
    CenterOverOwner(m_hWnd);
}

const MessageMapEntry* CDialogEx::FindEntry(UINT message, UINT id) const {
    for (const MessageMap* map = GetMessageMap(); map; map = map->base) {
        for (std::size_t i = 0; i < map->count; ++i) {
            const MessageMapEntry& entry = map->entries[i];
            if (entry.message == message && entry.id == id) return &entry;
        }
    }
    return nullptr;
}

// Returns what the dialog procedure returns: TRUE when handled, FALSE for default processing,
// or the message's own result for those that return one directly.
INT_PTR CDialogEx::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_COMMAND: {
        const UINT id = LOWORD(wParam);
        if (HIWORD(wParam) != BN_CLICKED) return FALSE;
        if (const MessageMapEntry* entry = FindEntry(WM_COMMAND, id)) {
            (this->*entry->handler)();
            return TRUE;
        }
        if (id == IDOK) {
            OnOK();
            return TRUE;
        }
        if (id == IDCANCEL) {
            OnCancel();
            return TRUE;
        }
        // Commands no window handles end at the application (its help command).
        CWinApp* app = GetTheApp();
        return app && app->OnCommand(id);
    }
    default:
        break;
    }
    const MessageMapEntry* entry = FindEntry(message, 0);
    if (!entry) return FALSE;
    switch (entry->sig) {
    case MapSig::SysCommand: {
        auto handler = HandlerAs<SysCommandHandler>(entry->handler);
        (this->*handler)(static_cast<UINT>(wParam), lParam);
        return TRUE;
    }
    case MapSig::QueryDragIcon: {
        auto handler = HandlerAs<QueryDragIconHandler>(entry->handler);
        return reinterpret_cast<INT_PTR>((this->*handler)());
    }
    case MapSig::Clicked:
    case MapSig::Paint:
        (this->*entry->handler)();
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK CDialogEx::StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CDialogEx* self;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<CDialogEx*>(lParam);
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        self->m_hWnd = hwnd;
    } else {
        self = reinterpret_cast<CDialogEx*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    }
    if (!self) return FALSE;  // the messages before WM_INITDIALOG get default processing

    // Where the window stood before its initialisation, to tell whether that moved it.
    RECT rectBefore = {};
    if (message == WM_INITDIALOG) GetWindowRect(hwnd, &rectBefore);

    // A handler may run a nested modal loop in which this window gets messages of its own.
    const bool outerDefault = self->m_defaultRequested;
    self->m_defaultRequested = false;
    INT_PTR result = FALSE;
    // The firewall: no exception may cross into user32. The handler ends where it threw.
    try {
        result = self->Dispatch(message, wParam, lParam);
        if (self->m_defaultRequested) result = FALSE;
    } catch (const std::bad_alloc&) {
        ReportException(hwnd, true);
        result = FALSE;
    } catch (...) {
        ReportException(hwnd, false);
        result = FALSE;
    }
    self->m_defaultRequested = outerDefault;

    if (message == WM_INITDIALOG) {
        self->CenterAfterInit(rectBefore);
        ForwardEnterToDefaultButton(hwnd);
    }

    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(hwnd, DWLP_USER, 0);
        self->m_hWnd = nullptr;
    }
    return result;
}

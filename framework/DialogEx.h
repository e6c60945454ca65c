// The dialog base: runs a template modally (or modelessly, for tests), keeps `this` in
// DWLP_USER, dispatches messages and control clicks through a per-class message map, and
// fills the template's drop-down lists from its list-contents resource during initialisation.
// A template hidden at creation opens centred over its owner; a visible one where it says.
#ifndef QUORVEX_FRAMEWORK_DIALOGEX_H
#define QUORVEX_FRAMEWORK_DIALOGEX_H

#include <windows.h>

#include "MessageMap.h"
#include "RuntimeClass.h"

class CDialogEx {
public:
    explicit CDialogEx(UINT templateId, HWND parent = nullptr);
    virtual ~CDialogEx();
    CDialogEx(const CDialogEx&) = delete;
    CDialogEx& operator=(const CDialogEx&) = delete;

    // Modal run. With no parent, the application's main window (if any, and not this one)
    // becomes the owner and is disabled for the run.
    INT_PTR DoModal();
    // Modeless creation for tests; OK/Cancel then destroy the window instead of ending a run.
    bool Create(HWND owner = nullptr);
    void DestroyWindow();

    HWND GetSafeHwnd() const { return m_hWnd; }
    UINT GetTemplateId() const { return m_templateId; }

    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual const MessageMap* GetMessageMap() const;
    bool IsKindOf(const CRuntimeClass* cls) const;

    static const CRuntimeClass classCDialogEx;
    static const MessageMap messageMap;  // empty; the root of every window's map chain

protected:
    // Base initialisation: fills the lists from resource type 240 named after the template.
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    // Called from a handler: the current message also gets the platform's default processing.
    void Default();
    // Base painting, for WM_PAINT handlers: the default processing.
    void OnPaintDefault() { Default(); }

    HWND m_hWnd = nullptr;

private:
    static INT_PTR CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    const MessageMapEntry* FindEntry(UINT message, UINT id) const;
    void EndRun(INT_PTR result);
    void CenterAfterInit(const RECT& rectBefore);
    bool TemplateIsVisible() const;

    UINT m_templateId;
    HWND m_parent;
    bool m_modeless = false;
    bool m_inModalRun = false;
    bool m_defaultRequested = false;
};

// What the dialog procedure's firewall calls when a handler throws (memory exhaustion while a
// string grows), with the GBK text to show. The default shows it in a message box; tests
// install a recorder. Passing nullptr puts the default back. Returns the one it replaces.
using ExceptionReporter = void (*)(HWND window, const char* what);
ExceptionReporter SetExceptionReporter(ExceptionReporter reporter);
// Reports a caught exception through the installed reporter: "内存不足..." for exhaustion.
void ReportException(HWND window, bool outOfMemory);

#endif

// The test window's frame: its icon, the About entry of its system menu, and the drawing of
// the icon while the window is minimised.
#include "AboutDlg.h"
#include "Frame.h"
#include "IconPosition.h"
#include "QuorvexDlg.h"
#include "resource.h"

CQuorvexDlg::CQuorvexDlg(HWND parent) : CDialogEx(IDD_QUORVEX_DIALOG, parent), m_hIcon(LoadAppIcon(IDR_MAINFRAME)) {}

void CQuorvexDlg::OnSysCommand(UINT nID, LPARAM) {
    // The low four bits are the system's own; the mask also drops everything above 16 bits.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
    } else {
        Default();
    }
}

void CQuorvexDlg::OnPaint() {
    if (!IsIconic(m_hWnd)) {
        OnPaintDefault();
        return;
    }
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_hWnd, &paint);
    SendMessageA(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(m_hWnd, &client);
    const IconPosition at = MinimizedIconPosition(client.right - client.left, client.bottom - client.top,
                                                  GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    DrawIcon(dc, at.x, at.y, m_hIcon);
    EndPaint(m_hWnd, &paint);
}

// The cursor while the minimised window is dragged.
HCURSOR CQuorvexDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

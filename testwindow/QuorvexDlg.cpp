/*
 * Sets up the test window: its runtime class, its message map chained to the dialog base's, and
 * its initialisation. Initialisation adds the About entry, sets the icon and fills the fields with
 * sample texts. The ten map rows route system commands, painting, the drag-icon query and seven
 * button clicks to their handlers. The card-initialisation click is handed on to the application
 * object.
 */
#include "QuorvexDlg.h"

#include "ByteString.h"
#include "Form.h"
#include "Frame.h"
#include "SampleSettings.h"
#include "SampleTexts.h"
#include "WinApp.h"
#include "resource.h"

const CRuntimeClass CQuorvexDlg::classCQuorvexDlg = {"CQuorvexDlg", &CDialogEx::classCDialogEx};

// Ten rows, the size given by kMessageEntryCount; the map below names this array with that count.
const MessageMapEntry CQuorvexDlg::messageEntries[kMessageEntryCount] = {
    MapSysCommand(&CQuorvexDlg::OnSysCommand),
    MapPaint(&CQuorvexDlg::OnPaint),
    MapQueryDragIcon(&CQuorvexDlg::OnQueryDragIcon),
    MapClicked(IDC_BTN_GETCERT, &CQuorvexDlg::OnBnClickedGetCert),
    MapClicked(IDC_BTN_HASH, &CQuorvexDlg::OnBnClickedHash),
    MapClicked(IDC_BTN_SIGN, &CQuorvexDlg::OnBnClickedSign),
    MapClicked(IDC_BTN_VERIFY, &CQuorvexDlg::OnBnClickedVerify),
    MapClicked(IDC_BTN_ENCRYPT, &CQuorvexDlg::OnBnClickedEncrypt),
    MapClicked(IDC_BTN_DECRYPT, &CQuorvexDlg::OnBnClickedDecrypt),
    MapClicked(IDC_BTN_CARDINIT, &CQuorvexDlg::OnBnClickedCardInit),
};

const MessageMap CQuorvexDlg::messageMap = {&CDialogEx::messageMap, messageEntries, kMessageEntryCount};

const CRuntimeClass* CQuorvexDlg::GetRuntimeClass() const { return &classCQuorvexDlg; }

const MessageMap* CQuorvexDlg::GetMessageMap() const { return &messageMap; }

BOOL CQuorvexDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();  // fills lists 1003, 1017 and 1018 from list contents 102

    // Without a system menu the About entry is skipped, and the rest of the set-up still runs.
    if (HMENU systemMenu = GetSystemMenu(m_hWnd, FALSE)) {
        CByteString about;
        LoadResString(IDS_ABOUTBOX, about);
        AppendSystemMenuItem(systemMenu, IDM_ABOUTBOX, about.GetString());
    }
    // One handle serves as both the large and the small icon.
    SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    const forms::Form form(m_hWnd, IDC_INFO);
    form.WriteText(IDC_PLAINTEXT, "0123456789ABCDEF");
    form.WriteText(IDC_USERPIN, ReadSampleSettings().pin.c_str());
    form.WriteText(IDC_SIGNCERT, kSampleTestSignCert);
    form.WriteText(IDC_ENCCERT, kSampleTestEncCert);
    form.ResetList(IDC_CERTTYPE);
    form.ResetList(IDC_SIGNTYPE);
    form.ResetList(IDC_DECTYPE);
    return TRUE;  // focus to the first tab stop, list 1003
}

// The personalization window is the application's: the one place that knows both windows.
// The click becomes the application's command, which opens a new window modally every time.
void CQuorvexDlg::OnBnClickedCardInit() {
    // With no application object the click does nothing.
    if (CWinApp* app = GetTheApp()) app->OnCommand(IDC_BTN_CARDINIT);
}

// The test window: template 102, the program's main window. Its initialisation and message map
// are here, its frame behaviour (icon, About entry, minimised painting, drag icon) in
// QuorvexDlgFrame.cpp, its six certificate operations in QuorvexDlgOps.cpp.
#ifndef QUORVEX_TESTWINDOW_QUORVEXDLG_H
#define QUORVEX_TESTWINDOW_QUORVEXDLG_H

#include <cstddef>

#include "DialogEx.h"

class CQuorvexDlg : public CDialogEx {
public:
    explicit CQuorvexDlg(HWND parent = nullptr);

    const CRuntimeClass* GetRuntimeClass() const override;
    const MessageMap* GetMessageMap() const override;

    static const CRuntimeClass classCQuorvexDlg;
    static const MessageMap messageMap;
    static constexpr std::size_t kMessageEntryCount = 10;
    static const MessageMapEntry messageEntries[kMessageEntryCount];

    HICON GetIcon() const { return m_hIcon; }

    // Handlers, bound in messageEntries (public so tests can compare the rows).
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnBnClickedGetCert();   // 1010
    void OnBnClickedHash();      // 1011
    void OnBnClickedSign();      // 1012
    void OnBnClickedVerify();    // 1013
    void OnBnClickedEncrypt();   // 1014
    void OnBnClickedDecrypt();   // 1015
    void OnBnClickedCardInit();  // 1009: the application opens the personalization window

protected:
    BOOL OnInitDialog() override;

private:
    HICON m_hIcon;  // icon 128, shared: never released
};

#endif

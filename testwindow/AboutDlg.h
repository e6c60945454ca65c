// The About box: template 100, opened from the test window's system menu. It adds nothing to
// the dialog base; OK, Esc and the close button end it.
#ifndef QUORVEX_TESTWINDOW_ABOUTDLG_H
#define QUORVEX_TESTWINDOW_ABOUTDLG_H

#include "DialogEx.h"

class CAboutDlg : public CDialogEx {
public:
    CAboutDlg();

    const MessageMap* GetMessageMap() const override;
    static const MessageMap messageMap;  // empty
};

#endif

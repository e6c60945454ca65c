/*
 * Binds the About box to its template with an empty message map that chains to the dialog base's
 * map.
 */
#include "AboutDlg.h"

#include "resource.h"

const MessageMap CAboutDlg::messageMap = {&CDialogEx::messageMap, nullptr, 0};

CAboutDlg::CAboutDlg() : CDialogEx(IDD_ABOUTBOX, nullptr) {}

const MessageMap* CAboutDlg::GetMessageMap() const { return &messageMap; }

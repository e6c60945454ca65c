// The test window as it opens, created modelessly from the program's own template 102: lists,
// selections, default texts, system menu, icons, and the message map's rows.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "QuorvexDlg.h"
#include "SampleTexts.h"
#include "resource.h"

namespace {

// The buffer holds length + 1 characters for the terminator, then shrinks to what GetWindowTextA
// actually copied, which can be less than the reported length; an empty control yields "".
std::string TextA(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    const int length = GetWindowTextLengthA(control);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    text.resize(static_cast<std::size_t>(GetWindowTextA(control, &text[0], length + 1)));
    return text;
}

std::vector<std::wstring> ListItems(HWND dialog, int id) {
    std::vector<std::wstring> items;
    // CB_ERR (-1) for an absent control makes the count negative, so the loop doesn't run and the
    // list comes back empty.
    const int count = static_cast<int>(SendDlgItemMessageW(dialog, id, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t item[64] = {};
        SendDlgItemMessageW(dialog, id, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
        items.push_back(item);
    }
    return items;
}

// Each test gets a fresh CQuorvexDlg, created modelessly in SetUp and destroyed in TearDown, so no
// test sees another test's edits or selections.
class TestWindow : public ::testing::Test {
protected:
    // Runs once, before the suite's first test and before any window is created.
    static void SetUpTestSuite() {
        // As start-up does: the manifest asks for common controls 6.0, whose classes the
        // template's controls then use.
        INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
    }
    void SetUp() override {
        // An ASSERT failure in SetUp ends the test before its body runs; otherwise the body would
        // use a null hwnd_.
        ASSERT_TRUE(dialog_.Create()) << "error " << GetLastError();
        hwnd_ = dialog_.GetSafeHwnd();
        ASSERT_NE(nullptr, hwnd_);
    }
    void TearDown() override { dialog_.DestroyWindow(); }

    CQuorvexDlg dialog_;
    HWND hwnd_ = nullptr;
};

}  // namespace

TEST_F(TestWindow, ListsHoldTheirItemsAndTheFirstIsSelected) {
    struct Row {
        int id;
        std::vector<std::wstring> items;
    };
    const Row rows[] = {
        {IDC_CERTTYPE, {L"11-社保加密证书", L"12-社保签名证书", L"21-地方加密证书", L"22-地方签名证书"}},
        {IDC_SIGNTYPE, {L"12-社保签名证书", L"22-地方签名证书"}},
        {IDC_DECTYPE, {L"11-社保加密证书", L"21-地方加密证书"}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.items, ListItems(hwnd_, r.id)) << "list " << r.id;
        // A result of 0 means the first item is selected; CB_ERR (-1) would mean nothing is
        // selected.
        EXPECT_EQ(0, SendDlgItemMessageW(hwnd_, r.id, CB_GETCURSEL, 0, 0)) << "list " << r.id;
    }
}

TEST_F(TestWindow, DefaultTexts) {
    EXPECT_EQ("0123456789ABCDEF", TextA(hwnd_, IDC_PLAINTEXT));
    EXPECT_EQ("123456", TextA(hwnd_, IDC_USERPIN));
    EXPECT_EQ(kSampleTestSignCert, TextA(hwnd_, IDC_SIGNCERT));
    EXPECT_EQ(kSampleTestEncCert, TextA(hwnd_, IDC_ENCCERT));
    // The lengths are checked on their own, so a mismatch is reported as a number instead of as
    // two long texts.
    EXPECT_EQ(732u, TextA(hwnd_, IDC_SIGNCERT).size());
    EXPECT_EQ(736u, TextA(hwnd_, IDC_ENCCERT).size());
    EXPECT_EQ("", TextA(hwnd_, IDC_CIPHERTEXT));
    EXPECT_EQ("", TextA(hwnd_, IDC_INFO));
}

TEST_F(TestWindow, SystemMenuEndsWithTheAboutItem) {
    HMENU menu = GetSystemMenu(hwnd_, FALSE);
    ASSERT_NE(nullptr, menu);
    const int count = GetMenuItemCount(menu);
    // Both the last item and the one before it are read below, so at least two items must exist.
    ASSERT_GE(count, 2);
    EXPECT_EQ(static_cast<UINT>(IDM_ABOUTBOX), GetMenuItemID(menu, count - 1));
    wchar_t text[64] = {};
    GetMenuStringW(menu, count - 1, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(L"关于 Quorvex(&A)...", text);
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    // MIIM_FTYPE asks only for fType; the item just before the About entry must be a separator.
    ASSERT_TRUE(GetMenuItemInfoW(menu, count - 2, TRUE, &info));
    EXPECT_TRUE(info.fType & MFT_SEPARATOR);
}

TEST_F(TestWindow, BigAndSmallIconAreIcon128) {
    ASSERT_NE(nullptr, dialog_.GetIcon());
    EXPECT_EQ(reinterpret_cast<LRESULT>(dialog_.GetIcon()), SendMessageW(hwnd_, WM_GETICON, ICON_BIG, 0));
    EXPECT_EQ(reinterpret_cast<LRESULT>(dialog_.GetIcon()), SendMessageW(hwnd_, WM_GETICON, ICON_SMALL, 0));
    // The drag-icon query answers with the same handle, returned directly by the dialog procedure.
    EXPECT_EQ(reinterpret_cast<LRESULT>(dialog_.GetIcon()), SendMessageW(hwnd_, WM_QUERYDRAGICON, 0, 0));
}

// Runs without the fixture: the message map is static data, so no window is created.
TEST(TestWindowMap, RowsInOrder) {
    struct Row {
        UINT message;
        UINT id;
        MapSig sig;
    };
    static const Row expected[] = {
        {WM_SYSCOMMAND, 0, MapSig::SysCommand},
        {WM_PAINT, 0, MapSig::Paint},
        {WM_QUERYDRAGICON, 0, MapSig::QueryDragIcon},
        {WM_COMMAND, IDC_BTN_GETCERT, MapSig::Clicked},
        {WM_COMMAND, IDC_BTN_HASH, MapSig::Clicked},
        {WM_COMMAND, IDC_BTN_SIGN, MapSig::Clicked},
        {WM_COMMAND, IDC_BTN_VERIFY, MapSig::Clicked},
        {WM_COMMAND, IDC_BTN_ENCRYPT, MapSig::Clicked},
        {WM_COMMAND, IDC_BTN_DECRYPT, MapSig::Clicked},
        {WM_COMMAND, IDC_BTN_CARDINIT, MapSig::Clicked},
    };
    const MessageMap& map = CQuorvexDlg::messageMap;
    EXPECT_EQ(&CDialogEx::messageMap, map.base);
    ASSERT_EQ(sizeof expected / sizeof expected[0], map.count);
    for (std::size_t i = 0; i < map.count; ++i) {
        EXPECT_EQ(expected[i].message, map.entries[i].message) << "row " << i;
        EXPECT_EQ(expected[i].id, map.entries[i].id) << "row " << i;
        EXPECT_EQ(expected[i].sig, map.entries[i].sig) << "row " << i;
    }
    const AnyHandler handlers[] = {
        static_cast<AnyHandler>(&CQuorvexDlg::OnBnClickedGetCert),
        static_cast<AnyHandler>(&CQuorvexDlg::OnBnClickedHash),
        static_cast<AnyHandler>(&CQuorvexDlg::OnBnClickedSign),
        static_cast<AnyHandler>(&CQuorvexDlg::OnBnClickedVerify),
        static_cast<AnyHandler>(&CQuorvexDlg::OnBnClickedEncrypt),
        static_cast<AnyHandler>(&CQuorvexDlg::OnBnClickedDecrypt),
        static_cast<AnyHandler>(&CQuorvexDlg::OnBnClickedCardInit),
    };
    // Handlers are compared only for the seven WM_COMMAND rows, entries 3 to 9, in the same order
    // as handlers[]; rows 0 to 2 are checked by message, id and signature only.
    for (std::size_t i = 0; i < 7; ++i) EXPECT_TRUE(handlers[i] == map.entries[3 + i].handler) << "row " << 3 + i;
    // A temporary CQuorvexDlg shows that GetMessageMap returns the class's static map.
    EXPECT_EQ(&CQuorvexDlg::messageMap, CQuorvexDlg().GetMessageMap());
}

// The field accesses on real edit controls and lists under Wine, and the result line as the
// info box shows it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "Form.h"
#include "FormsTestIds.h"
#include "ResultLine.h"

namespace {

// Returns TRUE only for WM_INITDIALOG, letting the system set the first focus; every other message
// gets default processing.
INT_PTR CALLBACK PlainProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

class Forms : public ::testing::Test {
protected:
    void SetUp() override {
        // A modeless dialog with no owner, built from the test template in the executable's
        // resources; the assertion stops a test whose template failed to load.
        dialog_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_FORMS_TEST), nullptr, PlainProc, 0);
        ASSERT_NE(nullptr, dialog_);
    }
    void TearDown() override { DestroyWindow(dialog_); }

    std::string TextA(int id) const {
        // Room for every field text these tests set (at most 9000 bytes), so the copy ends in a
        // NUL.
        std::vector<char> text(65536, '\0');
        GetDlgItemTextA(dialog_, id, text.data(), static_cast<int>(text.size()));
        return text.data();
    }
    std::wstring TextW(int id) const {
        // Reads the text as UTF-16, so GBK text set through the A calls is compared with wide
        // literals character by character.
        std::vector<wchar_t> text(65536, L'\0');
        GetDlgItemTextW(dialog_, id, text.data(), static_cast<int>(text.size()));
        return text.data();
    }

    HWND dialog_ = nullptr;
};

bool AllZero(const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i]) return false;
    }
    return true;
}

}  // namespace

TEST_F(Forms, BoundedReadKeepsWholeCharactersWithinTheCapacity) {
    struct Row {
        int id;
        const char* text;  // GBK
        int capacity;
        const char* expected;
    };
    // Each GBK character here is two bytes. For "a签名" with capacity 5, four bytes are allowed:
    // 'a', both bytes of 签 and the lead byte of 名, which is dropped, leaving "a签". With capacity
    // 2, "签" would keep only its lead byte, so nothing is kept.
    static const Row rows[] = {
        {IDC_FORMS_MASKED, "01234567890123456789", 17, "0123456789012345"},
        {IDC_FORMS_MASKED, "0123456789012345", 17, "0123456789012345"},  // exactly capacity - 1
        {IDC_FORMS_LINE, "12345678", 9, "12345678"},
        {IDC_FORMS_LINE, "", 17, ""},
        {IDC_FORMS_LINE, "签名证书", 9, "签名证书"},
        {IDC_FORMS_LINE, "签名证书", 6, "签名"},  // 5 bytes would end in the lead byte of 证
        {IDC_FORMS_LINE, "a签名", 5, "a签"},
        {IDC_FORMS_BOX, "a签名", 4, "a签"},
        {IDC_FORMS_BOX, "签", 2, ""},
        {IDC_FORMS_MASKED, "1234", 1, ""},
    };
    const forms::Form form(dialog_, IDC_FORMS_INFO);
    for (const Row& r : rows) {
        SetDlgItemTextA(dialog_, r.id, r.text);
        // Zeroed first, so the check below can see any byte written past the kept text, such as a
        // dropped lead byte.
        char buffer[32] = {};
        form.BoundedRead(r.id, buffer, r.capacity);
        EXPECT_STREQ(r.expected, buffer) << "text \"" << r.text << "\" capacity " << r.capacity;
        const std::size_t n = std::strlen(r.expected);
        EXPECT_TRUE(AllZero(buffer + n, sizeof buffer - n)) << "text \"" << r.text << "\" capacity " << r.capacity;
    }
}

TEST_F(Forms, WholeReadTakesTheWholeTextOrRefusesIt) {
    const forms::Form form(dialog_, IDC_FORMS_INFO);
    for (std::size_t capacity : {17u, 4096u, 8192u}) {
        // Eight spare bytes past the capacity show whether a read writes beyond it.
        std::vector<char> buffer(capacity + 8, '\0');
        CByteString scratch;

        const std::string fits(capacity - 1, 'F');
        SetDlgItemTextA(dialog_, IDC_FORMS_BOX, fits.c_str());
        EXPECT_TRUE(form.WholeRead(IDC_FORMS_BOX, scratch, buffer.data(), capacity)) << capacity;
        EXPECT_EQ(fits, std::string(buffer.data())) << capacity;
        EXPECT_EQ('\0', buffer[capacity - 1]) << "one NUL as the last byte, capacity " << capacity;

        std::fill(buffer.begin(), buffer.end(), '\0');
        // A text of capacity bytes is one more than fits, so the read is refused and scratch keeps
        // all of them.
        const std::string over(capacity, 'O');
        SetDlgItemTextA(dialog_, IDC_FORMS_BOX, over.c_str());
        EXPECT_FALSE(form.WholeRead(IDC_FORMS_BOX, scratch, buffer.data(), capacity)) << capacity;
        EXPECT_TRUE(AllZero(buffer.data(), buffer.size())) << "refused: nothing copied, capacity " << capacity;
        EXPECT_EQ(capacity, scratch.GetLength()) << capacity;
    }

    char buffer[64] = {};
    // scratch starts with text so that an empty field is seen to clear it rather than leave it.
    CByteString scratch("earlier text");
    SetDlgItemTextA(dialog_, IDC_FORMS_BOX, "");
    EXPECT_TRUE(form.WholeRead(IDC_FORMS_BOX, scratch, buffer, sizeof buffer));
    EXPECT_TRUE(AllZero(buffer, sizeof buffer));
    EXPECT_TRUE(scratch.IsEmpty());

    // Line breaks and GBK characters pass whole when the text fits.
    SetDlgItemTextA(dialog_, IDC_FORMS_BOX, "原文 1\r\n第二行");
    EXPECT_TRUE(form.WholeRead(IDC_FORMS_BOX, scratch, buffer, sizeof buffer));
    EXPECT_STREQ("原文 1\r\n第二行", buffer);
}

TEST_F(Forms, ARefusalIsAResultLineNamingFieldLengthAndLimit) {
    const forms::Form form(dialog_, IDC_FORMS_INFO);
    // The info box starts with other text to show that the refusal replaces it.
    SetDlgItemTextA(dialog_, IDC_FORMS_INFO, "an earlier result line");
    const std::string text(9000, 'x');
    SetDlgItemTextA(dialog_, IDC_FORMS_BOX, text.c_str());
    // An 8192-byte buffer allows 8191 bytes of text, so the 9000-byte field is refused and result
    // keeps those 9000 bytes, the length the refusal names.
    std::vector<char> data(8192, '\0');
    CByteString result;
    ASSERT_FALSE(form.WholeRead(IDC_FORMS_BOX, result, data.data(), data.size()));
    form.WriteRefusal(forms::kFormatB, IDC_FORMS_BOX, data.size(), result);
    EXPECT_EQ(L"返回值:[-1]，提示信息:[字段1006的文本有9000字节，超过上限8191字节，未调用驱动]\r\n",
              TextW(IDC_FORMS_INFO));
    EXPECT_EQ(text, TextA(IDC_FORMS_BOX)) << "the field keeps its text";
}

TEST_F(Forms, ResultLineReplacesTheInfoBox) {
    const forms::Form form(dialog_, IDC_FORMS_INFO);
    CByteString result;
    form.WriteResultLine(forms::kFormatA, 0, "", 1, result);
    EXPECT_EQ(L"返回值:[0],提示信息:[]\r\n", TextW(IDC_FORMS_INFO));

    // The percent signs stay as text, since the message is only a %s argument.
    char msg[16] = "%s%d 已完成";
    form.WriteResultLine(forms::kFormatC, -1, msg, sizeof msg, result);
    EXPECT_EQ(L"返回值;[-1]，提示信息:[%s%d 已完成]", TextW(IDC_FORMS_INFO));

    // A driver that filled its whole buffer without a NUL: the text ends at the buffer's end.
    char full[8];
    // Eight 'Z' bytes and no NUL: both the result line and the output field take exactly those
    // eight.
    std::memset(full, 'Z', sizeof full);
    form.WriteResultLine(forms::kFormatB, 5, full, sizeof full, result);
    EXPECT_EQ(L"返回值:[5]，提示信息:[ZZZZZZZZ]\r\n", TextW(IDC_FORMS_INFO));
    form.WriteMessageText(IDC_FORMS_BOX, full, sizeof full, result);
    EXPECT_EQ("ZZZZZZZZ", TextA(IDC_FORMS_BOX));
}

TEST_F(Forms, TextWriteReplacesTheWholeText) {
    const forms::Form form(dialog_, IDC_FORMS_INFO);
    // A longer text first, so that a shorter one leaving a tail behind would show.
    form.WriteText(IDC_FORMS_BOX, "first, a longer text");
    form.WriteText(IDC_FORMS_BOX, "签名值");
    EXPECT_EQ(L"签名值", TextW(IDC_FORMS_BOX));
    form.WriteText(IDC_FORMS_BOX, "");
    EXPECT_EQ(L"", TextW(IDC_FORMS_BOX));
}

TEST_F(Forms, SelectionReadAndListReset) {
    const forms::Form form(dialog_, IDC_FORMS_INFO);
    EXPECT_EQ(CB_ERR, form.ReadSelection(IDC_FORMS_LIST)) << "an empty list has no selection";
    for (const char* item : {"11-社保加密证书", "12-社保签名证书", "21-地方加密证书"}) {
        SendDlgItemMessageA(dialog_, IDC_FORMS_LIST, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    }
    // Adding items selects none, so the selection stays -1 until the reset.
    EXPECT_EQ(-1, form.ReadSelection(IDC_FORMS_LIST));
    form.ResetList(IDC_FORMS_LIST);
    EXPECT_EQ(0, form.ReadSelection(IDC_FORMS_LIST));
    SendDlgItemMessageA(dialog_, IDC_FORMS_LIST, CB_SETCURSEL, 2, 0);
    EXPECT_EQ(2, form.ReadSelection(IDC_FORMS_LIST));
    form.ResetList(IDC_FORMS_LIST);
    EXPECT_EQ(0, form.ReadSelection(IDC_FORMS_LIST));
    // After the reset, the list's text is its first item.
    EXPECT_EQ(L"11-社保加密证书", TextW(IDC_FORMS_LIST));
}

/*
 * Lists the controls that the two dialog templates are expected to hold, one ControlRow per
 * control in template order. ExpectControls compares windows against these rows in both the
 * template tests and the window tests. A row gives the control id, the class name, the expected
 * text (nullptr for the edit and combo boxes), the style, the mask of style bits compared, and
 * four numbers in dialog units for position and size. The counts passed with the arrays are their
 * declared sizes, 26 and 4.
 */
#include "TestWindowLayout.h"

#include "resource.h"

namespace layouts {

using wt::ControlRow;

// Template order is also the child and tab order. IDC_BTN_CARDINIT comes before IDC_BTN_GETCERT
// although it sits lowest (y 288), so the tab walk in Test_testwindow_init reaches it first. The
// hidden PIN label in the first row is the child that GW_CHILD returns.
const ControlRow kTestWindow[26] = {
    {IDC_STATIC, "Static", L"用户PIN:", kHiddenLabel, kStaticMask, 397, 15, 33, 8},
    {IDC_USERPIN, "Edit", nullptr, kPinBox, kEditMask, 397, 26, 76, 14},
    {IDC_STATIC, "Static", L"证书类型:", kLabel, kStaticMask, 397, 46, 31, 8},
    {IDC_CERTTYPE, "ComboBox", nullptr, kList, kComboMask, 397, 57, 76, 53},
    {IDC_STATIC, "Static", L"加密证书", kLabel, kStaticMask, 6, 4, 28, 8},
    {IDC_STATIC, "Static", L"签名证书", kLabel, kStaticMask, 6, 61, 28, 8},
    {IDC_ENCCERT, "Edit", nullptr, kLargeBox, kEditMask, 5, 15, 375, 42},
    {IDC_SIGNCERT, "Edit", nullptr, kLargeBox, kEditMask, 5, 71, 375, 42},
    {IDC_STATIC, "Button", L"应用接口", kGroupBox, kButtonMask, 384, 4, 98, 318},
    {IDC_STATIC, "Static", L"原文", kLabel, kStaticMask, 6, 118, 15, 8},
    {IDC_PLAINTEXT, "Edit", nullptr, kLargeBox, kEditMask, 5, 131, 375, 33},
    {IDC_STATIC, "Static", L"密文", kLabel, kStaticMask, 6, 169, 15, 8},
    {IDC_CIPHERTEXT, "Edit", nullptr, kLargeBox, kEditMask, 5, 183, 375, 44},
    {IDC_STATIC, "Static", L"提示信息", kLabel, kStaticMask, 6, 232, 28, 8},
    {IDC_INFO, "Edit", nullptr, kLargeBox, kEditMask, 5, 246, 375, 72},
    {IDC_BTN_CARDINIT, "Button", L"发证接口", kButton, kButtonMask, 397, 288, 76, 22},
    {IDC_BTN_GETCERT, "Button", L"获取证书", kButton, kButtonMask, 397, 73, 76, 14},
    {IDC_BTN_HASH, "Button", L"HASH计算", kButton, kButtonMask, 397, 96, 76, 14},
    {IDC_BTN_SIGN, "Button", L"签名", kButton, kButtonMask, 397, 147, 76, 14},
    {IDC_BTN_VERIFY, "Button", L"验签", kButton, kButtonMask, 397, 164, 76, 14},
    {IDC_BTN_ENCRYPT, "Button", L"数字加密", kButton, kButtonMask, 397, 216, 76, 14},
    {IDC_BTN_DECRYPT, "Button", L"数字解密", kButton, kButtonMask, 397, 234, 76, 14},
    {IDC_STATIC, "Static", L"证书类型:", kLabel, kStaticMask, 397, 120, 31, 8},
    {IDC_SIGNTYPE, "ComboBox", nullptr, kList, kComboMask, 397, 131, 76, 53},
    {IDC_STATIC, "Static", L"证书类型:", kLabel, kStaticMask, 397, 188, 31, 8},
    {IDC_DECTYPE, "ComboBox", nullptr, kList, kComboMask, 397, 199, 76, 53},
};

// The icon static comes first so that GW_CHILD reaches it. The texts in rows 1 and 3 are the ones
// Test_testwindow_about checks after reading the box's children.
const ControlRow kAboutBox[4] = {
    {IDC_STATIC, "Static", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, kStaticMask, 14, 14, 21, 20},
    {IDC_STATIC, "Static", L"Quorvex，1.0 版", kLabel | SS_NOPREFIX, kStaticMask, 42, 14, 114, 8},
    {IDC_STATIC, "Static", L"社会保障卡证书接口测试工具", kLabel, kStaticMask, 42, 26, 114, 8},
    {IDOK, "Button", L"确定", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, kButtonMask, 113, 41,
     50, 14},
};

}  // namespace layouts

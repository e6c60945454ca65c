// The personalization window as it opens: template 130 read from the executable's resources,
// the live controls (order, identifiers, classes, styles, dialog-unit rectangles), caption,
// font, lists, default texts, masking, hidden controls, tab order and focus, and the class's
// run-time information and message map.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CardInit.h"
#include "SampleTexts.h"
#include "resource.h"

namespace {

// Defaults of the five sample settings when nothing overrides them.
constexpr char kSamplePin[] = "123456";
// These are the expected starting texts of the masked PIN and master-key fields, compared as bytes
// in DefaultTexts.
constexpr char kSampleUserPin[] = "1234";
constexpr char kSampleAdminPin[] = "12345678";
constexpr char kSampleOldMasterKey[] = "00112233445566778899AABBCCDDEEFF";
constexpr char kSampleNewMasterKey[] = "FFEEDDCCBBAA99887766554433221100";

// Each row's style is one of these combinations. A row expects exactly these bits besides WS_CHILD
// and WS_VISIBLE, so adding a flag to one kind changes every row of that kind.
constexpr DWORD kLabel = SS_LEFT | WS_GROUP;
constexpr DWORD kLargeBox = ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kMaskedBox = ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kButton = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kGroupBox = BS_GROUPBOX;
// A hidden control is both disabled and lacks WS_VISIBLE. LiveControlsMatchTemplate checks both
// states against the `hidden` flag.
constexpr DWORD kHidden = WS_DISABLED;  // and not WS_VISIBLE

// This is the file's own row type, separate from wt::ControlRow. `hidden` decides whether
// WS_VISIBLE is expected, and x, y, cx and cy are in dialog units as stored in the template.
struct ControlRow {
    int id;
    const char* cls;
    DWORD style;  // without WS_CHILD and WS_VISIBLE
    bool hidden;
    const wchar_t* text;
    short x, y, cx, cy;
};

// Template 130, in template (and z-) order.
const ControlRow kControls[] = {
    {IDC_STATIC, "Static", kLabel, false, L"签名公钥", 7, 5, 33, 8},
    {IDC_STATIC, "Static", kLabel, false, L"签名证书", 7, 52, 33, 8},
    {IDC_STATIC, "Static", kLabel, false, L"加密密钥", 7, 101, 33, 8},
    {IDC_STATIC, "Static", kLabel, false, L"加密证书", 7, 151, 33, 8},
    {IDC_STATIC, "Static", kLabel, false, L"旧主控", 8, 201, 25, 8},
    {IDC_STATIC, "Static", kLabel, false, L"新主控", 8, 218, 25, 8},
    {IDC_STATIC, "Static", kLabel, false, L"提示信息", 9, 233, 33, 8},
    {IDC_CI_PUBKEY, "Edit", kLargeBox, false, L"", 10, 15, 368, 32},
    {IDC_CI_SIGNCERT, "Edit", kLargeBox, false, L"", 10, 63, 368, 32},
    {IDC_CI_ENCKEY, "Edit", kLargeBox, false, L"", 10, 112, 368, 35},
    {IDC_CI_ENCCERT, "Edit", kLargeBox, false, L"", 10, 162, 368, 35},
    {IDC_INFO, "Edit", kLargeBox, false, L"", 10, 244, 368, 81},
    {IDC_CI_OLDMK, "Edit", kMaskedBox, false, L"", 46, 200, 331, 14},
    {IDC_CI_NEWMK, "Edit", kMaskedBox, false, L"", 46, 216, 331, 14},
    {IDC_STATIC, "Static", kLabel | kHidden, true, L"用户PIN", 136, 51, 30, 8},
    {IDC_CI_USERPIN, "Edit", kMaskedBox | kHidden, true, L"", 57, 97, 46, 12},
    {IDC_CI_PKMODE, "ComboBox", kList | kHidden, true, L"", 147, 97, 40, 55},
    {IDC_CI_BTN_GETPUBKEY, "Button", kButton | kHidden, true, L"获取公钥", 106, 97, 40, 12},
    {IDC_CI_BTN_UNLOCKPIN, "Button", kButton | kHidden, true, L"解锁PIN", 327, 97, 40, 12},
    {IDC_STATIC, "Static", kLabel | kHidden, true, L"修改类型", 95, 51, 30, 8},
    {IDC_CI_PINKIND, "ComboBox", kList | kHidden, true, L"", 189, 97, 40, 55},
    {IDC_STATIC, "Static", kLabel | kHidden, true, L"旧PIN", 177, 51, 30, 8},
    {IDC_STATIC, "Static", kLabel | kHidden, true, L"新PIN", 218, 51, 30, 8},
    {IDC_CI_NEWUSERPIN, "Edit", kMaskedBox | kHidden, true, L"", 279, 97, 46, 12},
    {IDC_CI_NEWADMINPIN_P, "Edit", kMaskedBox | kHidden, true, L"", 231, 97, 46, 12},
    {IDC_CI_BTN_CHANGEPIN, "Button", kButton, false, L"修改PIN", 403, 77, 83, 14},
    {IDC_CI_BTN_PERSONALIZE, "Button", kButton | kHidden, true, L"个人化", 54, 50, 30, 10},
    {IDC_STATIC, "Static", kLabel, false, L"管理员PIN:", 403, 185, 39, 8},
    {IDC_STATIC, "Static", kLabel, false, L"用户PIN:", 403, 217, 31, 8},
    {IDC_CI_ADMINPIN_W, "Edit", kMaskedBox, false, L"", 403, 197, 83, 14},
    {IDC_CI_USERPIN_W, "Edit", kMaskedBox, false, L"", 403, 229, 83, 14},
    {IDC_CI_BTN_VERIFYPIN, "Button", kButton, false, L"校验PIN", 403, 59, 83, 14},
    {IDC_CI_BTN_RESETPIN, "Button", kButton, false, L"重置PIN", 403, 137, 83, 14},
    {IDC_STATIC, "Button", kGroupBox, false, L"校验、修改和重置证书PIN", 386, 12, 118, 150},
    {IDC_STATIC, "Static", kLabel, false, L"应用类型:", 403, 28, 37, 9},
    {IDC_CI_APPTYPE, "ComboBox", kList, false, L"", 403, 42, 83, 53},
    {IDC_STATIC, "Static", kLabel, false, L"管理员PIN:", 403, 107, 39, 8},
    {IDC_CI_ADMINPIN_R, "Edit", kMaskedBox, false, L"", 403, 118, 83, 14},
    {IDC_STATIC, "Button", kGroupBox, false, L"制卡证书写入", 386, 167, 118, 163},
    {IDC_CI_BTN_STEP1, "Button", kButton, false, L"证书写入（步骤一）", 403, 248, 83, 14},
    {IDC_STATIC, "Static", kLabel, false, L"新管理员PIN:", 405, 274, 47, 8},
    {IDC_CI_NEWADMINPIN, "Edit", kMaskedBox, false, L"", 405, 286, 83, 14},
    {IDC_CI_BTN_STEP2, "Button", kButton, false, L"证书写入（步骤二）", 405, 305, 83, 14},
};
// Both tests compare against exactly this many rows; the static_assert keeps the table length and
// the expected count in step.
constexpr std::size_t kControlCount = sizeof kControls / sizeof kControls[0];
static_assert(kControlCount == 43, "template 130 has 43 controls");

// ---- DLGTEMPLATEEX reader: the template exactly as stored in the resources ----

struct TemplateItem {
    // One control as read from DLGITEMTEMPLATEEX. classAtom is 0xFFFF when the class is stored by
    // name rather than as a predefined atom.
    DWORD exStyle, style;
    short x, y, cx, cy;
    DWORD id;
    WORD classAtom;  // 0x80 button, 0x81 edit, 0x82 static, 0x85 combo box
    std::wstring text;
    WORD extraCount;
};

// The DLGTEMPLATEEX header fields together with the font block that follows it, which is read
// because the template has DS_SETFONT.
struct DialogTemplate {
    WORD version, signature;
    DWORD exStyle, style;
    short x, y, cx, cy;
    bool hasMenu, hasClass;
    std::wstring caption;
    WORD pointSize, weight;
    BYTE italic, charset;
    std::wstring typeface;
    std::vector<TemplateItem> items;
};

// Reads little-endian words from resource bytes without bounds checks. start_ is kept only so that
// AlignDword can measure offsets from the template's beginning.
class Reader {
public:
    explicit Reader(const BYTE* start) : start_(start), p_(start) {}
    // memcpy reads the value whatever the alignment of the current byte.
    WORD Word() { WORD v; std::memcpy(&v, p_, 2); p_ += 2; return v; }
    DWORD Dword() { DWORD v; std::memcpy(&v, p_, 4); p_ += 4; return v; }
    short Short() { return static_cast<short>(Word()); }
    BYTE Byte() { return *p_++; }
    // Reads 16-bit characters up to and including the terminating zero, which is consumed but not
    // stored.
    std::wstring Sz() {
        std::wstring s;
        for (WORD c; (c = Word()) != 0;) s.push_back(static_cast<wchar_t>(c));
        return s;
    }
    // sz_Or_Ord: 0 none, 0xFFFF then an ordinal, else a string. Returns the ordinal or 0.
    WORD SzOrOrd(std::wstring* text) {
        WORD first = Word();
        if (first == 0) return 0;
        if (first == 0xFFFF) return Word();
        p_ -= 2;
        *text = Sz();
        return 0;
    }
    // Rounds the offset up to a multiple of four. Example: offset 37 becomes 40, and offset 40
    // stays 40.
    void AlignDword() { p_ = start_ + ((p_ - start_ + 3) & ~static_cast<std::ptrdiff_t>(3)); }
    void Skip(std::size_t n) { p_ += n; }

private:
    const BYTE* start_;
    const BYTE* p_;
};

// Returns a zero-filled template when the resource is missing, so the zero signature makes
// DialogHeader's first assertion fail. Each item starts on a DWORD boundary, and its creation data
// is skipped by its byte count.
DialogTemplate LoadTemplate130() {
    // Both the resource type (5) and the language are explicit, so only the Simplified Chinese
    // copy of IDD_CARDINIT is found.
    HRSRC res = FindResourceExW(nullptr, MAKEINTRESOURCEW(5) /* RT_DIALOG */, MAKEINTRESOURCEW(IDD_CARDINIT),
                                MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
    DialogTemplate t{};
    if (!res) return t;
    Reader r(static_cast<const BYTE*>(LockResource(LoadResource(nullptr, res))));
    t.version = r.Word();
    t.signature = r.Word();
    r.Dword();  // help id
    t.exStyle = r.Dword();
    t.style = r.Dword();
    const WORD count = r.Word();
    t.x = r.Short(); t.y = r.Short(); t.cx = r.Short(); t.cy = r.Short();
    std::wstring ignored;
    // A menu counts as present whether it is named by ordinal or by string.
    t.hasMenu = r.SzOrOrd(&ignored) != 0 || !ignored.empty();
    ignored.clear();
    t.hasClass = r.SzOrOrd(&ignored) != 0 || !ignored.empty();
    t.caption = r.Sz();
    t.pointSize = r.Word();
    t.weight = r.Word();
    t.italic = r.Byte();
    t.charset = r.Byte();
    t.typeface = r.Sz();
    for (WORD i = 0; i < count; ++i) {
        r.AlignDword();
        TemplateItem item{};
        r.Dword();  // help id
        item.exStyle = r.Dword();
        item.style = r.Dword();
        item.x = r.Short(); item.y = r.Short(); item.cx = r.Short(); item.cy = r.Short();
        item.id = r.Dword();
        std::wstring className;
        item.classAtom = r.SzOrOrd(&className);
        // A class given by name is stored as 0xFFFF. That value equals no atom from AtomOf, so the
        // class comparison fails for such a control.
        item.classAtom = item.classAtom ? item.classAtom : 0xFFFF;
        // A text stored as an ordinal becomes the placeholder "#ordinal", which matches no row
        // text.
        if (r.SzOrOrd(&item.text) != 0) item.text = L"#ordinal";
        item.extraCount = r.Word();
        // The creation-data bytes are skipped. ControlsInOrder expects their count to be 0.
        r.Skip(item.extraCount);
        t.items.push_back(item);
    }
    return t;
}

// Maps the class names used in kControls to their predefined template atoms. Any other name gives
// 0, which never equals a stored atom.
WORD AtomOf(const char* cls) {
    if (std::strcmp(cls, "Button") == 0) return 0x80;
    if (std::strcmp(cls, "Edit") == 0) return 0x81;
    if (std::strcmp(cls, "Static") == 0) return 0x82;
    if (std::strcmp(cls, "ComboBox") == 0) return 0x85;
    return 0;
}

TEST(CardInitTemplate, DialogHeader) {
    const DialogTemplate t = LoadTemplate130();
    // A signature of 0xFFFF marks the extended template. ASSERT stops here, because the other
    // fields mean nothing if this one fails.
    ASSERT_EQ(t.signature, 0xFFFF) << "template 130 missing or not extended";
    EXPECT_EQ(t.version, 1);
    EXPECT_EQ(t.style, static_cast<DWORD>(DS_SETFONT | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU |
                                          WS_MINIMIZEBOX));
    EXPECT_EQ(t.exStyle, 0u);
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(t.cx, 511);
    EXPECT_EQ(t.cy, 336);
    EXPECT_FALSE(t.hasMenu);
    EXPECT_FALSE(t.hasClass);
    EXPECT_EQ(t.caption, L"卡片个人化");
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_EQ(t.weight, 400);
    EXPECT_EQ(t.italic, 0);
    // Charset 1 is DEFAULT_CHARSET.
    EXPECT_EQ(t.charset, 1);
    EXPECT_EQ(t.typeface, L"MS Shell Dlg");
}

// Compares the stored template item by item with kControls: the full style word exactly, with
// WS_CHILD always set and WS_VISIBLE only for shown rows; no extended style; the dialog-unit
// rectangle; and the text, including empty texts for edits and lists.
TEST(CardInitTemplate, ControlsInOrder) {
    const DialogTemplate t = LoadTemplate130();
    ASSERT_EQ(t.items.size(), kControlCount);
    for (std::size_t i = 0; i < kControlCount; ++i) {
        const ControlRow& want = kControls[i];
        const TemplateItem& got = t.items[i];
        SCOPED_TRACE("control #" + std::to_string(i + 1) + " id " + std::to_string(want.id));
        EXPECT_EQ(got.id, static_cast<DWORD>(want.id));
        EXPECT_EQ(got.classAtom, AtomOf(want.cls));
        const DWORD visible = want.hidden ? 0 : WS_VISIBLE;
        EXPECT_EQ(got.style, WS_CHILD | visible | want.style) << std::hex << got.style;
        EXPECT_EQ(got.exStyle, 0u);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.extraCount, 0);
    }
}

// ---- the live window, created modelessly for inspection ----

class CardInitWindow : public ::testing::Test {
protected:
    // Create opens the dialog modelessly, so each test can inspect it and TearDown can destroy it
    // without a modal loop.
    void SetUp() override {
        ASSERT_TRUE(dlg_.Create()) << "template 130 did not open";
        hwnd_ = dlg_.GetSafeHwnd();
    }
    void TearDown() override { dlg_.DestroyWindow(); }

    HWND Item(int id) const { return GetDlgItem(hwnd_, id); }
    // The 4096-byte buffer holds up to 4095 bytes. Longer texts come back cut, which would make
    // the length checks in DefaultTexts fail.
    std::string TextA(int id) const {
        char buffer[4096] = {};
        GetDlgItemTextA(hwnd_, id, buffer, sizeof buffer);
        return buffer;
    }
    // Children is listed in Z order, which matches the template order compared against kControls.
    std::vector<HWND> Children() const {
        std::vector<HWND> out;
        for (HWND c = GetWindow(hwnd_, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
        return out;
    }
    // The far edges are mapped from x + cx and y + cy as whole coordinates.
    RECT DialogRect(short x, short y, short cx, short cy) const {
        RECT r = {x, y, x + cx, y + cy};
        MapDialogRect(hwnd_, &r);
        return r;
    }
    // Converts the child's screen rectangle into the dialog's client coordinates.
    RECT ClientRectOf(HWND child) const {
        RECT r;
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    CCardInit dlg_;
    HWND hwnd_ = nullptr;
};

std::string Describe(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

// Checks the created controls rather than the stored template: count, order, id, class (ignoring
// case), the window-level style bits, visibility and enabled state, pixel rectangle, and the text
// of labels, group boxes and buttons.
TEST_F(CardInitWindow, LiveControlsMatchTemplate) {
    const std::vector<HWND> children = Children();
    ASSERT_EQ(children.size(), kControlCount);
    for (std::size_t i = 0; i < kControlCount; ++i) {
        const ControlRow& want = kControls[i];
        HWND c = children[i];
        SCOPED_TRACE("control #" + std::to_string(i + 1) + " id " + std::to_string(want.id));
        EXPECT_EQ(GetDlgCtrlID(c), want.id);
        char cls[64] = {};
        GetClassNameA(c, cls, sizeof cls);
        EXPECT_STRCASEEQ(cls, want.cls);

        const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(c, GWL_STYLE));
        // The window-level traits the dialog manager keeps as given.
        const DWORD mask = WS_VISIBLE | WS_DISABLED | WS_TABSTOP | WS_GROUP | WS_VSCROLL | WS_HSCROLL | WS_CHILD;
        EXPECT_EQ(style & mask, (WS_CHILD | (want.hidden ? 0 : WS_VISIBLE) | want.style) & mask) << std::hex << style;
        EXPECT_EQ(IsWindowVisible(c) != FALSE, !want.hidden);
        // Visible and enabled go together here: every shown row is enabled and every hidden row is
        // disabled.
        EXPECT_EQ(IsWindowEnabled(c) != FALSE, !want.hidden);

        const RECT expected = DialogRect(want.x, want.y, want.cx, want.cy);
        RECT got = ClientRectOf(c);
        // For a combo box, the rectangle of the dropped list is compared. Its height spans the
        // closed box plus the list, which is what the row's cy (53 or 55) describes.
        if (std::strcmp(want.cls, "ComboBox") == 0) {
            // The given height is that of the closed list plus its opened part.
            SendMessageA(c, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&got));
            MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&got), 2);
        }
        EXPECT_TRUE(EqualRect(&got, &expected)) << "expected " << Describe(expected) << ", got " << Describe(got);

        wchar_t text[128] = {};
        // Only statics and buttons have their text checked here. Edit and combo texts are checked
        // in DefaultTexts and in the list test.
        if (want.id == IDC_STATIC || std::strcmp(want.cls, "Button") == 0) {
            GetWindowTextW(c, text, 128);
            EXPECT_STREQ(text, want.text);
        }
    }
}

// Reads the live styles of every edit, push button and combo box in kControls, hidden ones
// included, because Item finds controls by id whether they are shown or not.
TEST_F(CardInitWindow, KindTraits) {
    // Edit controls: large boxes wrap (no horizontal scrolling), take no Enter and are not
    // read-only; masked boxes are single-line and show mask characters.
    for (const ControlRow& row : kControls) {
        if (std::strcmp(row.cls, "Edit") != 0) continue;
        SCOPED_TRACE("edit " + std::to_string(row.id));
        HWND c = Item(row.id);
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(c, GWL_STYLE));
        EXPECT_EQ(style & (ES_WANTRETURN | ES_READONLY), 0u);
        const bool large = (row.style & ES_MULTILINE) != 0;
        EXPECT_EQ((style & ES_MULTILINE) != 0, large);
        if (large) {
            EXPECT_EQ(style & (ES_AUTOHSCROLL | ES_PASSWORD), 0u);
            EXPECT_EQ(SendMessageA(c, EM_GETPASSWORDCHAR, 0, 0), 0);
        } else {
            EXPECT_NE(style & ES_AUTOHSCROLL, 0u);
            EXPECT_NE(SendMessageA(c, EM_GETPASSWORDCHAR, 0, 0), 0) << "masked box shows its text";
        }
    }
    // No push button is the default button.
    for (const ControlRow& row : kControls) {
        if (row.id == IDC_STATIC || std::strcmp(row.cls, "Button") != 0) continue;
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(Item(row.id), GWL_STYLE));
        EXPECT_EQ(style & BS_TYPEMASK, static_cast<DWORD>(BS_PUSHBUTTON)) << row.id;
        EXPECT_EQ(SendMessageA(Item(row.id), WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON, 0) << row.id;
    }
    for (const ControlRow& row : kControls) {
        if (row.id == IDC_STATIC || std::strcmp(row.cls, "ComboBox") != 0) continue;
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(Item(row.id), GWL_STYLE));
        // The low two bits hold the combo kind, and the value 3 is CBS_DROPDOWNLIST. Without
        // CBS_SORT, items stay in the order they were added.
        EXPECT_EQ(style & 0x3, static_cast<DWORD>(CBS_DROPDOWNLIST)) << row.id;
        EXPECT_EQ(style & CBS_SORT, 0u) << row.id;
    }
}

// Checks the caption through both the byte and the wide calls, the frame styles, the absence of a
// menu, the dialog font, and that the template's 511×336 dialog units map onto the client area.
TEST_F(CardInitWindow, CaptionStylesAndFont) {
    char captionA[64] = {};
    GetWindowTextA(hwnd_, captionA, sizeof captionA);
    EXPECT_STREQ(captionA, "卡片个人化");  // GBK bytes: this file's literals are GBK
    // The byte length of 10 means two bytes for each of the five characters.
    EXPECT_EQ(std::strlen(captionA), 10u);
    wchar_t captionW[64] = {};
    GetWindowTextW(hwnd_, captionW, 64);
    EXPECT_STREQ(captionW, L"卡片个人化");

    const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(hwnd_, GWL_STYLE));
    const DWORD want = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    EXPECT_EQ(style & want, want) << std::hex << style;
    EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME | WS_CHILD), 0u) << std::hex << style;
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrA(hwnd_, GWL_EXSTYLE));
    EXPECT_EQ(exStyle & (WS_EX_APPWINDOW | WS_EX_TOOLWINDOW | WS_EX_TOPMOST), 0u) << std::hex << exStyle;
    EXPECT_EQ(GetMenu(hwnd_), nullptr);

    HFONT font = reinterpret_cast<HFONT>(SendMessageA(hwnd_, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTW lf = {};
    ASSERT_NE(GetObjectW(font, sizeof lf, &lf), 0);
    EXPECT_STREQ(lf.lfFaceName, L"MS Shell Dlg");
    EXPECT_EQ(lf.lfWeight, 400);
    EXPECT_EQ(lf.lfItalic, 0);
    EXPECT_EQ(lf.lfCharSet, 1);
    HDC dc = GetDC(hwnd_);
    // The font height is 8 points converted to pixels. Example at 96 DPI: MulDiv(8, 96, 72) rounds
    // 10.67 to 11, so lfHeight is -11.
    EXPECT_EQ(lf.lfHeight, -MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72));
    ReleaseDC(hwnd_, dc);

    // Size in dialog units maps to the client area.
    RECT client;
    GetClientRect(hwnd_, &client);
    const RECT expected = DialogRect(0, 0, 511, 336);
    EXPECT_TRUE(EqualRect(&client, &expected)) << Describe(client) << " vs " << Describe(expected);
}

struct ListRow {
    int id;
    const char* item0;
    const char* item1;
};
// Each list has exactly these two items in this order. Both are compared as bytes, so they must
// match the window's ANSI text.
const ListRow kLists[] = {
    {IDC_CI_PKMODE, "单独获取签名公钥", "产生并获取公钥"},
    {IDC_CI_PINKIND, "管理员", "用户"},
    {IDC_CI_APPTYPE, "1-人社证书应用", "2-地方证书应用"},
};

TEST_F(CardInitWindow, ListsHoldTheirItemsAndStartAtTheFirst) {
    for (const ListRow& row : kLists) {
        SCOPED_TRACE("list " + std::to_string(row.id));
        HWND list = Item(row.id);
        ASSERT_EQ(SendMessageA(list, CB_GETCOUNT, 0, 0), 2);
        char text[64] = {};
        SendMessageA(list, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
        EXPECT_STREQ(text, row.item0);
        SendMessageA(list, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text));
        EXPECT_STREQ(text, row.item1);
        EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 0);
        // A drop-down list has no edit part, so its window text is the selected item; this
        // confirms that selection 0 is applied.
        EXPECT_EQ(TextA(row.id), row.item0);  // the closed list shows its first item
    }
}

struct DefaultRow {
    int id;
    const char* text;
};

// Compares the starting text of every edit field byte for byte. IDC_INFO starts empty, and the
// four key and certificate fields hold the sample texts.
TEST_F(CardInitWindow, DefaultTexts) {
    const DefaultRow rows[] = {
        {IDC_CI_USERPIN, kSamplePin},
        {IDC_CI_NEWUSERPIN, kSampleUserPin},
        {IDC_CI_NEWADMINPIN_P, kSampleAdminPin},
        {IDC_CI_ADMINPIN_W, kSampleAdminPin},
        {IDC_CI_NEWADMINPIN, kSampleAdminPin},
        {IDC_CI_USERPIN_W, kSampleUserPin},
        {IDC_CI_ADMINPIN_R, kSampleAdminPin},
        {IDC_CI_SIGNCERT, kSampleCiSignCert},
        {IDC_CI_ENCKEY, kSampleCiEnvelope},
        {IDC_CI_ENCCERT, kSampleCiEncCert},
        {IDC_CI_OLDMK, kSampleOldMasterKey},
        {IDC_CI_NEWMK, kSampleNewMasterKey},
        {IDC_CI_PUBKEY, kSampleCiPublicKey},
        {IDC_INFO, ""},
    };
    for (const DefaultRow& row : rows) EXPECT_EQ(TextA(row.id), row.text) << "field " << row.id;
    // The length checks catch a text that was cut short, for example by the 4096-byte read or an
    // edit limit, even when the prefix matches.
    EXPECT_EQ(TextA(IDC_CI_PUBKEY).size(), 128u);
    EXPECT_EQ(TextA(IDC_CI_SIGNCERT).size(), 744u);
    EXPECT_EQ(TextA(IDC_CI_ENCKEY).size(), 520u);
    EXPECT_EQ(TextA(IDC_CI_ENCCERT).size(), 744u);
}

// Focus starts in IDC_CI_PUBKEY. The walk must visit only visible, enabled tab stops in template
// order, so hidden controls and controls without WS_TABSTOP, such as the labels, are skipped.
TEST_F(CardInitWindow, TabSkipsHiddenControlsAndFocusStartsIn1011) {
    EXPECT_EQ(GetFocus(), Item(IDC_CI_PUBKEY));
    const int expected[] = {IDC_CI_PUBKEY,     IDC_CI_SIGNCERT,     IDC_CI_ENCKEY,       IDC_CI_ENCCERT,
                            IDC_INFO,          IDC_CI_OLDMK,        IDC_CI_NEWMK,        IDC_CI_BTN_CHANGEPIN,
                            IDC_CI_ADMINPIN_W, IDC_CI_USERPIN_W,    IDC_CI_BTN_VERIFYPIN, IDC_CI_BTN_RESETPIN,
                            IDC_CI_APPTYPE,    IDC_CI_ADMINPIN_R,   IDC_CI_BTN_STEP1,    IDC_CI_NEWADMINPIN,
                            IDC_CI_BTN_STEP2};
    // Walk the dialog manager's tab order, as the Tab key does, once round and back to the start.
    SetFocus(Item(IDC_CI_PUBKEY));
    std::vector<int> walked;
    // The loop runs one more time than there are expected ids. Focus is recorded before each move,
    // so the last entry shows the wrap back to IDC_CI_PUBKEY.
    for (std::size_t i = 0; i <= sizeof expected / sizeof expected[0]; ++i) {
        walked.push_back(GetDlgCtrlID(GetFocus()));
        // wParam 0 with lParam FALSE moves to the next tab stop, as the Tab key does.
        SendMessageA(hwnd_, WM_NEXTDLGCTL, 0, FALSE);
    }
    std::vector<int> want(std::begin(expected), std::end(expected));
    want.push_back(IDC_CI_PUBKEY);
    EXPECT_EQ(walked, want);
}

// Checks that the class's runtime information names CCardInit, has CDialogEx as its base, and that
// the dialog uses template IDD_CARDINIT.
TEST(CardInitClass, RuntimeClass) {
    CCardInit dlg;
    const CRuntimeClass* cls = dlg.GetRuntimeClass();
    ASSERT_EQ(cls, &CCardInit::classCCardInit);
    EXPECT_STREQ(cls->className, "CCardInit");
    ASSERT_EQ(cls->base, &CDialogEx::classCDialogEx);
    EXPECT_STREQ(cls->base->className, "CDialogEx");
    EXPECT_TRUE(dlg.IsKindOf(&CDialogEx::classCDialogEx));
    EXPECT_EQ(dlg.GetTemplateId(), static_cast<UINT>(IDD_CARDINIT));
}

// The map must chain to CDialogEx's map and hold only button-click rows, in this order, each bound
// to the expected handler.
TEST(CardInitClass, MessageMapRowsInOrder) {
    CCardInit dlg;
    const MessageMap* map = dlg.GetMessageMap();
    ASSERT_EQ(map, &CCardInit::messageMap);
    EXPECT_EQ(map->base, &CDialogEx::messageMap);
    const MessageMapEntry expected[] = {
        MapClicked(IDC_CI_BTN_GETPUBKEY, &CCardInit::OnGetPublicKey),
        MapClicked(IDC_CI_BTN_UNLOCKPIN, &CCardInit::OnUnlockPin),
        MapClicked(IDC_CI_BTN_PERSONALIZE, &CCardInit::OnPersonalize),
        MapClicked(IDC_CI_BTN_VERIFYPIN, &CCardInit::OnVerifyPin),
        MapClicked(IDC_CI_BTN_CHANGEPIN, &CCardInit::OnChangePin),
        MapClicked(IDC_CI_BTN_RESETPIN, &CCardInit::OnResetPin),
        MapClicked(IDC_CI_BTN_STEP1, &CCardInit::OnWriteStep1),
        MapClicked(IDC_CI_BTN_STEP2, &CCardInit::OnWriteStep2),
    };
    // The row count is asserted first, so the loop never reads past the end of `expected`.
    ASSERT_EQ(map->count, sizeof expected / sizeof expected[0]);
    for (std::size_t i = 0; i < map->count; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(map->entries[i].message, static_cast<UINT>(WM_COMMAND));
        EXPECT_EQ(map->entries[i].id, expected[i].id);
        EXPECT_TRUE(map->entries[i].sig == MapSig::Clicked);
        EXPECT_TRUE(map->entries[i].handler == expected[i].handler);
    }
}

}  // namespace

// Template 130 itself: the extended template as stored in the resources, read field by field,
// and the dialog it makes with a dialog procedure of the test's own (no window class of the
// program): caption, styles, font, size and every control.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "CardInitLayout.h"
#include "Check.h"
#include "ControlStyles.h"
#include "WindowChecks.h"
#include "resource.h"

using wt::Escape;
using wt::Narrow;

namespace layouts {

namespace {
// Each hidden style lacks WS_VISIBLE and adds WS_DISABLED; the last loop of Test_template_130
// treats any row without WS_VISIBLE as a control that must stay invisible and disabled after the
// dialog is shown.
constexpr DWORD kHiddenList = WS_CHILD | WS_DISABLED | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
constexpr DWORD kMaskedBox = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | ES_PASSWORD;
constexpr DWORD kHiddenMaskedBox = WS_CHILD | WS_DISABLED | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | ES_PASSWORD;
constexpr DWORD kHiddenButton = WS_CHILD | WS_DISABLED | WS_TABSTOP | BS_PUSHBUTTON;
}  // namespace

// Rows must follow the order of the controls in template 130, because both the stored items and
// the created child windows are matched to this table by index. Coordinates and sizes are in
// dialog units, and a nullptr text stands for an empty control title.
const wt::ControlRow kCardInit[kCardInitControlCount] = {
    {IDC_STATIC, "Static", L"签名公钥", kLabel, kStaticMask, 7, 5, 33, 8},
    {IDC_STATIC, "Static", L"签名证书", kLabel, kStaticMask, 7, 52, 33, 8},
    {IDC_STATIC, "Static", L"加密密钥", kLabel, kStaticMask, 7, 101, 33, 8},
    {IDC_STATIC, "Static", L"加密证书", kLabel, kStaticMask, 7, 151, 33, 8},
    {IDC_STATIC, "Static", L"旧主控", kLabel, kStaticMask, 8, 201, 25, 8},
    {IDC_STATIC, "Static", L"新主控", kLabel, kStaticMask, 8, 218, 25, 8},
    {IDC_STATIC, "Static", L"提示信息", kLabel, kStaticMask, 9, 233, 33, 8},
    {IDC_CI_PUBKEY, "Edit", nullptr, kLargeBox, kEditMask, 10, 15, 368, 32},
    {IDC_CI_SIGNCERT, "Edit", nullptr, kLargeBox, kEditMask, 10, 63, 368, 32},
    {IDC_CI_ENCKEY, "Edit", nullptr, kLargeBox, kEditMask, 10, 112, 368, 35},
    {IDC_CI_ENCCERT, "Edit", nullptr, kLargeBox, kEditMask, 10, 162, 368, 35},
    {IDC_INFO, "Edit", nullptr, kLargeBox, kEditMask, 10, 244, 368, 81},
    {IDC_CI_OLDMK, "Edit", nullptr, kMaskedBox, kEditMask, 46, 200, 331, 14},
    {IDC_CI_NEWMK, "Edit", nullptr, kMaskedBox, kEditMask, 46, 216, 331, 14},
    {IDC_STATIC, "Static", L"用户PIN", kHiddenLabel, kStaticMask, 136, 51, 30, 8},
    {IDC_CI_USERPIN, "Edit", nullptr, kHiddenMaskedBox, kEditMask, 57, 97, 46, 12},
    {IDC_CI_PKMODE, "ComboBox", nullptr, kHiddenList, kComboMask, 147, 97, 40, 55},
    {IDC_CI_BTN_GETPUBKEY, "Button", L"获取公钥", kHiddenButton, kButtonMask, 106, 97, 40, 12},
    {IDC_CI_BTN_UNLOCKPIN, "Button", L"解锁PIN", kHiddenButton, kButtonMask, 327, 97, 40, 12},
    {IDC_STATIC, "Static", L"修改类型", kHiddenLabel, kStaticMask, 95, 51, 30, 8},
    {IDC_CI_PINKIND, "ComboBox", nullptr, kHiddenList, kComboMask, 189, 97, 40, 55},
    {IDC_STATIC, "Static", L"旧PIN", kHiddenLabel, kStaticMask, 177, 51, 30, 8},
    {IDC_STATIC, "Static", L"新PIN", kHiddenLabel, kStaticMask, 218, 51, 30, 8},
    {IDC_CI_NEWUSERPIN, "Edit", nullptr, kHiddenMaskedBox, kEditMask, 279, 97, 46, 12},
    {IDC_CI_NEWADMINPIN_P, "Edit", nullptr, kHiddenMaskedBox, kEditMask, 231, 97, 46, 12},
    {IDC_CI_BTN_CHANGEPIN, "Button", L"修改PIN", kButton, kButtonMask, 403, 77, 83, 14},
    {IDC_CI_BTN_PERSONALIZE, "Button", L"个人化", kHiddenButton, kButtonMask, 54, 50, 30, 10},
    {IDC_STATIC, "Static", L"管理员PIN:", kLabel, kStaticMask, 403, 185, 39, 8},
    {IDC_STATIC, "Static", L"用户PIN:", kLabel, kStaticMask, 403, 217, 31, 8},
    {IDC_CI_ADMINPIN_W, "Edit", nullptr, kMaskedBox, kEditMask, 403, 197, 83, 14},
    {IDC_CI_USERPIN_W, "Edit", nullptr, kMaskedBox, kEditMask, 403, 229, 83, 14},
    {IDC_CI_BTN_VERIFYPIN, "Button", L"校验PIN", kButton, kButtonMask, 403, 59, 83, 14},
    {IDC_CI_BTN_RESETPIN, "Button", L"重置PIN", kButton, kButtonMask, 403, 137, 83, 14},
    {IDC_STATIC, "Button", L"校验、修改和重置证书PIN", kGroupBox, kButtonMask, 386, 12, 118, 150},
    {IDC_STATIC, "Static", L"应用类型:", kLabel, kStaticMask, 403, 28, 37, 9},
    {IDC_CI_APPTYPE, "ComboBox", nullptr, kList, kComboMask, 403, 42, 83, 53},
    {IDC_STATIC, "Static", L"管理员PIN:", kLabel, kStaticMask, 403, 107, 39, 8},
    {IDC_CI_ADMINPIN_R, "Edit", nullptr, kMaskedBox, kEditMask, 403, 118, 83, 14},
    {IDC_STATIC, "Button", L"制卡证书写入", kGroupBox, kButtonMask, 386, 167, 118, 163},
    {IDC_CI_BTN_STEP1, "Button", L"证书写入（步骤一）", kButton, kButtonMask, 403, 248, 83, 14},
    {IDC_STATIC, "Static", L"新管理员PIN:", kLabel, kStaticMask, 405, 274, 47, 8},
    {IDC_CI_NEWADMINPIN, "Edit", nullptr, kMaskedBox, kEditMask, 405, 286, 83, 14},
    {IDC_CI_BTN_STEP2, "Button", L"证书写入（步骤二）", kButton, kButtonMask, 405, 305, 83, 14},
};

}  // namespace layouts

namespace {

// ---- the extended dialog template, read as stored ----

struct TemplateItem {
    // Fields are laid out in the order they appear in an extended dialog item: help id, extended
    // style, style, then the rectangle and a 32-bit control id.
    DWORD helpId, exStyle, style;
    short x, y, cx, cy;
    DWORD id;
    WORD classAtom;  // the predefined class ordinal, or 0 for a class given by name
    std::wstring className;
    std::wstring text;
    // Count of creation-data bytes that follow the title; the reader skips them so that it reaches
    // the next item.
    WORD extraCount;
};

// `found` is set only when the resource exists and every field was read without running past its
// end. After a short read the other fields may hold zeros.
struct DialogTemplate {
    bool found = false;
    WORD version = 0, signature = 0;
    DWORD helpId = 0, exStyle = 0, style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    bool hasMenu = false, hasClass = false;
    std::wstring caption;
    WORD pointSize = 0, weight = 0;
    BYTE italic = 0, charset = 0;
    std::wstring typeface;
    std::vector<TemplateItem> items;
};

// Bounds-checked cursor over one resource. Once a read would pass the end, the overrun flag
// sticks: every later read returns 0 and the cursor stops moving, so callers check overrun() once
// at the end.
class Reader {
public:
    Reader(const BYTE* start, DWORD size) : start_(start), p_(start), end_(start + size) {}
    bool overrun() const { return overrun_; }
    WORD Word() {
        WORD v = 0;
        // memcpy copies the value without assuming `p_` is aligned for a WORD; Take has already
        // advanced past the two bytes.
        if (Take(2)) std::memcpy(&v, p_ - 2, 2);
        return v;
    }
    DWORD Dword() {
        DWORD v = 0;
        if (Take(4)) std::memcpy(&v, p_ - 4, 4);
        return v;
    }
    // Reinterprets the 16-bit word as signed, as the template stores coordinates.
    short Short() { return static_cast<short>(Word()); }
    BYTE Byte() { return Take(1) ? p_[-1] : 0; }
    std::wstring Sz() {
        std::wstring s;
        // Reads UTF-16 units up to a zero terminator. On overrun, Word returns 0 and the loop
        // ends, so a truncated string comes back partial instead of looping forever.
        for (WORD c; !overrun_ && (c = Word()) != 0;) s.push_back(static_cast<wchar_t>(c));
        return s;
    }
    // sz_Or_Ord: 0x0000 none, 0xFFFF and an ordinal, or a string. Gives the ordinal (0 if none).
    WORD SzOrOrd(std::wstring& text, bool& present) {
        const WORD first = Word();
        // `present` is true both for an ordinal and for a string; only a leading zero word means
        // the field is absent.
        present = first != 0;
        if (first == 0) return 0;
        if (first == 0xFFFF) return Word();
        // Steps back so that the first word, which was not a marker, is read again as the string's
        // first character.
        p_ -= 2;
        text = Sz();
        return 0;
    }
    // Alignment is measured from the resource start, so an offset of 0x4E moves to 0x50. At the
    // end of data it stops without flagging an overrun, and the next read reports it.
    void AlignDword() {
        while (((p_ - start_) & 3) != 0 && p_ < end_) ++p_;
    }
    void Skip(std::size_t n) { Take(n); }

private:
    // Fails without moving the cursor when fewer than n bytes remain, for example asking for 4
    // with 3 left.
    bool Take(std::size_t n) {
        if (overrun_ || static_cast<std::size_t>(end_ - p_) < n) {
            overrun_ = true;
            return false;
        }
        p_ += n;
        return true;
    }
    const BYTE* start_;
    const BYTE* p_;
    const BYTE* end_;
    bool overrun_ = false;
};

// Looks up the dialog only in the Simplified Chinese language (2052). If there is no such
// resource, it returns a default template with `found` false.
DialogTemplate ReadTemplate(UINT id) {
    DialogTemplate t;
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC res = FindResourceExA(module, reinterpret_cast<LPCSTR>(RT_DIALOG), MAKEINTRESOURCEA(id),
                                MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
    if (!res) return t;
    // The reader is bounded by SizeofResource, so no field can be read past the stored resource.
    Reader r(static_cast<const BYTE*>(LockResource(LoadResource(module, res))), SizeofResource(module, res));
    t.version = r.Word();
    t.signature = r.Word();
    t.helpId = r.Dword();
    t.exStyle = r.Dword();
    t.style = r.Dword();
    // In the extended header the item count sits between the style and the position. It sets how
    // many items the loop below reads.
    const WORD count = r.Word();
    t.x = r.Short();
    t.y = r.Short();
    t.cx = r.Short();
    t.cy = r.Short();
    // The menu and class names are thrown away and only their presence is kept, so one scratch
    // string serves both.
    std::wstring name;
    r.SzOrOrd(name, t.hasMenu);
    r.SzOrOrd(name, t.hasClass);
    t.caption = r.Sz();
    t.pointSize = r.Word();
    t.weight = r.Word();
    t.italic = r.Byte();
    t.charset = r.Byte();
    t.typeface = r.Sz();
    // Stops early once the data runs short, leaving fewer items than `count`.
    for (WORD i = 0; i < count && !r.overrun(); ++i) {
        r.AlignDword();
        TemplateItem item{};
        item.helpId = r.Dword();
        item.exStyle = r.Dword();
        item.style = r.Dword();
        item.x = r.Short();
        item.y = r.Short();
        item.cx = r.Short();
        item.cy = r.Short();
        item.id = r.Dword();
        bool present = false;
        item.classAtom = r.SzOrOrd(item.className, present);
        r.SzOrOrd(item.text, present);
        item.extraCount = r.Word();
        // Skip checks bounds the same way as a read, so a creation-data count that is too large
        // marks the template as cut short.
        r.Skip(item.extraCount);
        t.items.push_back(item);
    }
    t.found = !r.overrun();
    return t;
}

// Maps a predefined class name to its standard class ordinal. Unknown names give 0, so the class
// check falls back to comparing names.
WORD ClassAtom(const char* name) {
    static const struct { const char* name; WORD atom; } kAtoms[] = {
        {"Button", 0x80}, {"Edit", 0x81}, {"Static", 0x82}, {"ComboBox", 0x85}};
    for (const auto& a : kAtoms) {
        if (std::strcmp(a.name, name) == 0) return a.atom;
    }
    return 0;
}

// The template as stored: every field of the header and of each control, exactly.
void ExpectStoredTemplate() {
    const DialogTemplate t = ReadTemplate(IDD_CARDINIT);
    CHECK(t.found, "template 130 (language 2052) is missing or cut short");
    // Returns here so a missing template yields one failure instead of a cascade of failures on
    // zeroed fields.
    if (!t.found) return;
    CHECK(t.version == 1 && t.signature == 0xFFFF, "not an extended template: version %u, signature %04x", t.version,
          t.signature);
    const DWORD style = DS_SETFONT | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    CHECK(t.style == style, "style: expected %08lx, got %08lx", static_cast<unsigned long>(style),
          static_cast<unsigned long>(t.style));
    CHECK(t.exStyle == 0 && t.helpId == 0, "extended style %08lx, help id %lu", static_cast<unsigned long>(t.exStyle),
          static_cast<unsigned long>(t.helpId));
    // The size is in dialog units; the live client area is checked against the same 511x336 after
    // conversion to pixels.
    CHECK(t.x == 0 && t.y == 0 && t.cx == 511 && t.cy == 336, "position and size: (%d,%d) %dx%d", t.x, t.y, t.cx, t.cy);
    CHECK(!t.hasMenu && !t.hasClass, "menu %d, window class %d", t.hasMenu, t.hasClass);
    CHECK(t.caption == L"卡片个人化", "caption: got \"%s\"", Narrow(t.caption).c_str());
    // Weight 400 is the normal weight; charset 1 is DEFAULT_CHARSET.
    CHECK(t.pointSize == 8 && t.weight == 400 && t.italic == 0 && t.charset == 1,
          "font: %u pt, weight %u, italic %u, charset %u", t.pointSize, t.weight, t.italic, t.charset);
    CHECK(t.typeface == L"MS Shell Dlg", "typeface: got \"%s\"", Narrow(t.typeface).c_str());

    CHECK(t.items.size() == layouts::kCardInitControlCount, "expected %u controls, got %u",
          static_cast<unsigned>(layouts::kCardInitControlCount), static_cast<unsigned>(t.items.size()));
    // The loop runs to the smaller of the two counts, so a count mismatch, already reported above,
    // cannot index past either array.
    for (std::size_t i = 0; i < t.items.size() && i < layouts::kCardInitControlCount; ++i) {
        const wt::ControlRow& want = layouts::kCardInit[i];
        const TemplateItem& got = t.items[i];
        // i + 1 gives one-based control numbers in the messages.
        wt::Context where("stored control #%u (id %d)", static_cast<unsigned>(i + 1), want.id);
        CHECK(got.id == static_cast<DWORD>(want.id), "id: got %lu", static_cast<unsigned long>(got.id));
        const std::wstring wantName(want.className, want.className + std::strlen(want.className));
        // A control passes if its class is stored as the matching ordinal or as its name, compared
        // without regard to case.
        CHECK(got.classAtom == ClassAtom(want.className) || lstrcmpiW(got.className.c_str(), wantName.c_str()) == 0,
              "class: expected %s, got ordinal %04x \"%s\"", want.className, got.classAtom,
              Narrow(got.className).c_str());
        CHECK(got.style == want.style, "style: expected %08lx, got %08lx", static_cast<unsigned long>(want.style),
              static_cast<unsigned long>(got.style));
        CHECK(got.exStyle == 0 && got.helpId == 0, "extended style %08lx, help id %lu",
              static_cast<unsigned long>(got.exStyle), static_cast<unsigned long>(got.helpId));
        CHECK(got.x == want.x && got.y == want.y && got.cx == want.width && got.cy == want.height,
              "rect: expected (%d,%d) %dx%d, got (%d,%d) %dx%d", want.x, want.y, want.width, want.height, got.x, got.y,
              got.cx, got.cy);
        // A row without text must have an empty stored title.
        const std::wstring text = want.text ? want.text : L"";
        CHECK(got.text == text, "text: expected \"%s\", got \"%s\"", Narrow(text).c_str(), Narrow(got.text).c_str());
        CHECK(got.extraCount == 0, "%u bytes of creation data", got.extraCount);
    }
}

// Returns TRUE only for WM_INITDIALOG, so the dialog manager sets the default focus, and FALSE
// otherwise, leaving all other messages to default handling. No program behaviour can change the
// template's outcome.
INT_PTR CALLBACK PlainProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

}  // namespace

void Test_template_130() {
    ExpectStoredTemplate();

    // Opens a modeless dialog with no owner through the ANSI API; it must be destroyed explicitly
    // at the end.
    HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_CARDINIT), nullptr, PlainProc, 0);
    CHECK(dialog != nullptr, "template 130 did not open: %lu", GetLastError());
    if (!dialog) return;

    // The caption is read as ANSI bytes and compared twice: with the narrow literal, which depends
    // on the source's execution character set, and with a fixed byte sequence.
    const std::string captionA = wt::TextA(dialog);
    CHECK(captionA == "卡片个人化", "caption bytes: got \"%s\"", Escape(captionA).c_str());
    CHECK(captionA == "\xbf\xa8\xc6\xac\xb8\xf6\xc8\xcb\xbb\xaf", "caption is not GBK: \"%s\"",
          Escape(captionA).c_str());
    const std::wstring captionW = wt::TextW(dialog);
    CHECK(captionW == L"卡片个人化", "caption: got \"%s\"", Narrow(captionW).c_str());

    const DWORD want = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_SETFONT | DS_FIXEDSYS;
    // Only the bits in kDialogStyleMask are compared. They are the same bits the stored template
    // was checked for, listed in another order.
    const DWORD style = static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE)) & layouts::kDialogStyleMask;
    CHECK(style == want, "window style: expected %08lx, got %08lx", static_cast<unsigned long>(want),
          static_cast<unsigned long>(style));
    // The template style has no WS_VISIBLE, so the dialog must be hidden until ShowWindow.
    CHECK(!IsWindowVisible(dialog), "the window is visible at creation");
    const DWORD ex = static_cast<DWORD>(GetWindowLongA(dialog, GWL_EXSTYLE));
    CHECK((ex & (WS_EX_APPWINDOW | WS_EX_TOOLWINDOW | WS_EX_TOPMOST)) == 0, "extended style %08lx",
          static_cast<unsigned long>(ex));
    CHECK(GetMenu(dialog) == nullptr, "the window has a menu");

    RECT client;
    GetClientRect(dialog, &client);
    // Only right and bottom are compared, because a client rectangle always starts at (0,0).
    const RECT size = wt::DluToPixels(dialog, 0, 0, 511, 336);
    CHECK(client.right == size.right && client.bottom == size.bottom, "client size: expected %ldx%ld, got %ldx%ld",
          size.right, size.bottom, client.right, client.bottom);

    HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
    LOGFONTA lf = {};
    CHECK(font && GetObjectA(font, sizeof lf, &lf), "the window has no font");
    HDC dc = GetDC(dialog);
    // The expected lfHeight is the negative character height of 8 points. At 96 dpi, MulDiv(8, 96,
    // 72) rounds 10.67 to 11, giving -11.
    const int height = -MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(dialog, dc);
    CHECK(lstrcmpiA(lf.lfFaceName, "MS Shell Dlg") == 0, "font face: got %s", lf.lfFaceName);
    CHECK(lf.lfHeight == height, "font height: expected %d (8 points), got %ld", height, lf.lfHeight);
    CHECK(lf.lfWeight == FW_NORMAL && !lf.lfItalic, "font weight %ld, italic %d", lf.lfWeight, lf.lfItalic);

    // Checks every created control against the table, in table order.
    wt::ExpectControls(dialog, layouts::kCardInit, layouts::kCardInitControlCount);

    // Shown, the hidden controls stay invisible and disabled; the others are visible and enabled.
    ShowWindow(dialog, SW_SHOWNOACTIVATE);
    const std::vector<HWND> children = wt::Children(dialog);
    // Pairs child windows with table rows by position, which assumes Children returns them in
    // creation order, and stops at the shorter of the two lists.
    for (std::size_t i = 0; i < layouts::kCardInitControlCount && i < children.size(); ++i) {
        const wt::ControlRow& row = layouts::kCardInit[i];
        const bool hidden = (row.style & WS_VISIBLE) == 0;
        HWND control = children[i];
        wt::Context where("control #%u (id %d)", static_cast<unsigned>(i + 1), row.id);
        CHECK((IsWindowVisible(control) != FALSE) == !hidden, "visible: %d", IsWindowVisible(control));
        CHECK((IsWindowEnabled(control) != FALSE) == !hidden, "enabled: %d", IsWindowEnabled(control));
    }
    // Needed because a modeless dialog is not destroyed by its procedure.
    DestroyWindow(dialog);
}

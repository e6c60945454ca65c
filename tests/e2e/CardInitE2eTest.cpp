// The personalization window end to end: the real Quorvex.exe on the virtual card, the window
// opened from button 1009 of the test window and driven from this process by control ids. Each
// case runs on a fresh card image; the card's PIN prompt is answered in its own window.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "RemoteWindow.h"
#include "SpyTrace.h"
#include "resource.h"

namespace {

constexpr char kCaption[] = "卡片个人化";
constexpr char kCardPin[] = "123456";
constexpr char kWrongPin[] = "000000";
constexpr DWORD kTimeoutMs = 60000;

// The program under test: the same path the certificate cases get on the command line.
std::string ExePath() {
    const std::vector<std::string> argv = ::testing::internal::GetArgvs();
    return argv.size() > 1 ? argv[1] : std::string();
}

// The picture of the personalization window for the README: beside the certificate cases' one
// (the second argument), as personalization-window.png.
std::string ScreenshotPath() {
    const std::vector<std::string> argv = ::testing::internal::GetArgvs();
    if (argv.size() < 3) return std::string();
    const size_t slash = argv[2].find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : argv[2].substr(0, slash + 1)) + "personalization-window.png";
}

std::string LineC(int code, const std::string& message) {
    return "返回值;[" + std::to_string(code) + "]，提示信息:[" + message + "]";
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

struct OwnedSearch {
    HWND owner;
    HWND found;
};

BOOL CALLBACK MatchCardInit(HWND window, LPARAM lParam) {
    auto* s = reinterpret_cast<OwnedSearch*>(lParam);
    char caption[64] = {};
    GetWindowTextA(window, caption, sizeof caption);
    if (GetWindow(window, GW_OWNER) != s->owner || !IsWindowVisible(window) || std::string(caption) != kCaption)
        return TRUE;
    s->found = window;
    return FALSE;
}

// The personalization window: a visible window owned by the test window, with its caption.
HWND FindCardInit(HWND testWindow) {
    OwnedSearch search{testWindow, nullptr};
    EnumWindows(MatchCardInit, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

const int kFields[] = {IDC_CI_PUBKEY,     IDC_CI_SIGNCERT,  IDC_CI_ENCKEY,     IDC_CI_ENCCERT, IDC_INFO,
                       IDC_CI_OLDMK,      IDC_CI_NEWMK,     IDC_CI_USERPIN,    IDC_CI_NEWUSERPIN,
                       IDC_CI_NEWADMINPIN_P, IDC_CI_ADMINPIN_W, IDC_CI_USERPIN_W, IDC_CI_ADMINPIN_R,
                       IDC_CI_NEWADMINPIN};

class CardInit : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[MAX_PATH] = {};
        GetTempPathA(sizeof dir, dir);
        char file[MAX_PATH] = {};
        GetTempFileNameA(dir, "qvp", 0, file);
        DeleteFileA(file);  // a fresh card: no image yet
        image_ = file;
        SetEnvironmentVariableA("QUORVEX_CARD_IMAGE", image_.c_str());
        SetEnvironmentVariableA("QUORVEX_CARD_PROMPT", "window");
        SetEnvironmentVariableA("QUORVEX_CARD_PIN", nullptr);
        std::string error;
        ASSERT_FALSE(ExePath().empty()) << "no Quorvex.exe given";
        ASSERT_TRUE(app_.Start(ExePath(), error)) << error;
        main_ = app_.window();
        ASSERT_NO_FATAL_FAILURE(Open());
    }

    void TearDown() override {
        if (dialog_ && IsWindow(dialog_)) Close();
        const DWORD pid = app_.processId();
        app_.Close();
        // Through qvx-spy: every click's call is in the trace, PINs and master keys by length alone.
        if (!e2e::SpyTracePath().empty() && pid) {
            EXPECT_EQ("", e2e::CheckSpyTrace(pid, clicks_, {kCardPin, kWrongPin, "12345678", "654321",
                                                            "00112233445566778899AABBCCDDEEFF",
                                                            "FFEEDDCCBBAA99887766554433221100"}));
        }
        DeleteFileA(image_.c_str());
    }

    // Button 1009, posted: the modal run inside the program would hold a sent click.
    void Open() {
        PostMessageA(GetDlgItem(main_, IDC_BTN_CARDINIT), BM_CLICK, 0, 0);
        const DWORD start = GetTickCount();
        while (!(dialog_ = FindCardInit(main_))) {
            ASSERT_LT(GetTickCount() - start, kTimeoutMs) << "button 1009 opened no window";
            Sleep(20);
        }
        EXPECT_FALSE(IsWindowEnabled(main_)) << "the test window takes input while the window is open";
    }

    // Esc ends the window; the test window is enabled again and stays.
    void Close() {
        PostMessageA(GetDlgItem(dialog_, IDC_CI_PUBKEY), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
        const DWORD start = GetTickCount();
        while (IsWindow(dialog_)) {
            ASSERT_LT(GetTickCount() - start, kTimeoutMs) << "Esc did not end the window";
            Sleep(20);
        }
        dialog_ = nullptr;
        while (!IsWindowEnabled(main_)) {
            ASSERT_LT(GetTickCount() - start, kTimeoutMs) << "the test window stays disabled";
            Sleep(20);
        }
        EXPECT_TRUE(IsWindow(main_));
    }

    struct Outcome {
        std::string info;
        int prompts = 0;
    };

    // Clicks a button of the personalization window and waits until its result line is in;
    // each PIN prompt that comes up is answered with the next of `pins`.
    Outcome Click(int id, std::vector<std::string> pins = {}) {
        Outcome outcome;
        e2e::SetText(dialog_, IDC_INFO, "");
        PostMessageA(GetDlgItem(dialog_, id), BM_CLICK, 0, 0);
        const DWORD start = GetTickCount();
        HWND answered = nullptr;
        for (;;) {
            if (HWND prompt = e2e::FindPinPrompt(app_.processId())) {
                if (prompt != answered) {
                    answered = prompt;
                    ++outcome.prompts;
                    std::string error;
                    const std::string pin = pins.empty() ? kCardPin : pins.front();
                    if (!pins.empty()) pins.erase(pins.begin());
                    EXPECT_TRUE(e2e::AnswerPinPrompt(prompt, pin, error)) << error;
                }
            } else if (!Text(IDC_INFO).empty()) {
                break;
            }
            if (GetTickCount() - start > kTimeoutMs) {
                ADD_FAILURE() << "button " << id << " did not finish";
                break;
            }
            Sleep(20);
        }
        // Answered only once the handler is done, its writes included.
        SendMessageTimeoutA(dialog_, WM_NULL, 0, 0, SMTO_NORMAL, 20000, nullptr);
        outcome.info = Text(IDC_INFO);
        e2e::RecordedClick click;
        click.button = id;
        click.info = outcome.info;
        clicks_.push_back(click);
        return outcome;
    }

    std::string Text(int id) const { return e2e::GetText(dialog_, id); }
    std::map<int, std::string> Snapshot() const {
        std::map<int, std::string> s;
        for (int id : kFields) s[id] = Text(id);
        return s;
    }

    e2e::QuorvexProcess app_;
    HWND main_ = nullptr;
    HWND dialog_ = nullptr;
    std::string image_;
    std::vector<e2e::RecordedClick> clicks_;
};

// Step one hands out the card's signature key (the sample public key of field 1011); step two
// with the default texts writes the certificates; the test window's get certificate 12 then
// gives the new signature certificate.
TEST_F(CardInit, StepOneAndStepTwoWriteTheSignatureCertificate) {
    const std::string publicKey = Text(IDC_CI_PUBKEY);
    const std::string signCert = Text(IDC_CI_SIGNCERT);
    ASSERT_EQ(publicKey.size(), 128u);
    ASSERT_EQ(signCert.size(), 744u);
    e2e::SetText(dialog_, IDC_CI_PUBKEY, "");

    const Outcome one = Click(IDC_CI_BTN_STEP1);
    EXPECT_EQ(one.info, LineC(0, publicKey));
    EXPECT_EQ(Text(IDC_CI_PUBKEY), publicKey);
    EXPECT_EQ(one.prompts, 0);
    if (!ScreenshotPath().empty()) {
        std::string error;
        EXPECT_TRUE(e2e::SaveWindowPng(dialog_, ScreenshotPath(), error)) << error;
    }

    const std::map<int, std::string> before = Snapshot();
    const Outcome two = Click(IDC_CI_BTN_STEP2);
    EXPECT_TRUE(StartsWith(two.info, "返回值;[0]，提示信息:[") && two.info.back() == ']') << two.info;
    std::map<int, std::string> after = Snapshot();
    after.erase(IDC_INFO);
    std::map<int, std::string> kept = before;
    kept.erase(IDC_INFO);
    EXPECT_EQ(after, kept) << "step two changed a field other than the info box";

    ASSERT_NO_FATAL_FAILURE(Close());
    e2e::SetText(main_, IDC_SIGNCERT, "");
    e2e::SelectItem(main_, IDC_CERTTYPE, 1);  // 12
    const e2e::ClickOutcome get = e2e::Click(app_, IDC_BTN_GETCERT, kCardPin);
    clicks_.push_back({IDC_BTN_GETCERT, {}, get.info});
    ASSERT_TRUE(get.finished) << get.error;
    EXPECT_EQ(get.info, "返回值:[0],提示信息:[" + signCert + "]\r\n");
    EXPECT_EQ(e2e::GetText(main_, IDC_SIGNCERT), signCert);
}

// Step two before step one is refused by the card and changes nothing in the window.
TEST_F(CardInit, StepTwoWithoutStepOneFails) {
    const std::map<int, std::string> before = Snapshot();
    const Outcome two = Click(IDC_CI_BTN_STEP2);
    EXPECT_TRUE(StartsWith(two.info, "返回值;[")) << two.info;
    EXPECT_FALSE(StartsWith(two.info, "返回值;[0]")) << two.info;
    EXPECT_EQ(Text(IDC_CI_PUBKEY), before.at(IDC_CI_PUBKEY));
}

// Verify PIN asks for the PIN in the card's prompt; wrong answers show the tries left until the
// PIN locks; then verify fails without asking; reset PIN with the administrator PIN of field
// 1032 unlocks it, and the card's PIN verifies again.
TEST_F(CardInit, WrongPinsLockAndResetUnlocks) {
    Outcome ok = Click(IDC_CI_BTN_VERIFYPIN, {kCardPin});
    EXPECT_EQ(ok.prompts, 1);
    EXPECT_TRUE(StartsWith(ok.info, "返回值;[0]，提示信息:[")) << ok.info;

    bool locked = false;
    int attempts = 0;
    while (!locked && attempts < 10) {
        ++attempts;
        const Outcome wrong = Click(IDC_CI_BTN_VERIFYPIN, {kWrongPin});
        EXPECT_EQ(wrong.prompts, 1);
        EXPECT_FALSE(StartsWith(wrong.info, "返回值;[0]")) << wrong.info;
        EXPECT_EQ(wrong.info.find('\n'), std::string::npos);
        locked = wrong.info.find("锁定") != std::string::npos;
        if (!locked) {
            EXPECT_NE(wrong.info.find("还可尝试"), std::string::npos) << wrong.info;
        }
    }
    ASSERT_TRUE(locked) << "the PIN did not lock after " << attempts << " wrong answers";
    EXPECT_GE(attempts, 2);

    const Outcome stillLocked = Click(IDC_CI_BTN_VERIFYPIN, {kCardPin});
    EXPECT_EQ(stillLocked.prompts, 0) << "a locked PIN was asked for";
    EXPECT_NE(stillLocked.info.find("锁定"), std::string::npos) << stillLocked.info;

    const Outcome reset = Click(IDC_CI_BTN_RESETPIN);
    EXPECT_TRUE(StartsWith(reset.info, "返回值;[0]，提示信息:[")) << reset.info;
    EXPECT_EQ(reset.prompts, 0);

    ok = Click(IDC_CI_BTN_VERIFYPIN, {kCardPin});
    EXPECT_EQ(ok.prompts, 1);
    EXPECT_TRUE(StartsWith(ok.info, "返回值;[0]，提示信息:[")) << ok.info;
}

// A wrong administrator PIN in field 1032 is the card's failure, shown in the result line.
TEST_F(CardInit, ResetWithAWrongAdministratorPinFails) {
    e2e::SetText(dialog_, IDC_CI_ADMINPIN_R, "87654321");
    const Outcome reset = Click(IDC_CI_BTN_RESETPIN);
    EXPECT_FALSE(StartsWith(reset.info, "返回值;[0]")) << reset.info;
    EXPECT_TRUE(StartsWith(reset.info, "返回值;[")) << reset.info;
}

// Closing and opening again brings back every default, also where the user typed or an
// operation wrote.
TEST_F(CardInit, ReopeningRestoresTheDefaults) {
    const std::map<int, std::string> defaults = Snapshot();
    EXPECT_EQ(defaults.at(IDC_INFO), "");
    Click(IDC_CI_BTN_STEP1);
    e2e::SetText(dialog_, IDC_CI_PUBKEY, "written");
    e2e::SetText(dialog_, IDC_CI_SIGNCERT, "typed");
    e2e::SetText(dialog_, IDC_CI_ADMINPIN_W, "99999999");
    e2e::SelectItem(dialog_, IDC_CI_APPTYPE, 1);
    ASSERT_NO_FATAL_FAILURE(Close());
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(Snapshot(), defaults);
    DWORD_PTR selection = 0;
    SendMessageTimeoutA(GetDlgItem(dialog_, IDC_CI_APPTYPE), CB_GETCURSEL, 0, 0, SMTO_NORMAL, 20000, &selection);
    EXPECT_EQ(selection, 0u);
}

}  // namespace

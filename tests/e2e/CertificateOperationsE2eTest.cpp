// The six certificate operations end to end: the real Quorvex.exe with the virtual card's
// SSCardDriver.dll beside it, each run on a fresh card image, driven from this process by
// control ids as a tester's tool would. The card's PIN prompt is answered once in its window,
// key by key, and once by the card itself (QUORVEX_CARD_PROMPT=answer).
//
// Usage: quorvex_e2e_tests <Quorvex.exe> <screenshot.png> [gtest flags]
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "RemoteWindow.h"
#include "SpyTrace.h"
#include "resource.h"

namespace {

// `main` sets these from the command line before any test runs, and the fixture reads them.
std::string g_exePath;
std::string g_screenshotPath;

// The plaintext field's default content, checked before the first hash.
constexpr char kPlaintext[] = "0123456789ABCDEF";
constexpr char kCardPin[] = "123456";
// SM3 of the default plaintext, and the standard vector SM3("abc").
constexpr char kSm3Plaintext[] = "664ED727A17D9877FC3A473DBE27478C2A9FE23488E185AEA07DA44CE7C58195";
constexpr char kSm3Abc[] = "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0";

// This is the test window's result line for hash, get certificate, encrypt and decrypt: ASCII
// comma, CRLF at the end.
std::string LineA(int code, const std::string& message) {
    return "返回值:[" + std::to_string(code) + "],提示信息:[" + message + "]\r\n";
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// In `Window` mode the card shows its PIN prompt, which `e2e::Click` answers. In `Answer` mode the
// card takes the PIN from `QUORVEX_CARD_PIN` and must show no prompt.
enum class PinMode { Window, Answer };

struct ModeRow {
    PinMode mode;
    const char* name;
};

// These names become the suffixes of the test names through the lambda in
// `INSTANTIATE_TEST_SUITE_P`.
const ModeRow kModes[] = {
    {PinMode::Window, "PromptWindow"},
    {PinMode::Answer, "PromptAnswer"},
};

// One fresh card image and one started program per test.
class CardSession : public ::testing::TestWithParam<ModeRow> {
protected:
    void SetUp() override {
        // A folder of its own, for the image and whatever the card keeps beside it (its lock).
        char temp[MAX_PATH] = {};
        GetTempPathA(sizeof temp, temp);
        char dir[MAX_PATH] = {};
        // With 0 as the unique number, the call creates an empty file to reserve a unique name.
        // Deleting that file frees the name to be made a directory.
        GetTempFileNameA(temp, "qvx", 0, dir);
        DeleteFileA(dir);
        ASSERT_TRUE(CreateDirectoryA(dir, nullptr)) << "cannot create " << dir;
        m_dir = dir;
        m_image = m_dir + "\\card.qvc";  // a fresh card: no image yet
        // The variables are set before `Start`, so the program started afterwards sees this case's
        // image and PIN mode.
        SetEnvironmentVariableA("QUORVEX_CARD_IMAGE", m_image.c_str());
        if (GetParam().mode == PinMode::Window) {
            SetEnvironmentVariableA("QUORVEX_CARD_PROMPT", "window");
            // A null value removes the variable, so a PIN left by an `Answer` case does not reach
            // a `Window` case.
            SetEnvironmentVariableA("QUORVEX_CARD_PIN", nullptr);
        } else {
            SetEnvironmentVariableA("QUORVEX_CARD_PROMPT", "answer");
            SetEnvironmentVariableA("QUORVEX_CARD_PIN", kCardPin);
        }
        std::string error;
        ASSERT_TRUE(m_app.Start(g_exePath, error)) << error;
        m_window = m_app.window();
    }

    void TearDown() override {
        // The process id is read before `Close`, because the trace check looks up the calls by
        // process.
        const DWORD pid = m_app.processId();
        m_app.Close();
        // Through qvx-spy: every click's call is in the trace as the window saw it, no PIN.
        if (!e2e::SpyTracePath().empty() && pid) {
            EXPECT_EQ("", e2e::CheckSpyTrace(pid, m_clicks, {kCardPin}));
        }
        // `m_dir` is empty when `SetUp` failed before creating the folder, and then there is
        // nothing to remove.
        if (m_dir.empty()) return;
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA((m_dir + "\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                // Only files are deleted. A subfolder left inside would make `RemoveDirectoryA`
                // fail, and that failure is reported.
                if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    DeleteFileA((m_dir + "\\" + entry.cFileName).c_str());
            } while (FindNextFileA(find, &entry));
            FindClose(find);
        }
        EXPECT_TRUE(RemoveDirectoryA(m_dir.c_str())) << "left behind: " << m_dir;
    }

    // A click that must finish; a PIN prompt is answered as a tester would.
    e2e::ClickOutcome ClickDone(int id) {
        e2e::RecordedClick click;
        click.button = id;
        // The field texts are captured before the click, so the record holds what the window held
        // when its call was made.
        click.texts = e2e::TestWindowArgs(m_window, id);
        e2e::ClickOutcome outcome = e2e::Click(m_app, id, kCardPin);
        click.info = outcome.info;
        m_clicks.push_back(click);
        EXPECT_TRUE(outcome.finished) << outcome.error;
        // Any prompt in `Answer` mode means the card did not take the PIN from its environment.
        if (GetParam().mode == PinMode::Answer) {
            EXPECT_EQ(outcome.prompts, 0) << "QUORVEX_CARD_PROMPT=answer showed a PIN prompt";
        }
        return outcome;
    }

    std::string Text(int id) const { return e2e::GetText(m_window, id); }
    // The image file appears only once the card has been used. Its presence shows that the card
    // read `QUORVEX_CARD_IMAGE`; its absence shows that no call reached the card.
    bool ImageExists() const { return GetFileAttributesA(m_image.c_str()) != INVALID_FILE_ATTRIBUTES; }

    e2e::QuorvexProcess m_app;
    HWND m_window = nullptr;
    std::string m_dir;
    std::string m_image;
    std::vector<e2e::RecordedClick> m_clicks;
};

TEST_P(CardSession, HashIsSm3OfThePlaintext) {
    ASSERT_EQ(Text(IDC_PLAINTEXT), kPlaintext);
    e2e::ClickOutcome hash = ClickDone(IDC_BTN_HASH);
    EXPECT_EQ(hash.info, LineA(0, kSm3Plaintext));
    EXPECT_EQ(Text(IDC_CIPHERTEXT), kSm3Plaintext);
    EXPECT_TRUE(ImageExists()) << "the card did not use QUORVEX_CARD_IMAGE " << m_image;

    e2e::SetText(m_window, IDC_PLAINTEXT, "abc");
    hash = ClickDone(IDC_BTN_HASH);
    EXPECT_EQ(hash.info, LineA(0, kSm3Abc));
    EXPECT_EQ(Text(IDC_CIPHERTEXT), kSm3Abc);
}

TEST_P(CardSession, SignThenVerifyAndAChangedPlaintextFails) {
    const e2e::ClickOutcome sign = ClickDone(IDC_BTN_SIGN);
    const std::string signature = Text(IDC_CIPHERTEXT);
    // The sign result line has a full-width comma after the code, unlike `LineA`, so its expected
    // text is spelled out.
    ASSERT_TRUE(StartsWith(sign.info, "返回值:[0]，提示信息:[")) << sign.info;
    EXPECT_EQ(sign.info, "返回值:[0]，提示信息:[" + signature + "]\r\n");
    EXPECT_FALSE(signature.empty());
    // Prompt counts and the screenshot apply only to `Window` mode; `Answer` mode already requires
    // zero prompts.
    if (GetParam().mode == PinMode::Window) {
        EXPECT_EQ(sign.prompts, 1) << "signing on a fresh card asks for the PIN once";
        std::string error;
        EXPECT_TRUE(e2e::SaveWindowPng(m_window, g_screenshotPath, error)) << error;
    }

    e2e::ClickOutcome verify = ClickDone(IDC_BTN_VERIFY);
    EXPECT_TRUE(StartsWith(verify.info, "返回值:[0],提示信息:[")) << verify.info;
    EXPECT_EQ(Text(IDC_CIPHERTEXT), signature) << "verify wrote into field 1007";

    // The last character is changed from the signed plaintext, so the existing signature must no
    // longer verify.
    e2e::SetText(m_window, IDC_PLAINTEXT, "0123456789ABCDEG");
    verify = ClickDone(IDC_BTN_VERIFY);
    EXPECT_FALSE(StartsWith(verify.info, "返回值:[0],")) << verify.info;
    EXPECT_TRUE(StartsWith(verify.info, "返回值:[")) << verify.info;
    EXPECT_EQ(Text(IDC_CIPHERTEXT), signature);
}

TEST_P(CardSession, GetCertificateEncryptDecryptGivesThePlaintextBack) {
    e2e::SetText(m_window, IDC_ENCCERT, "");
    const std::string signCert = Text(IDC_SIGNCERT);
    // Index 0 of the list is type 11. Its certificate lands in the encryption certificate field,
    // and the signature certificate field must not change.
    e2e::SelectItem(m_window, IDC_CERTTYPE, 0);  // 11
    const e2e::ClickOutcome getCert = ClickDone(IDC_BTN_GETCERT);
    const std::string cert = Text(IDC_ENCCERT);
    ASSERT_EQ(getCert.info, LineA(0, cert));
    EXPECT_FALSE(cert.empty());
    EXPECT_EQ(Text(IDC_SIGNCERT), signCert);

    const e2e::ClickOutcome encrypt = ClickDone(IDC_BTN_ENCRYPT);
    const std::string ciphertext = Text(IDC_CIPHERTEXT);
    ASSERT_EQ(encrypt.info, LineA(0, ciphertext));
    EXPECT_NE(ciphertext, kPlaintext);

    // Decrypt shows the recovered plaintext only in the result line and leaves both the ciphertext
    // and plaintext fields as they were.
    e2e::SelectItem(m_window, IDC_DECTYPE, 0);  // 11
    const e2e::ClickOutcome decrypt = ClickDone(IDC_BTN_DECRYPT);
    EXPECT_EQ(decrypt.info, LineA(0, kPlaintext));
    if (GetParam().mode == PinMode::Window) {
        EXPECT_EQ(decrypt.prompts, 1) << "decrypting on a fresh card asks for the PIN once";
    }
    EXPECT_EQ(Text(IDC_CIPHERTEXT), ciphertext) << "decrypt wrote into field 1007";
    EXPECT_EQ(Text(IDC_PLAINTEXT), kPlaintext);
}

TEST_P(CardSession, OverlongPlaintextIsRefusedForSign) {
    e2e::SetText(m_window, IDC_CIPHERTEXT, "kept");
    // 9000 characters is more than the 8191 that the refusal must name, along with field 1006. No
    // prompt and no image file show that the program refused the text before opening the card.
    e2e::SetText(m_window, IDC_PLAINTEXT, std::string(9000, 'A'));
    const e2e::ClickOutcome sign = ClickDone(IDC_BTN_SIGN);
    EXPECT_TRUE(StartsWith(sign.info, "返回值:[-1]，提示信息:[")) << sign.info;
    EXPECT_NE(sign.info.find("1006"), std::string::npos) << sign.info;
    EXPECT_NE(sign.info.find("8191"), std::string::npos) << sign.info;
    EXPECT_EQ(sign.prompts, 0) << "a refused read reached the card";
    EXPECT_FALSE(ImageExists()) << "a refused read reached the card";
    EXPECT_EQ(Text(IDC_CIPHERTEXT), "kept");
    EXPECT_EQ(Text(IDC_PLAINTEXT).size(), 9000u);
}

// `ValuesIn` runs every `TEST_P` once for each row of `kModes`.
INSTANTIATE_TEST_SUITE_P(PinModes, CardSession, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeRow>& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // `InitGoogleTest` has already removed gtest's own flags from `argv`, so the two paths are
    // `argv[1]` and `argv[2]` wherever the flags were given.
    if (argc < 3) {
        fprintf(stderr, "usage: %s <Quorvex.exe> <screenshot.png> [gtest flags]\n", argv[0]);
        return 2;
    }
    g_exePath = argv[1];
    g_screenshotPath = argv[2];
    return RUN_ALL_TESTS();
}

/*
 * Checks a JSON-lines trace written by the spy against the clicks a test made on the window. The
 * button table maps each button to the entry point it calls and to the fields whose texts become
 * that call's arguments; TestWindowArgs reads those texts at click time. CheckSpyTrace reads the
 * trace, rejects secrets that appear in clear, and keeps only the lines of one process. It
 * requires a header line, sorts the calls by `seq`, and pairs them in order with the clicks whose
 * result code is not -1. The trace's UTF-8 texts are converted to code page 936 before being
 * compared with window texts.
 */
#include "SpyTrace.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>

#include "RemoteWindow.h"
#include "resource.h"

namespace e2e {
namespace {

using Json = nlohmann::json;

// A field id of 0 stands for a code argument. It becomes "" in RecordedClick::texts, so the
// positions of texts still line up with the positions of the trace's args.
struct ButtonCall {
    int button;
    const char* entry;
    std::vector<int> fields;  // the fields whose texts are the call's arguments, 0 for a code
};

const std::vector<ButtonCall>& Buttons() {
    // Buttons with an empty field list have no texts read, so CheckSpyTrace compares only their
    // entry, code and message.
    static const std::vector<ButtonCall> kButtons = {
        {IDC_BTN_GETCERT, "PKI_GetCert", {0}},
        {IDC_BTN_HASH, "PKI_HashData", {IDC_PLAINTEXT}},
        {IDC_BTN_SIGN, "PKI_SignData", {0, IDC_PLAINTEXT}},
        {IDC_BTN_VERIFY, "PKI_VerifySign", {IDC_SIGNCERT, IDC_PLAINTEXT, IDC_CIPHERTEXT}},
        {IDC_BTN_ENCRYPT, "PKI_DataEncryption", {IDC_ENCCERT, IDC_PLAINTEXT}},
        {IDC_BTN_DECRYPT, "PKI_DataDecryption", {0, IDC_CIPHERTEXT}},
        // The personalization window: its arguments are PINs, keys and bounded reads.
        {IDC_CI_BTN_GETPUBKEY, "PKI_GetPublicKey", {}},
        {IDC_CI_BTN_PERSONALIZE, "PKI_CardPersonInit", {}},
        {IDC_CI_BTN_VERIFYPIN, "PKI_VerifyPIN", {}},
        {IDC_CI_BTN_CHANGEPIN, "PKI_ChangePIN", {}},
        {IDC_CI_BTN_RESETPIN, "PKI_ReloadPIN", {}},
        {IDC_CI_BTN_STEP1, "iWriteCA_HSM_Step1", {}},
        {IDC_CI_BTN_STEP2, "iWriteCA_HSM_Step2", {}},
    };
    return kButtons;
}

// Linear search; an unknown id gives nullptr, which makes TestWindowArgs return no texts and
// CheckSpyTrace report no result line.
const ButtonCall* FindButton(int id) {
    for (const ButtonCall& b : Buttons())
        if (b.button == id) return &b;
    return nullptr;
}

std::string Utf8ToGbk(const std::string& s) {
    if (s.empty()) return s;
    // The first call only measures the output and the second converts; the same two passes are
    // repeated for UTF-16 to code page 936.
    int wide = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], wide);
    int n = WideCharToMultiByte(936, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(936, 0, w.data(), wide, &out[0], n, nullptr, nullptr);
    return out;
}

// The code and message of a result line "…:[CODE]…:[MESSAGE]" (either window's format).
bool ParseInfo(const std::string& info, int* code, std::string* message) {
    // Takes the first bracket pair as the code and everything from the next '[' up to the last ']'
    // as the message. For example, "R:[12]M:[done]" gives a=2, b=5, c=8, d=13, so the code is "12"
    // and the message is "done".
    const size_t a = info.find('[');
    const size_t b = a == std::string::npos ? a : info.find(']', a);
    const size_t c = b == std::string::npos ? b : info.find('[', b);
    const size_t d = info.rfind(']');
    if (c == std::string::npos || d == std::string::npos || d < c) return false;
    *code = std::atoi(info.substr(a + 1, b - a - 1).c_str());
    *message = info.substr(c + 1, d - c - 1);
    return true;
}

}  // namespace

std::string SpyTracePath() {
    char path[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableA("QVX_E2E_SPY_TRACE", path, sizeof path);
    // GetEnvironmentVariableA returns 0 when the variable is unset and the needed size when the
    // buffer is too small; both cases give "".
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

std::vector<std::string> TestWindowArgs(HWND window, int button) {
    std::vector<std::string> texts;
    const ButtonCall* b = FindButton(button);
    if (!b) return texts;
    for (int field : b->fields) texts.push_back(field ? GetText(window, field) : std::string());
    return texts;
}

// The trace is parsed line by line, and each line must be valid JSON.
std::string CheckSpyTrace(DWORD pid, const std::vector<RecordedClick>& clicks, const std::vector<std::string>& secrets) {
    std::ifstream f(SpyTracePath(), std::ios::binary);
    if (!f) return "no trace at " + SpyTracePath();
    std::stringstream all;
    all << f.rdbuf();
    const std::string text = all.str();
    // A secret counts as leaked when it appears as a whole JSON string or as the end of one.
    for (const std::string& s : secrets)
        if (text.find("\"" + s + "\"") != std::string::npos || text.find(s + "\"") != std::string::npos)
            return "a secret (" + std::to_string(s.size()) + " bytes) is in the trace in clear";
    bool header = false;
    std::vector<Json> calls;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Parses without exceptions; a malformed line yields a discarded value and stops the
        // check.
        Json j = Json::parse(line, nullptr, false);
        if (j.is_discarded()) return "a line that is not JSON: " + line.substr(0, 80);
        // Lines of other processes, or lines without a pid (read as 0), are skipped.
        if (j.value("pid", 0UL) != pid) continue;
        // A header line is recognised by its "trace" member. It must report that the real library
        // was loaded and that secrets are masked.
        if (j.contains("trace")) {
            header = true;
            if (!j["real"].value("loaded", false)) return "the spy did not load the real library: " + j["real"].dump();
            if (j.value("secrets", "") != "masked") return "secrets are not masked";
        } else {
            calls.push_back(j);
        }
    }
    // The spy opens its trace on the first call: a process whose clicks reached no driver has none.
    bool anyCall = false;
    for (const RecordedClick& click : clicks) {
        int code = 0;
        std::string message;
        // A result line with a code other than -1 shows that the driver was reached, so a header
        // is then required.
        anyCall |= ParseInfo(click.info, &code, &message) && code != -1;
    }
    if (!header && (anyCall || !calls.empty())) return "no header line for process " + std::to_string(pid);
    // The lines in the order the calls started (one thread: the order they were written).
    std::sort(calls.begin(), calls.end(), [](const Json& a, const Json& b) { return a["seq"] < b["seq"]; });
    // Index of the next unmatched call; each click with a code other than -1 consumes exactly one
    // call, in order.
    size_t next = 0;
    for (const RecordedClick& click : clicks) {
        int code = 0;
        std::string message;
        const ButtonCall* b = FindButton(click.button);
        if (!b || !ParseInfo(click.info, &code, &message)) return "click " + std::to_string(click.button) + ": no result line";
        // A text the window refused before any call (result code -1 of its own) is no call.
        if (code == -1) continue;
        if (next >= calls.size()) return std::string("no call recorded for the click on ") + b->entry;
        const Json& c = calls[next++];
        const std::string where = "call " + std::to_string(next) + " (" + b->entry + "): ";
        if (c["entry"] != b->entry) return where + "recorded as " + c["entry"].get<std::string>();
        // The recorded code must equal the number parsed from the window's result line.
        if (c["code"] != code) return where + "code " + c["code"].dump() + ", the window shows " + std::to_string(code);
        // A call without a "message" member fails here, as does one whose message, converted to
        // code page 936, differs from the window's.
        if (!c.contains("message") || Utf8ToGbk(c["message"].get<std::string>()) != message)
            return where + "the message differs from the window's: " + c.value("message", std::string("(base64)"));
        // Compares only up to the shorter of the two lists and skips code arguments;
        // personalization buttons have no texts, so nothing is compared for them.
        for (size_t i = 0; i < click.texts.size() && i < c["args"].size(); ++i) {
            const Json& a = c["args"][i];
            if (a.contains("code")) continue;
            if (!a.contains("text") || Utf8ToGbk(a["text"].get<std::string>()) != click.texts[i])
                return where + "argument " + a.value("name", std::string()) + " is not the window's text";
        }
        for (const Json& a : c["args"]) {
            // A secret argument must have exactly three members and neither text form.
            if (a.value("secret", false) && (a.contains("text") || a.contains("text_base64") || a.size() != 3))
                return where + "secret argument " + a.value("name", std::string()) + " recorded with more than its length";
        }
    }
    // Leftover calls mean the driver was called more often than the clicks account for.
    if (next != calls.size())
        return std::to_string(calls.size() - next) + " call(s) recorded that no click made, the first " +
               calls[next]["entry"].get<std::string>();
    // An empty string means every check passed.
    return "";
}

}  // namespace e2e

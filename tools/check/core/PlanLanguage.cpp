/*
 * Implements the plan language's two tables: check kinds, each pairing a parameter rule with a
 * judge that returns "" or a reason for failure, and argument forms, each pairing a value rule
 * with a resolver that makes the text to send or a reason to skip. Judges and resolvers reach
 * earlier cases through CaseOutputs, whose lookups give "" for a case that left nothing. They
 * parse certificates through a shared CertCache, so each base64 text is read once per cache. The
 * Find functions walk the static tables and return pointers into them, which stay valid because
 * each table is built once. WrongValue makes a same-shaped wrong PIN.
 */
#include "PlanLanguage.h"

#include "Plan.h"
#include "Regex.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qvxcheck {
namespace {

// The cast to unsigned char keeps std::toupper defined for bytes above 0x7F. Upper-casing lets hex
// results compare without regard to case.
std::string Upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// ---- the judges of the checks ------------------------------------------------------------

std::string JudgeCertificate(const CheckInput& in) {
    // An unparsed certificate fails at once; usage is checked before validity.
    CertFacts f = ReadCertificate(in.text);
    if (!f.parsed) return "the result is no certificate: " + f.problem;
    std::string usage = CheckKeyUsage(f, in.check.param);
    // Keeps the usage text after its first space, so the message reads "the certificate's ...".
    // With no space, npos + 1 wraps to 0 and the whole text is kept.
    if (!usage.empty()) return "the certificate's " + usage.substr(usage.find(' ') + 1);
    std::string validity = CheckValidity(f, in.now);
    // An expired or not-yet-valid certificate only warns and does not fail the check. Each
    // distinct warning is added once, however many rounds repeat it.
    if (!validity.empty()) {
        std::string w = "the certificate is " + validity;
        if (std::find(in.warnings->begin(), in.warnings->end(), w) == in.warnings->end()) in.warnings->push_back(w);
    }
    return "";
}

std::string JudgeBase64(const CheckInput& in) { return IsBase64(in.text) ? "" : "the result is not one line of base64"; }

std::string JudgeHex(const CheckInput& in) {
    // Cannot throw or overflow here, since CheckParamProblem accepted only one to six decimal
    // digits.
    size_t n = std::stoul(in.check.param);
    if (IsHex(in.text, n)) return "";
    return "the result is not " + std::to_string(n) + " hexadecimal digits (got " + std::to_string(in.text.size()) +
           " bytes)";
}

std::string JudgeRegex(const CheckInput& in) {
    RegexOutcome m = RegexFind(in.check.param, in.text);
    // A result too long for the regex reader gets its own message, not a plain mismatch.
    if (m == RegexOutcome::kTooLong)
        return "the result (" + std::to_string(in.text.size()) + " bytes) is longer than a regex check reads (" +
               std::to_string(kRegexMaxText) + " bytes)";
    return m == RegexOutcome::kMatch ? "" : "the result does not match /" + in.check.param + "/";
}

std::string JudgeSm3Of(const CheckInput& in) {
    std::string want = Sm3Hex(in.data);
    // The card's hash may come in either case; it is upper-cased before being compared with ours.
    return Upper(in.text) == want ? "" : "the hash is not SM3 of the data (ours: " + want + ")";
}

std::string JudgeSm2VerifiesWith(const CheckInput& in) {
    const std::string& ref = in.check.param;
    // A referred case that left no result gives "", which parses as no certificate and so fails
    // with the message below.
    const CertFacts& f = in.certs.Get(in.outputs.Result(ref));
    if (!f.parsed) return "no certificate from " + ref + " to verify with";
    if (!VerifySignature(f.publicKeyHex, in.data, in.text))
        return "the signature does not verify under the certificate of " + ref + " (our SM2, default user ID)";
    // Once per case is enough to show that the signature is bound to its plaintext.
    if (in.firstRound) {
        // Flips the low bit of the last byte, so "abc" becomes "abb". Empty data is replaced by
        // "x", which becomes "y". If the signature still verifies, it is not bound to the data.
        std::string changed = in.data.empty() ? "x" : in.data;
        changed.back() = static_cast<char>(changed.back() ^ 1);
        if (VerifySignature(f.publicKeyHex, changed, in.text)) return "the signature verifies a changed plaintext too";
    }
    return "";
}

std::string JudgeCiphertext(const CheckInput& in) { return CheckCiphertextShape(in.text); }
std::string JudgeSignature(const CheckInput& in) { return CheckSignatureShape(in.text); }

std::string JudgeEquals(const CheckInput& in) {
    return in.text == in.check.param ? "" : "the result is not \"" + in.check.param + "\"";
}

std::string JudgeEqualsSample(const CheckInput& in) {
    auto it = in.plan.samples.find(in.check.param);
    // A sample name the plan lacks fails the same way as a mismatch.
    return it != in.plan.samples.end() && in.text == it->second ? "" : "the result is not the sample " + in.check.param;
}

std::string JudgeEqualsDataOf(const CheckInput& in) {
    auto it = in.outputs.data.find(in.check.param);
    if (it != in.outputs.data.end() && in.text == it->second) return "";
    // The expected size is shown as 0 when the referred case left no data.
    return "the result is not the data of " + in.check.param + " (" + std::to_string(in.text.size()) +
           " bytes, expected " + std::to_string(it == in.outputs.data.end() ? 0 : it->second.size()) + ")";
}

std::string JudgeEqualsResultOf(const CheckInput& in) {
    auto it = in.outputs.results.find(in.check.param);
    // Both sides are upper-cased, so hex results from two calls match in either case.
    if (it != in.outputs.results.end() && Upper(in.text) == Upper(it->second)) return "";
    return "the result is not the result of " + in.check.param;
}

std::string JudgePublicKeyOf(const CheckInput& in) {
    const CertFacts& f = in.certs.Get(in.outputs.Result(in.check.param));
    if (!f.parsed) return "no certificate from " + in.check.param + " to compare with";
    // Only the result is upper-cased before it is compared with the key taken from the
    // certificate.
    if (Upper(in.text) != f.publicKeyHex) return "the public key is not the key of the certificate of " + in.check.param;
    return "";
}

// ---- the resolvers of the argument forms --------------------------------------------------

// `n` bytes of double-byte text whose last byte is the lead byte of a character cut in two.
std::string GbkCut(size_t n) {
    // Worked sizes: n=4 gives "a", one two-byte character and a lone lead byte. n=3 gives one
    // character and the lead byte. n=1 gives only the lead byte. The 'a' pads an even n so the
    // pairs fill it exactly.
    if (n == 0) return "";
    std::string s;
    if ((n - 1) % 2) s += 'a';
    while (s.size() + 1 < n) s += "\xD6\xD0";  // a double-byte character
    s += '\xD6';                                // the lead byte of the one cut at the end
    return s;
}

// sample and file: the text was read when the plan was.
bool ResolveLoaded(const ArgSpec& a, const ResolveInput&, std::string* text, std::string*) {
    *text = a.text;
    return true;
}

bool ResolveOutput(const ArgSpec& a, const ResolveInput& in, std::string* text, std::string*) {
    *text = in.outputs.Result(a.ref);
    return true;
}

bool ResolveDataOf(const ArgSpec& a, const ResolveInput& in, std::string* text, std::string*) {
    *text = in.outputs.Data(a.ref);
    return true;
}

bool ResolveChangedDataOf(const ArgSpec& a, const ResolveInput& in, std::string* text, std::string*) {
    *text = in.outputs.Data(a.ref);
    // Empty data becomes "x". Otherwise the last byte becomes 'x', or 'y' if it already was 'x',
    // so the result always differs: "abc" becomes "abx".
    if (text->empty()) *text = "x";
    else text->back() = static_cast<char>(text->back() == 'x' ? 'y' : 'x');
    return true;
}

bool ResolveFill(const ArgSpec& a, const ResolveInput&, std::string* text, std::string*) {
    // Repeats the text and then cuts it to the byte count: "ab" with 5 bytes gives "ababa".
    std::string s;
    while (s.size() < a.bytes) s += a.text;
    s.resize(a.bytes);
    *text = s;
    return true;
}

bool ResolveRandom(const ArgSpec& a, const ResolveInput&, std::string* text, std::string*) {
    *text = RandomPrintable(a.bytes);
    return true;
}

bool ResolveGbkCut(const ArgSpec& a, const ResolveInput&, std::string* text, std::string*) {
    *text = GbkCut(a.bytes);
    return true;
}

bool ResolvePin(const ArgSpec& a, const ResolveInput& in, std::string* text, std::string* skip) {
    // A PIN not given on the command line skips the case rather than failing it.
    auto it = in.pins.find(a.text);
    if (it == in.pins.end()) {
        *skip = "needs --pin " + a.text + "=...";
        return false;
    }
    *text = a.wrong ? WrongValue(it->second) : it->second;
    return true;
}

bool ResolveTamper(const ArgSpec& a, const ResolveInput& in, std::string* text, std::string*) {
    *text = TamperBase64(in.outputs.Result(a.ref));
    return true;
}

bool ResolveTruncate(const ArgSpec& a, const ResolveInput& in, std::string* text, std::string*) {
    *text = TruncateBase64(in.outputs.Result(a.ref), a.bytes, !a.hasBytes);
    return true;
}

bool ResolveEncryptTo(const ArgSpec& a, const ResolveInput& in, std::string* text, std::string* skip) {
    // Both an unparsed certificate and an empty encryption give "", and either one skips the case.
    const CertFacts& f = in.certs.Get(in.outputs.Result(a.ref));
    *text = f.parsed ? EncryptTo(f.publicKeyHex, a.text) : "";
    if (!text->empty()) return true;
    *skip = "no SM2 key in the certificate of " + a.ref + " to encrypt to";
    return false;
}

bool ResolveEncryptFresh(const ArgSpec& a, const ResolveInput&, std::string* text, std::string*) {
    *text = EncryptTo(FreshPublicKey(), a.text);
    return true;
}

bool ResolveOwnSignature(const ArgSpec& a, const ResolveInput& in, std::string* text, std::string* skip) {
    const CertFacts& f = in.certs.Get(in.outputs.Result(a.ref));
    std::string key;
    // Looks for the plan's own private key whose public key is the certificate's. If several
    // match, the last one in map order is used.
    for (const auto& k : in.plan.ownKeys)
        if (f.parsed && PublicOf(k.second) == f.publicKeyHex) key = k.second;
    if (key.empty()) {
        *skip = "not applicable to this card: the certificate of " + a.ref + " is not one of ours";
        return false;
    }
    *text = SignWith(key, a.text);
    // The tampered signature is made from a valid one, so it differs from a good signature in just
    // the way TamperBase64 applies.
    if (a.tampered) *text = TamperBase64(*text);
    return true;
}

}  // namespace

const CertFacts& CertCache::Get(const std::string& b64) {
    auto it = certs_.find(b64);
    // Failed parses are cached too. References returned earlier stay valid, because std::map nodes
    // do not move on insertion.
    if (it == certs_.end()) it = certs_.emplace(b64, ReadCertificate(b64)).first;
    return it->second;
}

std::string CaseOutputs::Result(const std::string& name) const {
    auto it = results.find(name);
    return it == results.end() ? std::string() : it->second;
}

std::string CaseOutputs::Data(const std::string& name) const {
    auto it = data.find(name);
    return it == data.end() ? std::string() : it->second;
}

const std::vector<CheckKind>& CheckKinds() {
    using P = CheckParam;
    // A static local is built once, on first use. Its rows give the kind's name, its parameter
    // rule, whether it needs a data argument, and its judge.
    static const std::vector<CheckKind> kinds = {
        // name                 parameter     data   judge
        {"certificate",         P::kUsage,    false, JudgeCertificate},
        {"base64",              P::kIgnored,  false, JudgeBase64},
        {"hex",                 P::kDigits,   false, JudgeHex},
        {"regex",               P::kRegex,    false, JudgeRegex},
        {"sm3-of",              P::kIgnored,  true,  JudgeSm3Of},
        {"sm2-verifies-with",   P::kCase,     true,  JudgeSm2VerifiesWith},
        {"ciphertext",          P::kIgnored,  false, JudgeCiphertext},
        {"signature",           P::kIgnored,  false, JudgeSignature},
        {"equals",              P::kText,     false, JudgeEquals},
        {"equals-data-of",      P::kCase,     false, JudgeEqualsDataOf},
        {"public-key-of",       P::kCase,     false, JudgePublicKeyOf},
        {"equals-sample",       P::kSample,   false, JudgeEqualsSample},
        {"equals-result-of",    P::kCase,     false, JudgeEqualsResultOf},
    };
    return kinds;
}

const CheckKind* FindCheckKind(const std::string& name) {
    for (const CheckKind& k : CheckKinds())
        if (name == k.name) return &k;
    return nullptr;
}

std::string CheckParamProblem(const CheckKind& kind, const std::string& param, const Plan& plan) {
    const std::string name = kind.name;
    switch (kind.param) {
    case CheckParam::kIgnored:
    case CheckParam::kText:
        return "";
    case CheckParam::kUsage:
        // An empty parameter demands no particular key usage.
        return param.empty() || param == "sign" || param == "encrypt" ? "" : "\"" + name + "\" takes sign or encrypt";
    case CheckParam::kDigits: {
        bool digits = !param.empty() && param.find_first_not_of("0123456789") == std::string::npos;
        // The six-digit cap keeps the later std::stoul in JudgeHex in range.
        return digits && param.size() <= 6 ? "" : "\"" + name + "\" needs a digit count, as in \"" + name + ":64\"";
    }
    case CheckParam::kRegex:
    {
        std::string problem = RegexProblem(param);
        return problem.empty() ? "" : "the regular expression \"" + param + "\": " + problem;
    }
    case CheckParam::kSample:
        return plan.samples.count(param) ? "" : "unknown sample \"" + param + "\"";
    case CheckParam::kCase:
        // Only checks here that a case name is given.
        return !param.empty() ? "" : "\"" + name + "\" needs a case name, as in \"" + name + ":cert.sign\"";
    }
    return "";
}

const std::vector<ArgForm>& ArgForms() {
    using V = ArgValue;
    using N = ArgNeeds;
    static const std::vector<ArgForm> forms = {
        // name                    value           needs        secret resolver
        {"sample",                 V::kSample,     N::kNothing, false, ResolveLoaded},
        {"file",                   V::kFile,       N::kNothing, false, ResolveLoaded},
        {"output",                 V::kCase,       N::kNothing, false, ResolveOutput},
        {"data-of",                V::kCase,       N::kNothing, false, ResolveDataOf},
        {"changed-data-of",        V::kCase,       N::kNothing, false, ResolveChangedDataOf},
        {"fill",                   V::kText,       N::kBytes,   false, ResolveFill},
        {"random",                 V::kByteCount,  N::kNothing, false, ResolveRandom},
        {"gbk-cut",                V::kByteCount,  N::kNothing, false, ResolveGbkCut},
        {"pin",                    V::kText,       N::kNothing, true,  ResolvePin},
        {"tamper",                 V::kCase,       N::kNothing, false, ResolveTamper},
        {"truncate",               V::kCase,       N::kNothing, false, ResolveTruncate},
        {"encrypt-to",             V::kCase,       N::kText,    false, ResolveEncryptTo},
        {"encrypt-to-fresh-key",   V::kText,       N::kNothing, false, ResolveEncryptFresh},
        {"own-signature",          V::kCase,       N::kText,    false, ResolveOwnSignature},
    };
    return forms;
}

const ArgForm* FindArgForm(const std::string& name) {
    for (const ArgForm& f : ArgForms())
        if (name == f.name) return &f;
    return nullptr;
}

int DataArgIndex(const EntryPoint& e) {
    // The bound i + 1 < argCount means the last argument is never taken as the data argument.
    for (int i = 0; i + 1 < e.argCount; ++i)
        if (std::string(e.argNames[i]) == "data") return i;
    return -1;
}

std::string WrongValue(const std::string& secret) {
    // An empty secret is replaced by "0000", which becomes "1111".
    std::string s = secret.empty() ? "0000" : secret;
    // Each character moves on within its class, so hex digits stay hex digits.
    static const char* const kClasses[] = {"0123456789", "ABCDEF", "GHIJKLMNOPQRSTUVWXYZ", "abcdef",
                                           "ghijklmnopqrstuvwxyz"};
    for (char& ch : s) {
        bool moved = false;
        for (const char* cls : kClasses) {
            const char* at = std::strchr(cls, ch);
            // std::strchr also finds a NUL within the class string's terminator, so testing ch
            // keeps a NUL byte out of the classes.
            if (ch && at) {
                // Moves to the next character of the class and wraps at its end: '9' becomes '0',
                // 'F' becomes 'A', 'Z' becomes 'G'. So "12AF" becomes "23BA".
                ch = at[1] ? at[1] : cls[0];
                moved = true;
                break;
            }
        }
        // Characters outside all classes become 'x'. Since 'x' itself is in a class, every
        // position ends up changed.
        if (!moved) ch = ch == 'x' ? 'y' : 'x';
    }
    return s;
}

}  // namespace qvxcheck

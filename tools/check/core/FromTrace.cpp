/*
 * Turns a qvx-spy JSON-lines trace into a TOML replay plan, plus a data file for each text that is
 * not ASCII. PlanFromTrace reads header lines into sessions and call lines into Calls, then sorts
 * the calls by session and seq. A first pass finds encryptions that a later decryption in the same
 * session already consumed. A second pass writes one [[case]] per kept call: an argument equal to
 * an earlier result becomes an `output` link, and checks are chosen by entry point. FromTraceMain
 * reads the trace, derives a data folder from the plan's name, and writes the data files before
 * the plan.
 */
#include "FromTrace.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "EntryPoints.h"
#include "Gbk.h"
#include "codec/Base64.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace qvxcheck {
namespace {

using Json = nlohmann::json;

// A TOML basic string of ASCII text.
std::string Quote(const std::string& s) {
    std::string q = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': q += "\\\""; break;
        case '\\': q += "\\\\"; break;
        case '\n': q += "\\n"; break;
        case '\r': q += "\\r"; break;
        case '\t': q += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04X", c);
                q += b;
            } else {
                q += static_cast<char>(c);
            }
        }
    }
    return q + "\"";
}

bool IsAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The PIN name (`--pin NAME=...`) that stands for a masked secret argument, by the argument's
// role in the entry-point table: the names the built-in plan uses for the same roles.
std::string PinRole(SSCardArgRole role) {
    // Any role not listed here falls back to the name "secret".
    switch (role) {
    case SSCARD_ROLE_PIN: return "user";
    case SSCARD_ROLE_ADMIN_PIN: return "admin";
    case SSCARD_ROLE_MASTER_KEY: return "master-key";
    case SSCARD_ROLE_ENC_KEY: return "envelope";
    default: return "secret";
    }
}

struct Arg {
    enum class Kind { kCode, kText, kNull, kSecret } kind = Kind::kText;
    std::string name;
    int32_t code = 0;
    std::string bytes;  // GBK, as the application passed it
    bool cut = false;   // recorded without its NUL (at the read limit)
};

struct Call {
    size_t session = 0;
    uint64_t seq = 0;
    unsigned long pid = 0, tid = 0;
    int64_t durationUs = 0;
    std::string entry;
    int index = -1;
    std::vector<Arg> args;
    int32_t code = 0;
    bool bySpy = false;
    std::string message;  // GBK
    int line = 0;
};

struct Session {
    unsigned long pid = 0;
    std::string executable, realPath, sha256, start, spyVersion;
};

// Tries `key` first (UTF-8 converted back to GBK), then `key_base64` (raw bytes). When neither is
// present, the result is empty bytes and success only if `key_bytes` is absent or 0; otherwise the
// error "no 'key'".
bool TextField(const Json& o, const std::string& key, std::string* bytes, std::string* error) {
    if (o.contains(key) && o[key].is_string()) {
        // The replay needs the bytes the application passed; the trace holds them as UTF-8 made from GBK.
        if (!gbk::FromUtf8(o[key].get<std::string>(), bytes)) {
            *error = "'" + key + "' is not text that code page 936 can hold";
            return false;
        }
        return true;
    }
    if (o.contains(key + "_base64") && o[key + "_base64"].is_string()) {
        vcard::Bytes raw;
        if (!vcard::Base64Decode(o[key + "_base64"].get<std::string>(), &raw)) {
            *error = "'" + key + "_base64' is not base64";
            return false;
        }
        bytes->assign(raw.begin(), raw.end());
        return true;
    }
    bytes->clear();
    // The comma expression sets the error and then yields false.
    return !o.contains(key + "_bytes") || o[key + "_bytes"] == 0 ? true : (*error = "no '" + key + "'", false);
}

// Fails unless seq, entry, args and code are all present and the entry name is one of the table's.
// The JSON args must number argCount - 1, because the message buffer is not recorded.
bool ParseCall(const Json& j, Call* c, std::string* error) {
    if (!j.is_object() || !j.contains("seq") || !j.contains("entry") || !j.contains("args") || !j.contains("code")) {
        *error = "not a call (seq, entry, args, code)";
        return false;
    }
    c->seq = j["seq"].get<uint64_t>();
    c->pid = j.value("pid", 0UL);
    c->tid = j.value("tid", 0UL);
    c->durationUs = j.value("duration_us", int64_t{0});
    c->entry = j["entry"].get<std::string>();
    c->index = FindEntry(c->entry);
    if (c->index < 0) {
        *error = "unknown entry point \"" + c->entry + "\"";
        return false;
    }
    c->code = j["code"].get<int32_t>();
    c->bySpy = j.value("by_spy", false);
    if (!TextField(j, "message", &c->message, error)) return false;
    const EntryPoint& e = Entry(c->index);
    // For example, an entry with argCount 4 needs exactly 3 recorded arguments.
    if (!j["args"].is_array() || static_cast<int>(j["args"].size()) != e.argCount - 1) {
        *error = c->entry + " takes " + std::to_string(e.argCount - 1) + " arguments";
        return false;
    }
    for (const Json& a : j["args"]) {
        Arg arg;
        arg.name = a.value("name", std::string());
        // Classification order: a code wins, then null. A secret counts as masked only when no
        // text was recorded with it; otherwise it is read as text.
        if (a.contains("code")) {
            arg.kind = Arg::Kind::kCode;
            arg.code = a["code"].get<int32_t>();
        } else if (a.value("null", false)) {
            arg.kind = Arg::Kind::kNull;
        } else if (a.value("secret", false) && !a.contains("text") && !a.contains("text_base64")) {
            arg.kind = Arg::Kind::kSecret;
        } else {
            if (!TextField(a, "text", &arg.bytes, error)) return false;
            arg.cut = a.value("unterminated", false);
        }
        c->args.push_back(arg);
    }
    return true;
}

// Whether the call's result is a value a later call may pass on (not a status text): the
// entry-point table's column of what a successful call leaves in the message.
bool GivesValue(const Call& c) { return kSSCardEntries[c.index].gives != SSCARD_GIVES_NOTICE; }

// The call's argument of this role in the entry-point table; null if its entry point has none.
const Arg* ArgOf(const Call& c, SSCardArgRole role) {
    // The index can be used on c.args directly because ParseCall already matched the argument
    // count to the table.
    const int i = ArgOfRole(Entry(c.index), role);
    return i < 0 ? nullptr : &c.args[static_cast<size_t>(i)];
}

// The certificate type code of a call that has one (GetCert, SignData).
int32_t CertType(const Call& c) { return ArgOf(c, SSCARD_ROLE_CERT_TYPE)->code; }

class Writer {
public:
    Writer(const FromTraceOptions& o, TracePlan* out) : o_(o), out_(out) {}

    // A text argument or check value as TOML: inline when ASCII, else a file of its own.
    std::string TextArg(const std::string& caseName, const std::string& what, const std::string& bytes) {
        if (IsAscii(bytes)) return Quote(bytes);
        return "{ file = " + Quote(File(caseName, what, bytes)) + " }";
    }
    std::string File(const std::string& caseName, const std::string& what, const std::string& bytes) {
        // For case "X.5" and what "result", the path is "<dataFolder>/X.5.result.txt". The bytes
        // are stored with "\r\n" appended.
        const std::string path = (o_.dataFolder.empty() ? "" : o_.dataFolder + "/") + caseName + "." + what + ".txt";
        // The plan drops one line end at the end of a file: this one, whatever the text ends with.
        out_->files.emplace_back(path, bytes + "\r\n");
        return path;
    }

private:
    const FromTraceOptions& o_;
    TracePlan* out_;
};

}  // namespace

bool PlanFromTrace(const std::string& trace, const std::string& traceName, const FromTraceOptions& options,
                   TracePlan* out, std::string* error) {
    *out = TracePlan();
    std::vector<Session> sessions;
    std::vector<Call> calls;
    std::istringstream in(trace);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // Accepts traces with CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // Parsing does not throw; a bad line comes back as a discarded value.
        Json j = Json::parse(line, nullptr, false);
        if (j.is_discarded()) {
            // Lines are written whole; a line cut short can only be the last one of a process
            // that died while writing it.
            out->notes.push_back(traceName + ":" + std::to_string(lineNo) + ": not a whole JSON line, left out");
            continue;
        }
        // Each header line opens a new session, and the calls that follow belong to the latest
        // header.
        if (j.is_object() && j.contains("trace")) {
            if (j["trace"] != "qvx-spy-trace/1") {
                *error = traceName + ":" + std::to_string(lineNo) + ": a trace of another format (" + j["trace"].dump() + ")";
                return false;
            }
            Session s;
            s.pid = j.value("pid", 0UL);
            s.start = j.value("start", std::string());
            if (j.contains("spy")) s.spyVersion = j["spy"].value("version", std::string());
            if (j.contains("process")) s.executable = j["process"].value("path", std::string());
            if (j.contains("real")) {
                s.realPath = j["real"].value("path", std::string());
                s.sha256 = j["real"].value("sha256", std::string());
            }
            sessions.push_back(s);
            continue;
        }
        // A call line before any header is an error, not a note.
        if (sessions.empty()) {
            *error = traceName + ":" + std::to_string(lineNo) + ": no trace header (the first line of a qvx-spy trace)";
            return false;
        }
        Call c;
        std::string why;
        if (!ParseCall(j, &c, &why)) {
            *error = traceName + ":" + std::to_string(lineNo) + ": " + why;
            return false;
        }
        c.session = sessions.size() - 1;
        c.line = lineNo;
        calls.push_back(c);
    }
    // Reached when the trace has only blank lines, only bad lines, or nothing at all.
    if (sessions.empty()) {
        *error = traceName + ": empty, no trace header";
        return false;
    }
    // Lines are written as calls end; the plan keeps the order in which they started, which
    // keeps each thread's own order.
    std::stable_sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) {
        return a.session != b.session ? a.session < b.session : a.seq < b.seq;
    });
    // Counts the distinct tids in each session; out->threads is the largest count over all
    // sessions.
    std::map<size_t, std::set<unsigned long>> threads;
    for (const Call& c : calls) threads[c.session].insert(c.tid);
    size_t maxThreads = 0;
    for (auto& t : threads) maxThreads = std::max(maxThreads, t.second.size());
    out->threads = maxThreads;
    out->processes = sessions.size();
    const bool multi = sessions.size() > 1;

    Writer w(options, out);
    std::ostringstream t;
    // The description uses only the first session's spy version, start time and hash.
    const Session& first = sessions.front();
    t << "# Made by qvx-check from-trace from " << traceName << ".\n"
      << "# Replay: qvx-check --driver NEW.dll --plan THIS.toml [--pin user=env:VAR ...] [--allow-writes --card SERIAL]\n"
      << "[plan]\n"
      << "name = " << Quote("replay of " + traceName) << "\n";
    std::string desc = "recorded by qvx-spy " + first.spyVersion + " on " + first.start + ": " +
                       std::to_string(calls.size()) + " calls of " + std::to_string(sessions.size()) + " process(es)";
    if (!first.sha256.empty()) desc += ", real library sha256 " + first.sha256;
    if (maxThreads > 1)
        desc += "; concurrent: calls from " + std::to_string(maxThreads) +
                " threads, each thread's calls in their order, replayed one after another in the order they started";
    if (multi) desc += "; each process's calls replayed after the one before, on one loaded library";
    std::string descBytes;
    // Falls back to a fixed text when the description cannot be held in code page 936 or is not
    // ASCII once converted.
    t << "description = " << (gbk::FromUtf8(desc, &descBytes) && IsAscii(descBytes) ? Quote(desc) : Quote("recorded by qvx-spy"))
      << "\n";
    if (maxThreads > 1) t << "# concurrent = true (" << maxThreads << " threads)\n";

    std::ostringstream cases;
    std::map<std::string, std::string> samples;  // name -> "@file"
    // Per process: the certificate each type code gave, results by text, data of each case.
    std::map<std::pair<size_t, int32_t>, std::string> certOfType;
    struct Output {
        std::string name;  // the case
        int entry;         // its entry point
    };
    // Keyed by (session, message bytes), so a link only matches a result from the same process.
    std::map<std::pair<size_t, std::string>, Output> caseByOutput;
    std::map<std::string, int32_t> certTypeOfCase;
    std::set<std::string> decryptedCases;  // encryptions whose result a later call decrypted
    std::vector<std::pair<const Call*, std::string>> kept;

    // First pass: names, and which encryptions a later decryption already covers.
    auto nameOf = [&](const Call& c) {
        // Entry "PKI_HashData" with seq 12 gives "PKI_HashData.12"; when there are several
        // sessions, the same call in the second session gives "PKI_HashData.p2.12".
        return c.entry + "." + (multi ? "p" + std::to_string(c.session + 1) + "." : std::string()) + std::to_string(c.seq);
    };
    // Compares every decryption with every earlier successful encryption in its session whose
    // result equals the decryption's ciphertext argument.
    for (const Call& c : calls) {
        if (c.index != SSCARD_ID_PKI_DataDecryption) continue;
        const Arg* ciphertext = ArgOf(c, SSCARD_ROLE_CIPHERTEXT);
        for (const Call& e : calls)
            if (e.session == c.session && e.seq < c.seq && e.index == SSCARD_ID_PKI_DataEncryption && e.code == 0 &&
                e.message == ciphertext->bytes)
                decryptedCases.insert(nameOf(e));
    }

    for (const Call& c : calls) {
        const std::string name = nameOf(c);
        const EntryPoint& e = Entry(c.index);
        // Calls the spy answered itself never reached the library, so they are left out of the
        // replay.
        if (c.bySpy) {
            out->notes.push_back(name + ": answered by the spy itself (code " + std::to_string(c.code) + "), left out");
            continue;
        }
        bool hasNull = false;
        for (const Arg& a : c.args) hasNull |= a.kind == Arg::Kind::kNull;
        if (hasNull) {
            out->notes.push_back(name + ": a null argument, which a plan cannot pass; left out");
            continue;
        }
        std::vector<std::string> args;
        std::string refCert;     // a GetCert case the call's certificate argument came from
        std::string refCipher;   // an encryption case whose result this call decrypts
        std::string refSign;     // a signing case whose result this call verifies
        for (size_t i = 0; i < c.args.size(); ++i) {
            const Arg& a = c.args[i];
            if (a.kind == Arg::Kind::kCode) {
                args.push_back(std::to_string(a.code));
                continue;
            }
            if (a.kind == Arg::Kind::kSecret) {
                // A masked secret becomes a PIN reference named by its role, to be supplied with
                // --pin at replay.
                args.push_back("{ pin = " + Quote(PinRole(e.roles[i])) + " }");
                continue;
            }
            if (a.cut)
                out->notes.push_back(name + ": argument " + a.name +
                                     " had no NUL within its read limit; the replay passes the bytes recorded");
            auto ref = caseByOutput.find({c.session, a.bytes});
            // Only texts of at least 16 bytes are linked; shorter ones are written literally even
            // when they equal an earlier result.
            if (a.bytes.size() >= 16 && ref != caseByOutput.end()) {
                const Output& from = ref->second;
                args.push_back("{ output = " + Quote(from.name) + " }");
                // Remembers which kind of earlier result the argument came from, for the checks
                // chosen below.
                switch (kSSCardEntries[from.entry].gives) {
                case SSCARD_GIVES_CERT: refCert = from.name; break;
                case SSCARD_GIVES_CIPHERTEXT: refCipher = from.name; break;
                case SSCARD_GIVES_SIGNATURE: refSign = from.name; break;
                default: break;
                }
                continue;
            }
            args.push_back(w.TextArg(name, a.name, a.bytes));
        }

        cases << "\n[[case]]\nname = " << Quote(name) << "\nentry = " << Quote(c.entry) << "\nargs = [";
        for (size_t i = 0; i < args.size(); ++i) cases << (i ? ", " : "") << args[i];
        cases << "]\n";
        // A failed call expects its exact code with exactCodes, and otherwise any nonzero code.
        if (c.code != 0) {
            if (options.exactCodes) {
                cases << "expect = " << c.code << "\n";
            } else {
                cases << "expect = \"nonzero\"\n";
            }
        }
        std::vector<std::string> checks;
        // Checks the result inline when it is ASCII on one line; otherwise it stores the result in
        // a file and registers it as sample "out.<case>" = "@<path>".
        auto exactly = [&](const std::string& value) {
            if (IsAscii(value) && value.find('\n') == std::string::npos) {
                checks.push_back(Quote("equals:" + value));
            } else {
                const std::string sample = "out." + name;
                samples[sample] = "@" + w.File(name, "result", value);
                checks.push_back(Quote("equals-sample:" + sample));
            }
        };
        // PKI_GetPublicKey in mode 1 makes and keeps a new key pair: a write like the others.
        const Arg* mode = ArgOf(c, SSCARD_ROLE_KEY_MODE);
        // mode is null for entry points without a key-mode role. Only a code differing from
        // kPublicKeyCurrent counts as generating.
        const bool generates = e.writesOnGenerate && mode && mode->kind == Arg::Kind::kCode && mode->code != kPublicKeyCurrent;
        if (c.code == 0) {
            switch (c.index) {
            case SSCARD_ID_PKI_GetCert:
                exactly(c.message);
                // A later GetCert of the same type in the same session replaces the earlier one,
                // so SignData verifies with the most recent certificate read before it.
                certOfType[{c.session, CertType(c)}] = name;
                certTypeOfCase[name] = CertType(c);
                break;
            case SSCARD_ID_PKI_HashData:
                exactly(c.message);
                break;
            case SSCARD_ID_PKI_DataDecryption:
                // When the ciphertext came from a recorded encryption, the check compares the
                // result with that case's data rather than with the recorded text.
                if (!refCipher.empty()) {
                    checks.push_back(Quote("equals-data-of:" + refCipher));
                } else {
                    exactly(c.message);
                }
                break;
            case SSCARD_ID_PKI_GetPublicKey:
                // Only the current key's result is compared exactly; a generated key would differ
                // on every run.
                if (mode->kind == Arg::Kind::kCode && mode->code == kPublicKeyCurrent) exactly(c.message);
                break;
            case SSCARD_ID_PKI_SignData: {
                auto cert = certOfType.find({c.session, CertType(c)});
                if (cert != certOfType.end()) {
                    checks.push_back(Quote("sm2-verifies-with:" + cert->second));
                } else {
                    out->notes.push_back(name + ": no certificate of type " + std::to_string(CertType(c)) +
                                         " was read before; the signature is checked for its form only");
                }
                break;
            }
            default:
                break;
            }
        }
        if (!checks.empty()) {
            cases << "checks = [";
            for (size_t i = 0; i < checks.size(); ++i) cases << (i ? ", " : "") << checks[i];
            cases << "]\n";
        }
        if (e.writes || generates) cases << "writes = true\n";
        // ChangePIN gets its PINs through the environment, from the user and new-user PIN names.
        if (c.index == SSCARD_ID_PKI_ChangePIN)
            cases << "env = { QUORVEX_CARD_PROMPT = \"answer\", QUORVEX_CARD_PIN = \"{pin:user}\", "
                     "QUORVEX_CARD_NEW_PIN = \"{pin:new-user}\" }\n";
        std::vector<std::string> tags;
        // The tags let --only pick one thread's or one process's calls.
        if (maxThreads > 1) tags.push_back("thread-" + std::to_string(c.tid));
        if (multi) tags.push_back("process-" + std::to_string(sessions[c.session].pid));
        if (!tags.empty()) {
            cases << "tags = [";
            for (size_t i = 0; i < tags.size(); ++i) cases << (i ? ", " : "") << Quote(tags[i]);
            cases << "]\n";
        }
        cases << "description = " << Quote("recorded: code " + std::to_string(c.code) + ", " +
                                           std::to_string(c.durationUs) + " us, thread " + std::to_string(c.tid) +
                                           ", trace line " + std::to_string(c.line))
              << "\n";
        ++out->cases;

        // An encryption no later call decrypted: decrypt it on the card with the key of the
        // certificate it was made for, which must give the recorded plaintext back.
        if (c.index == SSCARD_ID_PKI_DataEncryption && c.code == 0 && !decryptedCases.count(name)) {
            auto type = certTypeOfCase.find(refCert);
            if (type != certTypeOfCase.end()) {
                cases << "\n[[case]]\nname = " << Quote(name + ".decrypts")
                      << "\nentry = " << Quote(Entry(SSCARD_ID_PKI_DataDecryption).name) << "\nargs = ["
                      << type->second << ", { output = " << Quote(name) << " }]\nchecks = [" << Quote("equals-data-of:" + name)
                      << "]\ndescription = \"not recorded: the ciphertext of " << name
                      << " must decrypt on the card to the recorded plaintext\"\n";
                ++out->cases;
            } else {
                out->notes.push_back(name + ": the certificate was not read in the same session; the ciphertext is "
                                            "checked for its form only");
            }
        }
        // Registers the result only after the case is written, so a call cannot link to its own
        // output. A later identical result replaces the earlier link.
        if (c.code == 0 && GivesValue(c) && c.message.size() >= 16) caseByOutput[{c.session, c.message}] = {name, c.index};
    }
    // The samples table goes before the cases, in name order because it is a std::map.
    if (!samples.empty()) {
        t << "\n[samples]\n";
        for (const auto& s : samples) t << Quote(s.first) << " = " << Quote(s.second) << "\n";
    }
    t << cases.str();
    out->toml = t.str();
    return true;
}

// Returns 2 when the trace cannot be read, the plan cannot be made or a file cannot be written,
// and 0 otherwise.
int FromTraceMain(const std::string& tracePath, const std::string& planPath, bool exactCodes) {
    std::ifstream f(tracePath, std::ios::binary);
    if (!f) {
        std::cerr << "qvx-check: cannot read the trace " << tracePath << "\n";
        return 2;
    }
    std::ostringstream text;
    text << f.rdbuf();
    // For "out/replay.toml", folder is "out/" and the data folder is "replay.data", so data files
    // go under "out/replay.data/". A leading dot is not treated as an extension.
    const size_t slash = planPath.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : planPath.substr(0, slash + 1);
    std::string stem = slash == std::string::npos ? planPath : planPath.substr(slash + 1);
    const size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot > 0) stem = stem.substr(0, dot);
    FromTraceOptions o;
    o.exactCodes = exactCodes;
    o.dataFolder = stem + ".data";
    const size_t tslash = tracePath.find_last_of("/\\");
    TracePlan plan;
    std::string error;
    // Only the trace's file name goes into messages and the plan header.
    if (!PlanFromTrace(text.str(), tslash == std::string::npos ? tracePath : tracePath.substr(tslash + 1), o, &plan,
                       &error)) {
        std::cerr << "qvx-check: " << error << "\n";
        return 2;
    }
    auto write = [](const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        return static_cast<bool>(out.flush());
    };
    if (!plan.files.empty()) {
#if defined(_WIN32)
        // The directory call's result is not checked; a folder that cannot be made shows up as the
        // write error below.
        CreateDirectoryA((folder + o.dataFolder).c_str(), nullptr);
#else
        mkdir((folder + o.dataFolder).c_str(), 0777);
#endif
    }
    for (const auto& file : plan.files) {
        if (!write(folder + file.first, file.second)) {
            std::cerr << "qvx-check: cannot write " << folder + file.first << "\n";
            return 2;
        }
    }
    if (!write(planPath, plan.toml)) {
        std::cerr << "qvx-check: cannot write " << planPath << "\n";
        return 2;
    }
    // Notes are printed only once every file has been written.
    for (const std::string& n : plan.notes) std::cout << "note: " << n << "\n";
    std::cout << "plan " << planPath << ": " << plan.cases << " cases from " << plan.processes << " process(es)";
    if (plan.threads > 1) std::cout << ", concurrent (" << plan.threads << " threads)";
    if (!plan.files.empty()) std::cout << ", " << plan.files.size() << " data file(s) in " << folder + o.dataFolder;
    std::cout << "\n";
    return 0;
}

}  // namespace qvxcheck

/*
 * Turns a trace's records into JSON lines, one object per line. HeaderLine builds the header once
 * per process through nlohmann::ordered_json, and CallLine writes each call's line by hand through
 * LineWriter. A text's GBK bytes are written as UTF-8 when they convert, as base64 otherwise, and
 * with their byte count either way. In masked mode a secret argument is written only as a length,
 * and its value is replaced in the same call's message by MaskSecrets.
 */
#include "Trace.h"

#include <nlohmann/json.hpp>

#include "Gbk.h"
#include "codec/Base64.h"

namespace qvxspy {
namespace {

using Json = nlohmann::ordered_json;

// A text as "<key>": its UTF-8, or "<key>_base64": its raw bytes where they are not valid GBK;
// "<key>_bytes": its length either way.
void PutText(Json& obj, const std::string& key, const std::string& bytes) {
    std::string utf8;
    if (gbk::ToUtf8(bytes, &utf8)) {
        obj[key] = utf8;
    } else {
        obj[key + "_base64"] = vcard::Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    obj[key + "_bytes"] = bytes.size();
}

// dump(-1) gives compact output with no newlines inside, so each record stays on one line.
std::string Line(const Json& j) {
    // Invalid UTF-8 cannot reach here (every text went through gbk::ToUtf8 or base64); replace
    // rather than throw all the same, so that a line is never lost.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Json SettingJson(const Setting& s) { return Json{{"value", s.value}, {"from", s.from}}; }

}  // namespace

// Secrets shorter than 4 bytes are never masked. The search resumes 4 bytes past each hit, just
// after the inserted "****", so the replacement is not scanned again. "PIN 123456 wrong" with
// secret "123456" becomes "PIN **** wrong". *masked is only ever set to true, so the caller must
// clear it first.
std::string MaskSecrets(const std::string& text, const std::vector<std::string>& secrets, bool* masked) {
    std::string out = text;
    for (const std::string& s : secrets) {
        if (s.size() < 4) continue;
        for (size_t at = out.find(s); at != std::string::npos; at = out.find(s, at + 4)) {
            out.replace(at, s.size(), "****");
            *masked = true;
        }
    }
    return out;
}

// ordered_json keeps keys in insertion order, so the header's fields appear in the order they are
// set below.
std::string HeaderLine(const Header& h) {
    Json j;
    j["trace"] = kTraceFormat;
    j["spy"] = Json{{"version", h.spyVersion}, {"bitness", h.bitness}};
    j["pid"] = h.pid;
    j["start"] = h.startTime;
    Json exe = Json::object();
    PutText(exe, "path", h.executable);
    j["process"] = exe;
    Json trace = Json::object();
    PutText(trace, "path", h.tracePath);
    j["trace_file"] = trace;
    j["secrets"] = h.settings.secrets == Secrets::kClear ? "clear" : "masked";
    if (h.settings.secrets == Secrets::kClear)
        j["secrets_warning"] = "secrets are recorded in clear (QVX_SPY_SECRETS=clear): for a test card only";
    j["settings"] = Json{{"driver", SettingJson(h.settings.driver)},
                         {"trace", SettingJson(h.settings.trace)},
                         {"secrets", h.settings.secretsFrom}};
    if (!h.settings.warnings.empty()) j["warnings"] = h.settings.warnings;
    Json real = Json::object();
    PutText(real, "path", h.realPath);
    real["loaded"] = h.loaded;
    // A loaded library is described by its size, hash and versions. A failed load gives its error
    // text and kCodeNoRealLibrary instead.
    if (h.loaded) {
        real["size"] = h.realSize;
        real["sha256"] = h.realSha256;
        real["file_version"] = h.fileVersion;
        real["product_version"] = h.productVersion;
    } else {
        PutText(real, "error", h.loadError);
        real["code"] = kCodeNoRealLibrary;
    }
    j["real"] = real;
    return Line(j);
}

namespace {

// A call's line is written by hand, not through a JSON object: it is made on every call, in the
// application's time (the header, once per process, goes through nlohmann::json). Its output is
// read back with nlohmann::json by the tests and by from-trace.
class LineWriter {
public:
    // out_ starts with the object's '{'. first_ records whether the next Key must be preceded by a
    // comma.
    LineWriter() { out_.reserve(512); out_ += '{'; }
    LineWriter& Key(const char* key) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += key;
        out_ += "\":";
        return *this;
    }
    LineWriter& Number(int64_t v) {
        out_ += std::to_string(v);
        return *this;
    }
    LineWriter& Unsigned(uint64_t v) {
        out_ += std::to_string(v);
        return *this;
    }
    LineWriter& Bool(bool v) {
        out_ += v ? "true" : "false";
        return *this;
    }
    LineWriter& String(const std::string& utf8) {
        out_ += '"';
        for (unsigned char ch : utf8) {
            switch (ch) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (ch < 0x20) {
                    static const char kHex[] = "0123456789abcdef";
                    out_ += "\\u00";
                    out_ += kHex[ch >> 4];
                    out_ += kHex[ch & 15];
                } else {
                    out_ += static_cast<char>(ch);
                }
            }
        }
        out_ += '"';
        return *this;
    }
    // "<key>": UTF-8 or "<key>_base64": raw bytes, and "<key>_bytes" (as PutText).
    LineWriter& Text(const std::string& key, const std::string& bytes) {
        std::string utf8;
        if (gbk::ToUtf8(bytes, &utf8)) {
            Key(key.c_str()).String(utf8);
        } else {
            Key((key + "_base64").c_str())
                .String(vcard::Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        }
        return Key((key + "_bytes").c_str()).Unsigned(bytes.size());
    }
    // Open resets first_ so the first key of a nested object gets no comma. Close sets first_ so
    // the next key after it does.
    LineWriter& Open(char c) {
        out_ += c;
        first_ = true;
        return *this;
    }
    LineWriter& Close(char c) {
        out_ += c;
        first_ = false;
        return *this;
    }
    // Key adds commas only between keys, so elements of an array need this call between them.
    LineWriter& Comma() {
        out_ += ',';
        return *this;
    }
    // out_ is moved out, so the writer holds nothing usable afterwards.
    std::string Finish() {
        out_ += "}\n";
        return std::move(out_);
    }

private:
    std::string out_;
    bool first_ = true;
};

}  // namespace

std::string CallLine(const CallRecord& c, Secrets secrets) {
    LineWriter w;
    w.Key("seq").Unsigned(c.seq);
    w.Key("pid").Unsigned(c.pid);
    w.Key("tid").Unsigned(c.tid);
    w.Key("start_us").Number(c.startUs);
    w.Key("end_us").Number(c.endUs);
    w.Key("duration_us").Number(c.durationUs);
    w.Key("entry").String(c.entry);
    w.Key("args").Open('[');
    std::vector<std::string> secretValues;
    for (size_t i = 0; i < c.args.size(); ++i) {
        const ArgRecord& a = c.args[i];
        if (i) w.Comma();
        w.Open('{');
        w.Key("name").String(a.name);
        // Code and null kinds are checked before secrecy, so a secret argument that is null is
        // written as null.
        if (a.kind == ArgRecord::Kind::kCode) {
            w.Key("code").Number(a.code);
        } else if (a.kind == ArgRecord::Kind::kNull) {
            w.Key("null").Bool(true);
        } else if (a.secret && secrets == Secrets::kMasked) {
            // By its length alone: a hash of a 6-digit PIN would give the PIN away.
            w.Key("secret").Bool(true);
            w.Key("text_bytes").Unsigned(a.bytes.size());
            secretValues.push_back(a.bytes);
        } else {
            // In clear mode the text is written in full and still carries the secret flag.
            if (a.secret) w.Key("secret").Bool(true);
            w.Text("text", a.bytes);
        }
        if (a.kind == ArgRecord::Kind::kText && !a.terminated) w.Key("unterminated").Bool(true);
        w.Close('}');
    }
    w.Close(']');
    w.Key("code").Number(c.code);
    if (c.bySpy) w.Key("by_spy").Bool(true);
    bool masked = false;
    // secretValues is filled only in masked mode, so in clear mode the message is never masked.
    const std::string message = secretValues.empty() ? c.message : MaskSecrets(c.message, secretValues, &masked);
    w.Text("message", message);
    if (masked) w.Key("message_masked").Bool(true);
    w.Key("buffer").Open('{');
    w.Key("capacity").Unsigned(c.capacity);
    w.Key("terminated").Bool(c.terminated);
    // overrun and underrun appear only when they are nonzero.
    if (c.overrun) w.Key("overrun").Unsigned(c.overrun);
    if (c.underrun) w.Key("underrun").Unsigned(c.underrun);
    w.Close('}');
    return w.Finish();
}

}  // namespace qvxspy

// The recording driver: one record per call, answers from a queue of scripted replies.
#include "RecordingDriver.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "SSCardEntryPoints.h"

// Exports with C linkage, so each entry point is found by its plain name.
#define RD_EXPORT extern "C" __declspec(dllexport)

namespace {

// The texts hold copies of the text arguments; each args[i].text points into its own string, which
// stays put because records never move.
struct Record {
    RD_Call call{};
    std::string texts[RD_MAX_ARGS];
};

// A reply either fills the whole message buffer with fillByte or copies bytes, truncated to the
// capacity and without adding a terminator.
struct Reply {
    int32_t code;
    std::string bytes;
    bool fill;
    unsigned char fillByte;
};

std::deque<Record> records;  // a deque keeps the records (and their texts) in place as it grows
std::deque<Reply> replies;
// Maximum bytes scanned in each text argument; RD_Reset restores the default.
uint32_t scanLimit = RD_DEFAULT_SCAN_LIMIT;

class Call {
public:
    // Counts the leading zero bytes of the message buffer. For example, with capacity 4 and bytes
    // 0,0,'a',0, msgFirstNonZero is 2 and msgZeroOnEntry is false.
    Call(const char* entry, uint32_t capacity, char* msg) : msg_(msg), capacity_(capacity) {
        records.emplace_back();
        record_ = &records.back();
        record_->call.entry = entry;
        record_->call.msgCapacity = capacity;
        uint32_t i = 0;
        if (msg != nullptr) {
            while (i < capacity && msg[i] == 0) ++i;
        }
        record_->call.msgFirstNonZero = i;
        record_->call.msgZeroOnEntry = msg != nullptr && i == capacity;
    }

    Call& Arg(int32_t value) {
        RD_Arg& arg = record_->call.args[Next()];
        arg.kind = RD_ARG_CODE;
        arg.code = value;
        return *this;
    }

    Call& Arg(const char* text) {
        int index = Next();
        RD_Arg& arg = record_->call.args[index];
        arg.kind = RD_ARG_TEXT;
        uint32_t n = 0;
        if (text != nullptr) {
            while (n < scanLimit && text[n] != 0) ++n;
            record_->texts[index].assign(text, n);
        }
        arg.length = n;
        arg.nulFound = text != nullptr && n < scanLimit;
        arg.text = record_->texts[index].c_str();
        return *this;
    }

    SSCardResult Answer() {
        // A null buffer gets -1 and leaves the reply queue untouched.
        if (msg_ == nullptr) return -1;
        if (replies.empty()) {
            // With no scripted reply, the buffer receives the entry name plus RD_DEFAULT_SUFFIX,
            // terminated, and the code is 0.
            std::string text = std::string(record_->call.entry) + RD_DEFAULT_SUFFIX;
            std::memcpy(msg_, text.c_str(), text.size() + 1);
            return 0;
        }
        Reply reply = replies.front();
        replies.pop_front();
        if (reply.fill) {
            std::memset(msg_, reply.fillByte, capacity_);
        } else {
            std::size_t n = reply.bytes.size() < capacity_ ? reply.bytes.size() : capacity_;
            std::memcpy(msg_, reply.bytes.data(), n);
        }
        return reply.code;
    }

private:
    // Index of the next argument's slot; no entry point has more than RD_MAX_ARGS.
    int Next() {
        // Past RD_MAX_ARGS, later arguments overwrite the last slot and the count stops growing.
        int index = record_->call.argCount < RD_MAX_ARGS ? record_->call.argCount : RD_MAX_ARGS - 1;
        if (record_->call.argCount < RD_MAX_ARGS) ++record_->call.argCount;
        return index;
    }

    Record* record_;
    char* msg_;
    uint32_t capacity_;
};

}  // namespace

// Clears the records, which invalidates every pointer returned by RD_GetCall.
RD_EXPORT void RD_Reset(void) {
    records.clear();
    replies.clear();
    scanLimit = RD_DEFAULT_SCAN_LIMIT;
}

RD_EXPORT void RD_ScriptNext(int32_t code, const char* bytes, uint32_t length) {
    // A null `bytes` scripts an empty reply that keeps the code.
    replies.push_back({code, std::string(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0), false, 0});
}

RD_EXPORT void RD_ScriptNextFill(int32_t code, unsigned char byte) { replies.push_back({code, {}, true, byte}); }

RD_EXPORT void RD_SetTextScanLimit(uint32_t limit) { scanLimit = limit; }

RD_EXPORT int RD_CallCount(void) { return static_cast<int>(records.size()); }

// The pointer stays valid across later calls, because the deque never moves its elements on
// emplace_back.
RD_EXPORT const RD_Call* RD_GetCall(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= records.size()) return nullptr;
    return &records[static_cast<std::size_t>(index)].call;
}

namespace {

// Every entry point of driver/SSCardEntryPoints.h: one record with its arguments in order.
template <int Entry, class... Args>
SSCardResult Record(char* msg, Args... args) noexcept {
    try {
        Call call(kSSCardEntries[Entry].name, kSSCardEntries[Entry].msgCap, msg);
        (call.Arg(args), ...);
        return call.Answer();
    } catch (...) {
        return -1;  // out of memory in a test driver
    }
}

}  // namespace

SSCARD_DEFINE_EXPORTS(Record)

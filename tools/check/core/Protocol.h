// What the runner and its host process say to each other over the pipe: length-prefixed
// frames of little-endian words and byte strings. Plain C++, so both ends and the tests share it.
#ifndef QUORVEX_CHECK_PROTOCOL_H
#define QUORVEX_CHECK_PROTOCOL_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qvxcheck {

enum class ExportForm : uint8_t { kMissing = 0, kPlain = 1, kDecorated = 2 };

struct CallArg {
    bool isInt = false;
    int32_t value = 0;
    std::string text;
};

enum class FrameType : uint8_t { kHello = 1, kCall = 2, kResult = 3, kCrash = 4, kStats = 5, kStatsReply = 6, kQuit = 7,
                                 kBatch = 8, kBatchResult = 9, kChannel = 10, kChannelReady = 11 };

// Runner -> host over the pipe, after the hello: the shared block of the fast channel and its
// events, as handle values in the host (HostChannel.h). The host answers kChannelReady with
// 1 when it serves the slots, 0 when the calls stay on the pipe.
struct ChannelSetup {
    uint64_t mapping = 0;
    uint32_t slots = 0;
    std::vector<uint64_t> requestEvents, replyEvents;  // one of each per slot
};
std::vector<uint8_t> EncodeChannel(const ChannelSetup& c);
bool DecodeChannel(const std::vector<uint8_t>& payload, ChannelSetup* c);
std::vector<uint8_t> EncodeChannelReady(bool ok);
bool DecodeChannelReady(const std::vector<uint8_t>& payload, bool* ok);

// Host -> runner, once after the load.
struct Hello {
    bool loaded = false;
    uint32_t loadError = 0;
    std::string loadErrorText;
    ExportForm forms[13] = {};
    std::string decoratedNames[13];  // the name found, when decorated
};

// Runner -> host.
struct CallRequest {
    int32_t entry = 0;
    std::vector<CallArg> args;
    std::vector<std::pair<std::string, std::string>> env;  // set for the call, restored after
};

// Host -> runner.
struct CallResult {
    int32_t code = 0;
    int32_t stackDelta = 0;      // i686: bytes the callee left on (>0) or took off (<0) the stack
    double callMs = 0;           // the driver call alone, measured in the host
    double startMs = 0, endMs = 0;  // the call's start and end on the machine's performance counter
    std::vector<uint8_t> region; // guard, message buffer, guard after the call
};

// Host -> runner, from the host's exception filter just before it ends.
struct CrashReport {
    int32_t entry = -1;
    uint32_t exceptionCode = 0;
    uint64_t address = 0;
    // An access to the no-access page right after text argument readPastArg (its index among
    // all the arguments): the library read past that argument's NUL. -1 for any other fault.
    int32_t readPastArg = -1;
    bool inLibrary = false;      // the exception address lies in the library under test,
    uint64_t libraryOffset = 0;  // this far from its base
};

struct HostStats {
    uint64_t privateBytes = 0;
    uint64_t workingSet = 0;
    uint32_t handles = 0;
};

class FrameWriter {
public:
    explicit FrameWriter(FrameType t) { buf_.push_back(static_cast<uint8_t>(t)); }
    void U32(uint32_t v);
    void U64(uint64_t v);
    void F64(double v);
    void Str(const std::string& s);
    void Raw(const std::vector<uint8_t>& b);
    // The frame with its 4-byte length in front.
    std::vector<uint8_t> Finish() const;
private:
    std::vector<uint8_t> buf_;
};

class FrameReader {
public:
    explicit FrameReader(const std::vector<uint8_t>& payload) : p_(payload) {}
    FrameType Type();
    bool U32(uint32_t* v);
    bool U64(uint64_t* v);
    bool F64(double* v);
    bool Str(std::string* s);
    bool Raw(std::vector<uint8_t>* b);
    bool ok() const { return ok_; }
private:
    const std::vector<uint8_t>& p_;
    size_t pos_ = 0;
    bool ok_ = true;
};

std::vector<uint8_t> EncodeHello(const Hello& h);
std::vector<uint8_t> EncodeCall(const CallRequest& c);
std::vector<uint8_t> EncodeResult(const CallResult& r);
std::vector<uint8_t> EncodeCrash(const CrashReport& c);
std::vector<uint8_t> EncodeStats(const HostStats& s);
std::vector<uint8_t> EncodeSimple(FrameType t);
// The payloads (without the length word); false on a malformed frame.
bool DecodeHello(const std::vector<uint8_t>& payload, Hello* h);
bool DecodeCall(const std::vector<uint8_t>& payload, CallRequest* c);
bool DecodeResult(const std::vector<uint8_t>& payload, CallResult* r);
bool DecodeCrash(const std::vector<uint8_t>& payload, CrashReport* c);
bool DecodeStats(const std::vector<uint8_t>& payload, HostStats* s);

// --threads: calls the host makes at once, each from a thread of its own, and their results in
// the same order (a crash during them is one kCrash frame instead).
std::vector<uint8_t> EncodeBatch(const std::vector<CallRequest>& calls);
bool DecodeBatch(const std::vector<uint8_t>& payload, std::vector<CallRequest>* calls);
std::vector<uint8_t> EncodeBatchResult(const std::vector<CallResult>& results);
bool DecodeBatchResult(const std::vector<uint8_t>& payload, std::vector<CallResult>* results);
enum : uint32_t { kMaxBatch = 64 };

enum : uint32_t { kMaxFrame = 64u << 20 };

}  // namespace qvxcheck

#endif

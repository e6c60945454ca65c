/*
 * Serializes the messages between runner and host into frames and parses them back. FrameWriter
 * starts a buffer with the type byte, appends little-endian 32- and 64-bit words and
 * length-prefixed byte strings, and Finish puts the 4-byte length of all that in front.
 * FrameReader walks a payload that starts at the type byte, and its ok flag stays false after the
 * first short read, so each Decode function reads every field in order and checks ok once at the
 * end. Batch frames nest whole call or result payloads as byte strings, reusing the single-message
 * encoders and decoders.
 */
#include "Protocol.h"

#include <cstring>

namespace qvxcheck {

// Least significant byte first: 0x11223344 is appended as 44 33 22 11.
void FrameWriter::U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Low word first, so the eight bytes are the value's little-endian form.
void FrameWriter::U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
}
// The double's bit pattern travels as a 64-bit word and the reader copies the same bits back, so
// NaN payloads and signed zeros arrive unchanged.
void FrameWriter::F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    U64(bits);
}
// A 32-bit byte count, then the bytes with no terminator; an empty string is just four zero bytes.
void FrameWriter::Str(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    buf_.insert(buf_.end(), s.begin(), s.end());
}
void FrameWriter::Raw(const std::vector<uint8_t>& b) {
    U32(static_cast<uint32_t>(b.size()));
    buf_.insert(buf_.end(), b.begin(), b.end());
}
// The length counts the type byte too, so a frame with no fields, such as
// EncodeSimple(FrameType::kQuit), is 01 00 00 00 07.
std::vector<uint8_t> FrameWriter::Finish() const {
    uint32_t n = static_cast<uint32_t>(buf_.size());
    std::vector<uint8_t> out(4 + buf_.size());
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(n >> (8 * i));
    if (n) std::memcpy(out.data() + 4, buf_.data(), n);
    return out;
}

// On an empty payload there is no type to read: the reader goes bad and kQuit is returned, which
// none of the decoders here expects, so each of them reports a malformed frame.
FrameType FrameReader::Type() {
    if (pos_ >= p_.size()) {
        ok_ = false;
        return FrameType::kQuit;
    }
    return static_cast<FrameType>(p_[pos_++]);
}
// Once ok_ is false every further read fails without touching *v, and a read needing more bytes
// than are left sets it false; pos_ only moves past bytes already checked to exist, so the
// subtraction cannot wrap.
bool FrameReader::U32(uint32_t* v) {
    if (!ok_ || p_.size() - pos_ < 4) return ok_ = false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(p_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return true;
}
// On failure *v keeps its old value.
bool FrameReader::U64(uint64_t* v) {
    uint32_t lo = 0, hi = 0;
    if (!U32(&lo) || !U32(&hi)) return false;
    *v = lo | static_cast<uint64_t>(hi) << 32;
    return true;
}
bool FrameReader::F64(double* v) {
    uint64_t bits = 0;
    if (!U64(&bits)) return false;
    std::memcpy(v, &bits, 8);
    return true;
}
// The declared length is checked against the bytes left before copying, so a corrupt count such as
// 0xFFFFFFFF fails the read instead of running past the payload.
bool FrameReader::Str(std::string* s) {
    uint32_t n = 0;
    if (!U32(&n) || p_.size() - pos_ < n) return ok_ = false;
    s->assign(reinterpret_cast<const char*>(p_.data() + pos_), n);
    pos_ += n;
    return true;
}
// Same bounds rule as Str, copying into a byte vector.
bool FrameReader::Raw(std::vector<uint8_t>* b) {
    uint32_t n = 0;
    if (!U32(&n) || p_.size() - pos_ < n) return ok_ = false;
    b->assign(p_.begin() + pos_, p_.begin() + pos_ + n);
    pos_ += n;
    return true;
}

// Thirteen export slots in fixed order, each a form word and the decorated name; DecodeHello reads
// back the same count.
std::vector<uint8_t> EncodeHello(const Hello& h) {
    FrameWriter w(FrameType::kHello);
    w.U32(h.loaded);
    w.U32(h.loadError);
    w.Str(h.loadErrorText);
    for (int i = 0; i < 13; ++i) {
        w.U32(static_cast<uint32_t>(h.forms[i]));
        w.Str(h.decoratedNames[i]);
    }
    return w.Finish();
}

// Argument values go out as raw 32-bit words, so negative ints survive through the int32_t cast in
// DecodeCall.
std::vector<uint8_t> EncodeCall(const CallRequest& c) {
    FrameWriter w(FrameType::kCall);
    w.U32(static_cast<uint32_t>(c.entry));
    w.U32(static_cast<uint32_t>(c.args.size()));
    for (const CallArg& a : c.args) {
        w.U32(a.isInt);
        w.U32(static_cast<uint32_t>(a.value));
        w.Str(a.text);
    }
    w.U32(static_cast<uint32_t>(c.env.size()));
    for (const auto& e : c.env) {
        w.Str(e.first);
        w.Str(e.second);
    }
    return w.Finish();
}

// code and stackDelta travel as their 32-bit two's-complement pattern and are cast back to int32_t
// by DecodeResult; the region comes last as a length-prefixed block.
std::vector<uint8_t> EncodeResult(const CallResult& r) {
    FrameWriter w(FrameType::kResult);
    w.U32(static_cast<uint32_t>(r.code));
    w.U32(static_cast<uint32_t>(r.stackDelta));
    w.F64(r.callMs);
    w.F64(r.startMs);
    w.F64(r.endMs);
    w.Raw(r.region);
    return w.Finish();
}

// entry and readPastArg keep a value of -1 through the unsigned word; inLibrary becomes 0 or 1.
std::vector<uint8_t> EncodeCrash(const CrashReport& c) {
    FrameWriter w(FrameType::kCrash);
    w.U32(static_cast<uint32_t>(c.entry));
    w.U32(c.exceptionCode);
    w.U64(c.address);
    w.U32(static_cast<uint32_t>(c.readPastArg));
    w.U32(c.inLibrary ? 1 : 0);
    w.U64(c.libraryOffset);
    return w.Finish();
}

std::vector<uint8_t> EncodeStats(const HostStats& s) {
    FrameWriter w(FrameType::kStatsReply);
    w.U64(s.privateBytes);
    w.U64(s.workingSet);
    w.U32(s.handles);
    return w.Finish();
}

std::vector<uint8_t> EncodeSimple(FrameType t) { return FrameWriter(t).Finish(); }

// The field reads ignore their own results: a short payload turns ok off at the first missing
// field, the later reads do nothing, and r.ok() decides. Any nonzero loaded word counts as true.
bool DecodeHello(const std::vector<uint8_t>& payload, Hello* h) {
    FrameReader r(payload);
    if (r.Type() != FrameType::kHello) return false;
    uint32_t v = 0;
    r.U32(&v);
    h->loaded = v != 0;
    r.U32(&h->loadError);
    r.Str(&h->loadErrorText);
    for (int i = 0; i < 13; ++i) {
        r.U32(&v);
        h->forms[i] = static_cast<ExportForm>(v);
        r.Str(&h->decoratedNames[i]);
    }
    return r.ok();
}

// Argument and variable counts are capped at 16 and 64 before the vectors are sized, so a bad
// count cannot force a huge allocation; the entry index must lie in 0..12, the 13 slots of Hello.
bool DecodeCall(const std::vector<uint8_t>& payload, CallRequest* c) {
    FrameReader r(payload);
    if (r.Type() != FrameType::kCall) return false;
    uint32_t v = 0, n = 0;
    r.U32(&v);
    c->entry = static_cast<int32_t>(v);
    if (!r.U32(&n) || n > 16) return false;
    c->args.assign(n, CallArg{});
    for (CallArg& a : c->args) {
        r.U32(&v);
        a.isInt = v != 0;
        r.U32(&v);
        a.value = static_cast<int32_t>(v);
        r.Str(&a.text);
    }
    if (!r.U32(&n) || n > 64) return false;
    c->env.assign(n, {});
    for (auto& e : c->env) {
        r.Str(&e.first);
        r.Str(&e.second);
    }
    return r.ok() && c->entry >= 0 && c->entry < 13;
}

bool DecodeResult(const std::vector<uint8_t>& payload, CallResult* res) {
    FrameReader r(payload);
    if (r.Type() != FrameType::kResult) return false;
    uint32_t v = 0;
    r.U32(&v);
    res->code = static_cast<int32_t>(v);
    r.U32(&v);
    res->stackDelta = static_cast<int32_t>(v);
    r.F64(&res->callMs);
    r.F64(&res->startMs);
    r.F64(&res->endMs);
    r.Raw(&res->region);
    return r.ok();
}

bool DecodeCrash(const std::vector<uint8_t>& payload, CrashReport* c) {
    FrameReader r(payload);
    if (r.Type() != FrameType::kCrash) return false;
    uint32_t v = 0;
    r.U32(&v);
    c->entry = static_cast<int32_t>(v);
    r.U32(&c->exceptionCode);
    r.U64(&c->address);
    r.U32(&v);
    c->readPastArg = static_cast<int32_t>(v);
    r.U32(&v);
    c->inLibrary = v != 0;
    r.U64(&c->libraryOffset);
    return r.ok();
}

bool DecodeStats(const std::vector<uint8_t>& payload, HostStats* s) {
    FrameReader r(payload);
    if (r.Type() != FrameType::kStatsReply) return false;
    r.U64(&s->privateBytes);
    r.U64(&s->workingSet);
    r.U32(&s->handles);
    return r.ok();
}

namespace {

// A frame's payload without its length word: what a batch carries of each call or result.
std::vector<uint8_t> Payload(const std::vector<uint8_t>& frame) { return std::vector<uint8_t>(frame.begin() + 4, frame.end()); }

}  // namespace

// Each call is encoded as a full frame, its length word dropped, and nested with Raw's own length;
// the nested payload keeps its kCall type byte, which DecodeBatch checks through DecodeCall.
std::vector<uint8_t> EncodeBatch(const std::vector<CallRequest>& calls) {
    FrameWriter w(FrameType::kBatch);
    w.U32(static_cast<uint32_t>(calls.size()));
    for (const CallRequest& c : calls) w.Raw(Payload(EncodeCall(c)));
    return w.Finish();
}

bool DecodeBatch(const std::vector<uint8_t>& payload, std::vector<CallRequest>* calls) {
    FrameReader r(payload);
    if (r.Type() != FrameType::kBatch) return false;
    uint32_t n = 0;
    // A batch holds 1 to kMaxBatch (64) entries; a count of zero is rejected as malformed.
    if (!r.U32(&n) || n == 0 || n > kMaxBatch) return false;
    calls->assign(n, CallRequest{});
    for (CallRequest& c : *calls) {
        std::vector<uint8_t> one;
        // One bad call fails the whole batch, leaving *calls partly filled.
        if (!r.Raw(&one) || !DecodeCall(one, &c)) return false;
    }
    return r.ok();
}

// Same nesting as EncodeBatch, for results in the order of the calls.
std::vector<uint8_t> EncodeBatchResult(const std::vector<CallResult>& results) {
    FrameWriter w(FrameType::kBatchResult);
    w.U32(static_cast<uint32_t>(results.size()));
    for (const CallResult& c : results) w.Raw(Payload(EncodeResult(c)));
    return w.Finish();
}

bool DecodeBatchResult(const std::vector<uint8_t>& payload, std::vector<CallResult>* results) {
    FrameReader r(payload);
    if (r.Type() != FrameType::kBatchResult) return false;
    uint32_t n = 0;
    if (!r.U32(&n) || n == 0 || n > kMaxBatch) return false;
    results->assign(n, CallResult{});
    for (CallResult& c : *results) {
        std::vector<uint8_t> one;
        if (!r.Raw(&one) || !DecodeResult(one, &c)) return false;
    }
    return r.ok();
}

// slots decides how many event pairs are written; an event list shorter than slots is padded with
// 0 handles and a longer one is cut to slots.
std::vector<uint8_t> EncodeChannel(const ChannelSetup& c) {
    FrameWriter w(FrameType::kChannel);
    w.U64(c.mapping);
    w.U32(c.slots);
    for (uint32_t i = 0; i < c.slots; ++i) {
        w.U64(i < c.requestEvents.size() ? c.requestEvents[i] : 0);
        w.U64(i < c.replyEvents.size() ? c.replyEvents[i] : 0);
    }
    return w.Finish();
}

bool DecodeChannel(const std::vector<uint8_t>& payload, ChannelSetup* c) {
    FrameReader r(payload);
    if (r.Type() != FrameType::kChannel) return false;
    // Slot counts outside 1..64 are rejected before the event vectors are sized.
    if (!r.U64(&c->mapping) || !r.U32(&c->slots) || c->slots == 0 || c->slots > 64) return false;
    c->requestEvents.assign(c->slots, 0);
    c->replyEvents.assign(c->slots, 0);
    for (uint32_t i = 0; i < c->slots; ++i) {
        r.U64(&c->requestEvents[i]);
        r.U64(&c->replyEvents[i]);
    }
    return r.ok();
}

std::vector<uint8_t> EncodeChannelReady(bool ok) {
    FrameWriter w(FrameType::kChannelReady);
    w.U32(ok);
    return w.Finish();
}

// Only a word of exactly 1 reads as ready; 0 or any other value reads as not ready.
bool DecodeChannelReady(const std::vector<uint8_t>& payload, bool* ok) {
    FrameReader r(payload);
    if (r.Type() != FrameType::kChannelReady) return false;
    uint32_t v = 0;
    r.U32(&v);
    *ok = v == 1;
    return r.ok();
}

}  // namespace qvxcheck

/*
 * Tests the guarded message region and the wire protocol frames. For the region, each case writes
 * into the usable `cap` bytes of a buffer that has `kGuardSize` guard bytes on each side, after
 * `PrepareRegion` has set it up. `CheckRegion` then reports overrun, underrun, termination, GBK
 * validity and the text, and the test compares that report with the case's expectations. The
 * protocol tests encode a request, result, batch or channel setup and drop the first four bytes of
 * the frame. They decode what is left and require an exact round trip, and they require that
 * truncated, empty, oversized or wrong-type payloads be refused.
 */
#include "Guard.h"
#include "Protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace qvxcheck {
namespace {

// One row of the table: `write` gets a pointer to the first usable byte and the capacity, and the
// other fields are the verdicts `CheckRegion` must reach.
struct GuardCase {
    const char* name;
    std::function<void(uint8_t* buf, size_t cap)> write;
    // These are reach, not counts of damaged bytes: "ten past" changes the single byte b[c+9], yet
    // expects overrun 10.
    size_t overrun, underrun;
    bool terminated, gbk;
    const char* text;
};

TEST(Guard, RegionVerdicts) {
    // With 16 usable bytes, the longest terminated text is 15 characters, as in "fills to the last
    // byte".
    const size_t cap = 16;
    const GuardCase cases[] = {
        {"nothing written", [](uint8_t*, size_t) {}, 0, 0, true, true, ""},
        {"a text", [](uint8_t* b, size_t) { std::strcpy(reinterpret_cast<char*>(b), "ok"); }, 0, 0, true, true, "ok"},
        {"fills to the last byte", [](uint8_t* b, size_t c) { std::memset(b, 'a', c - 1); }, 0, 0, true, true,
         "aaaaaaaaaaaaaaa"},
        {"unterminated", [](uint8_t* b, size_t c) { std::memset(b, 'a', c); }, 0, 0, false, true, "aaaaaaaaaaaaaaaa"},
        {"NUL one past the end", [](uint8_t* b, size_t c) { b[c] = 0; }, 1, 0, true, true, ""},
        {"text one past the end", [](uint8_t* b, size_t c) { std::memset(b, 'a', c + 1); }, 1, 0, false, true,
         "aaaaaaaaaaaaaaaa"},
        {"ten past", [](uint8_t* b, size_t c) { b[c + 9] = 'x'; }, 10, 0, true, true, ""},
        {"the whole guard", [](uint8_t* b, size_t c) { std::memset(b + c, 0, kGuardSize); }, kGuardSize, 0, true, true, ""},
        {"one before", [](uint8_t* b, size_t) { b[-1] = 0; }, 0, 1, true, true, ""},
        {"GBK text", [](uint8_t* b, size_t) { std::strcpy(reinterpret_cast<char*>(b), "\xD6\xD0\xCE\xC4"); }, 0, 0, true,
         true, "\xD6\xD0\xCE\xC4"},
        {"a lead byte alone at the end", [](uint8_t* b, size_t) { std::strcpy(reinterpret_cast<char*>(b), "a\xD6"); }, 0,
         0, true, false, "a\xD6"},
        {"0x80 is no GBK lead byte", [](uint8_t* b, size_t) { std::strcpy(reinterpret_cast<char*>(b), "\x80\x41"); }, 0,
         0, true, false, "\x80\x41"},
    };
    for (const GuardCase& c : cases) {
        // A fresh zeroed region per case, so one case's damage cannot leak into the next; b[-1]
        // lands in the leading guard and b[c+k] in the trailing one.
        std::vector<uint8_t> region(cap + 2 * kGuardSize);
        PrepareRegion(region.data(), cap);
        c.write(region.data() + kGuardSize, cap);
        // "text one past the end" writes 17 bytes but expects only the 16 inside `cap` as text, so
        // the reported text never includes guard bytes.
        BufferReport r = CheckRegion(region, cap);
        EXPECT_EQ(c.overrun, r.overrun) << c.name;
        EXPECT_EQ(c.underrun, r.underrun) << c.name;
        EXPECT_EQ(c.terminated, r.terminated) << c.name;
        EXPECT_EQ(c.gbk, r.validGbk) << c.name;
        EXPECT_EQ(std::string(c.text), r.text) << c.name;
    }
}

// A zero-free pattern is what makes a stray NUL ("NUL one past the end", "the whole guard") show
// as damage. Differing neighbours mean a run of one byte value over two or more guard bytes always
// changes at least one of them.
TEST(Guard, PatternHasNoZeroAndChangesWithPosition) {
    for (size_t i = 0; i < kGuardSize; ++i) {
        EXPECT_NE(0, GuardByte(i));
        if (i) {
            EXPECT_NE(GuardByte(i), GuardByte(i - 1));
        }
    }
}

TEST(Protocol, FramesRoundTrip) {
    CallRequest req;
    req.entry = 3;
    // The second argument carries an embedded NUL with an explicit length of 3, so the test proves
    // that text fields are length-prefixed rather than cut at the first zero.
    req.args = {CallArg{true, -7, ""}, CallArg{false, 0, std::string("a\0b", 3)}};
    req.env = {{"K", "V"}};
    std::vector<uint8_t> frame = EncodeCall(req);
    // The decoders take the payload without the frame's first four bytes, so every test slices
    // them off before decoding.
    std::vector<uint8_t> payload(frame.begin() + 4, frame.end());
    CallRequest back;
    ASSERT_TRUE(DecodeCall(payload, &back));
    EXPECT_EQ(3, back.entry);
    EXPECT_EQ(-7, back.args[0].value);
    EXPECT_EQ(std::string("a\0b", 3), back.args[1].text);
    EXPECT_EQ("V", back.env[0].second);
    // A truncated frame is refused, not read past its end.
    payload.resize(payload.size() - 2);
    EXPECT_FALSE(DecodeCall(payload, &back));
    CallResult res;
    res.code = 205;
    res.stackDelta = 12;
    // 1.5, 10.5 and 12.25 are exact binary fractions, so comparing the decoded doubles with
    // EXPECT_EQ is sound.
    res.callMs = 1.5;
    res.region = {1, 2, 3};
    frame = EncodeResult(res);
    CallResult r2;
    ASSERT_TRUE(DecodeResult(std::vector<uint8_t>(frame.begin() + 4, frame.end()), &r2));
    EXPECT_EQ(205, r2.code);
    EXPECT_EQ(12, r2.stackDelta);
    EXPECT_EQ(1.5, r2.callMs);
    EXPECT_EQ(res.region, r2.region);
}

TEST(Protocol, BatchesRoundTripAndRefuseMalformed) {
    std::vector<CallRequest> calls(3);
    for (size_t i = 0; i < calls.size(); ++i) {
        calls[i].entry = 1;
        calls[i].args = {CallArg{false, 0, "data " + std::to_string(i)}};
    }
    std::vector<uint8_t> frame = EncodeBatch(calls);
    std::vector<uint8_t> payload(frame.begin() + 4, frame.end());
    std::vector<CallRequest> back;
    ASSERT_TRUE(DecodeBatch(payload, &back));
    ASSERT_EQ(3u, back.size());
    EXPECT_EQ("data 2", back[2].args[0].text);
    // Dropping a single byte from the end must already be refused.
    payload.resize(payload.size() - 1);
    EXPECT_FALSE(DecodeBatch(payload, &back)) << "truncated";
    // An empty batch still encodes, but the decoder refuses it, so a batch needs at least one
    // call.
    frame = EncodeBatch({});
    EXPECT_FALSE(DecodeBatch(std::vector<uint8_t>(frame.begin() + 4, frame.end()), &back)) << "empty";
    // The encoder writes kMaxBatch + 1 calls without complaint; only the decoder enforces the
    // limit.
    std::vector<CallRequest> tooMany(kMaxBatch + 1, calls[0]);
    frame = EncodeBatch(tooMany);
    EXPECT_FALSE(DecodeBatch(std::vector<uint8_t>(frame.begin() + 4, frame.end()), &back));

    std::vector<CallResult> results(2);
    results[0].code = 7;
    results[1].startMs = 10.5;
    results[1].endMs = 12.25;
    results[1].region = {9, 9};
    frame = EncodeBatchResult(results);
    std::vector<CallResult> got;
    ASSERT_TRUE(DecodeBatchResult(std::vector<uint8_t>(frame.begin() + 4, frame.end()), &got));
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(7, got[0].code);
    EXPECT_EQ(10.5, got[1].startMs);
    EXPECT_EQ(12.25, got[1].endMs);
    EXPECT_EQ(results[1].region, got[1].region);
}

// The frame that hands a host its shared block: what the host maps and waits on comes from it,
// so a short or inconsistent one is refused rather than read past its end.
TEST(Protocol, ChannelSetupRoundTripsAndRefusesMalformed) {
    ChannelSetup c;
    c.mapping = 0x1234;
    c.slots = 2;
    c.requestEvents = {0x10, 0x20};
    c.replyEvents = {0x11, 0x21};
    std::vector<uint8_t> frame = EncodeChannel(c);
    std::vector<uint8_t> payload(frame.begin() + 4, frame.end());
    ChannelSetup back;
    ASSERT_TRUE(DecodeChannel(payload, &back));
    EXPECT_EQ(0x1234u, back.mapping);
    EXPECT_EQ(2u, back.slots);
    EXPECT_EQ(c.requestEvents, back.requestEvents);
    EXPECT_EQ(c.replyEvents, back.replyEvents);

    // With two slots, the decoder must find every request and reply event that the slot count
    // promises, and losing the last eight bytes breaks that.
    std::vector<uint8_t> cut(payload.begin(), payload.end() - 8);
    EXPECT_FALSE(DecodeChannel(cut, &back)) << "the last slot's reply event missing";
    // The event lists still hold two entries, so this tests the slot count itself being zero.
    c.slots = 0;
    frame = EncodeChannel(c);
    EXPECT_FALSE(DecodeChannel(std::vector<uint8_t>(frame.begin() + 4, frame.end()), &back)) << "no slot";
    c.slots = 100000;
    frame = EncodeChannel(c);
    EXPECT_FALSE(DecodeChannel(std::vector<uint8_t>(frame.begin() + 4, frame.end()), &back)) << "too many slots";
    // A well-formed frame of another type must not pass as a channel setup.
    frame = EncodeChannelReady(true);
    EXPECT_FALSE(DecodeChannel(std::vector<uint8_t>(frame.begin() + 4, frame.end()), &back)) << "another frame type";

    for (bool ok : {true, false}) {
        frame = EncodeChannelReady(ok);
        // Starting from the opposite value means a decoder that leaves `got` untouched fails the
        // check.
        bool got = !ok;
        ASSERT_TRUE(DecodeChannelReady(std::vector<uint8_t>(frame.begin() + 4, frame.end()), &got));
        EXPECT_EQ(ok, got);
    }
}

}  // namespace
}  // namespace qvxcheck

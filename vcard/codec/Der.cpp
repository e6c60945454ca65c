/*
 * A forward-only reader over a byte range, plus writers for tag-length-contents elements;
 * DerIsWellFormed reuses the reader's length rules to walk nested constructed elements. Each read
 * checks the room left before touching a byte, and a failed read leaves the position unchanged.
 */
#include "codec/Der.h"

namespace vcard {

bool DerReader::Read(uint8_t tag, const uint8_t** content, size_t* size) {
    size_t avail = size_t(end_ - p_);
    if (avail < 2 || p_[0] != tag) return false;
    size_t pos = 1;
    size_t len = p_[pos++];
    if (len & 0x80) {
        size_t count = len & 0x7F;
        // The long form allows one to three length bytes, so no element exceeds 0xFFFFFF bytes.
        if (count == 0 || count > 3 || avail - pos < count) return false;  // indefinite or too long
        if (p_[pos] == 0) return false;                                     // non-minimal
        len = 0;
        for (size_t i = 0; i < count; ++i) len = len << 8 | p_[pos++];
        // For example, 81 80 gives 128 and is accepted, while 81 7F is refused.
        if (len < 0x80) return false;  // would have fit the short form
    }
    // Compared as a subtraction so that a huge length can't wrap the pointer arithmetic.
    if (avail - pos < len) return false;
    *content = p_ + pos;
    *size = len;
    p_ += pos + len;
    return true;
}

bool DerReader::ReadUnsigned32(std::array<uint8_t, 32>* value) {
    const uint8_t* c = nullptr;
    size_t n = 0;
    if (!Read(kDerInteger, &c, &n) || n == 0) return false;
    if (c[0] & 0x80) return false;  // negative
    // A 33-byte INTEGER fits only when its leading zero keeps the sign positive, as for a 256-bit
    // value whose top bit is set.
    if (c[0] == 0 && n > 1) {
        if (!(c[1] & 0x80)) return false;  // a zero byte that isn't needed
        ++c;
        --n;
    }
    if (n > 32) return false;
    value->fill(0);
    for (size_t i = 0; i < n; ++i) (*value)[32 - n + i] = c[i];
    return true;
}

bool DerReader::ReadOctetString(Bytes* value) {
    const uint8_t* c = nullptr;
    size_t n = 0;
    if (!Read(kDerOctetString, &c, &n)) return false;
    value->assign(c, c + n);
    return true;
}

namespace {

// Reads the header of the element at `p`: its tag, and where its contents are.
bool Header(const uint8_t* p, const uint8_t* end, uint8_t* tag, const uint8_t** content, size_t* size) {
    if (end - p < 2 || (p[0] & 0x1F) == 0x1F) return false;  // high tag numbers: not in our certificates
    DerReader r(p, size_t(end - p));
    *tag = p[0];
    return r.Read(p[0], content, size);
}

bool WellFormedSequenceOf(const uint8_t* p, const uint8_t* end, int depth) {
    while (p < end) {
        uint8_t tag;
        const uint8_t* content;
        size_t size;
        if (!Header(p, end, &tag, &content, &size)) return false;
        // Only constructed elements (bit 0x20) are descended into; primitive contents are not
        // inspected.
        if ((tag & 0x20) && (depth >= 32 || !WellFormedSequenceOf(content, content + size, depth + 1))) return false;
        p = content + size;
    }
    return true;
}

}  // namespace

bool DerIsWellFormed(const uint8_t* data, size_t size) {
    uint8_t tag;
    const uint8_t* content;
    size_t n;
    if (!Header(data, data + size, &tag, &content, &n) || content + n != data + size) return false;
    return !(tag & 0x20) || WellFormedSequenceOf(content, content + n, 1);
}

void DerAppend(Bytes* out, uint8_t tag, const uint8_t* content, size_t size) {
    out->push_back(tag);
    if (size < 0x80) {
        out->push_back(uint8_t(size));
    } else {
        uint8_t len[4];
        int count = 0;
        // Length bytes are collected least significant first and emitted in reverse: 300 is
        // 0x012C, written 82 01 2C.
        for (size_t s = size; s; s >>= 8) len[count++] = uint8_t(s);
        out->push_back(uint8_t(0x80 | count));
        while (count) out->push_back(len[--count]);
    }
    out->insert(out->end(), content, content + size);
}

void DerAppendUnsigned32(Bytes* out, const std::array<uint8_t, 32>& value) {
    size_t first = 0;
    while (first < 31 && value[first] == 0) ++first;
    Bytes content;
    if (value[first] & 0x80) content.push_back(0);
    content.insert(content.end(), value.begin() + first, value.end());
    DerAppend(out, kDerInteger, content.data(), content.size());
}

}  // namespace vcard

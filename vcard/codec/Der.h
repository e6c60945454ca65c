// The few DER shapes the card reads and writes: definite minimal lengths, INTEGERs that are
// non-negative and at most 32 bytes, OCTET STRINGs and one SEQUENCE. Every read is
// bounds-checked; anything BER-only (indefinite or non-minimal lengths, padded integers) fails.
#ifndef QUORVEX_VCARD_CODEC_DER_H
#define QUORVEX_VCARD_CODEC_DER_H

#include "base/Bytes.h"

#include <array>

namespace vcard {

enum : uint8_t { kDerInteger = 0x02, kDerOctetString = 0x04, kDerSequence = 0x30 };

class DerReader {
public:
    DerReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    // Reads one element with this tag; its contents are [*content, *content + *size).
    bool Read(uint8_t tag, const uint8_t** content, size_t* size);
    // An unsigned INTEGER in minimal encoding, right-aligned into 32 bytes.
    bool ReadUnsigned32(std::array<uint8_t, 32>* value);
    bool ReadOctetString(Bytes* value);
    bool AtEnd() const { return p_ == end_; }
private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// True if the bytes are exactly one DER element whose every constructed element is exactly
// filled by well-formed children (low tag numbers, definite minimal lengths, nesting of at
// most 32 levels). A structural check only: it knows no schema.
bool DerIsWellFormed(const uint8_t* data, size_t size);

// Appends tag, length and contents.
void DerAppend(Bytes* out, uint8_t tag, const uint8_t* content, size_t size);
// Appends a 32-byte unsigned big-endian number as a minimal INTEGER.
void DerAppendUnsigned32(Bytes* out, const std::array<uint8_t, 32>& value);

}  // namespace vcard

#endif

/*
 * Writes and reads the SM2 ciphertext SEQUENCE with the Der helpers, x and y as minimal unsigned
 * INTEGERs.
 */
#include "codec/CiphertextDer.h"

#include "codec/Der.h"

#include <cstring>

namespace vcard {

Bytes EncodeCiphertextDer(const Sm2Ciphertext& c) {
    Bytes body;
    DerAppendUnsigned32(&body, c.x);
    DerAppendUnsigned32(&body, c.y);
    DerAppend(&body, kDerOctetString, c.hash.data(), c.hash.size());
    DerAppend(&body, kDerOctetString, c.cipher.data(), c.cipher.size());
    Bytes out;
    DerAppend(&out, kDerSequence, body.data(), body.size());
    return out;
}

// Fields are read into a local, and `*c` is written only after the whole SEQUENCE has parsed with
// nothing after it.
bool ParseCiphertextDer(const Bytes& der, Sm2Ciphertext* c) {
    DerReader outer(der.data(), der.size());
    const uint8_t* body = nullptr;
    size_t size = 0;
    if (!outer.Read(kDerSequence, &body, &size) || !outer.AtEnd()) return false;
    DerReader inner(body, size);
    Sm2Ciphertext parsed;
    Bytes hash;
    if (!inner.ReadUnsigned32(&parsed.x) || !inner.ReadUnsigned32(&parsed.y) || !inner.ReadOctetString(&hash) ||
        !inner.ReadOctetString(&parsed.cipher) || !inner.AtEnd())
        return false;
    // The hash is read as an OCTET STRING of any length and accepted only when that length equals
    // the fixed hash array's.
    if (hash.size() != parsed.hash.size() || parsed.cipher.empty()) return false;
    std::memcpy(parsed.hash.data(), hash.data(), hash.size());
    *c = std::move(parsed);
    return true;
}

}  // namespace vcard

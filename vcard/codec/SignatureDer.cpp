/*
 * Encodes r and s as minimal unsigned INTEGERs in a SEQUENCE and parses them back; the SEQUENCE
 * must be the whole input and hold exactly those two INTEGERs.
 */
#include "codec/SignatureDer.h"

#include "codec/Der.h"

namespace vcard {

Bytes EncodeSignatureDer(const Sm2Signature& sig) {
    Bytes body;
    DerAppendUnsigned32(&body, sig.r);
    DerAppendUnsigned32(&body, sig.s);
    Bytes out;
    DerAppend(&out, kDerSequence, body.data(), body.size());
    return out;
}

bool ParseSignatureDer(const Bytes& der, Sm2Signature* sig) {
    DerReader outer(der.data(), der.size());
    const uint8_t* body = nullptr;
    size_t size = 0;
    if (!outer.Read(kDerSequence, &body, &size) || !outer.AtEnd()) return false;
    DerReader inner(body, size);
    Sm2Signature parsed;
    // `*sig` is written only after both values and the end check succeed.
    if (!inner.ReadUnsigned32(&parsed.r) || !inner.ReadUnsigned32(&parsed.s) || !inner.AtEnd()) return false;
    *sig = parsed;
    return true;
}

}  // namespace vcard

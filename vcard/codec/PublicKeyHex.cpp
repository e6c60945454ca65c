/*
 * Joins the hex of X and Y with no separator and splits the 64 decoded bytes back into the two
 * coordinates.
 */
#include "codec/PublicKeyHex.h"

#include "codec/Hex.h"

#include <cstring>

namespace vcard {

std::string PublicKeyHex(const Sm2PublicKey& pub) {
    return HexEncode(pub.x.data(), pub.x.size()) + HexEncode(pub.y.data(), pub.y.size());
}

bool PublicKeyFromHex(const std::string& hex, Sm2PublicKey* pub) {
    Bytes b;
    // Checking the length before decoding keeps both memcpy calls within `b`.
    if (hex.size() != 2 * (pub->x.size() + pub->y.size()) || !HexDecode(hex, &b)) return false;
    std::memcpy(pub->x.data(), b.data(), pub->x.size());
    std::memcpy(pub->y.data(), b.data() + pub->x.size(), pub->y.size());
    return Sm2IsValidPublicKey(*pub);
}

}  // namespace vcard

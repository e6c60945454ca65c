#include "TestUtil.h"

#include "codec/Hex.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vcard::test {

Bytes Hex(const std::string& hex) {
    Bytes b;
    EXPECT_TRUE(HexDecode(hex, &b)) << hex;
    return b;
}

Sm2Scalar Scalar(const std::string& hex64) {
    Bytes b = Hex(hex64);
    Sm2Scalar s{};
    EXPECT_EQ(b.size(), 32u) << hex64;
    if (b.size() == 32) std::memcpy(s.data(), b.data(), 32);
    return s;
}

Sm2PrivateKey PrivateKey(const std::string& hex64) {
    Sm2PrivateKey k;
    k.d = Scalar(hex64);
    return k;
}

Sm2PublicKey PublicKeyOf(const Sm2PrivateKey& key) {
    Sm2PublicKey pub;
    EXPECT_TRUE(Sm2PublicFromPrivate(key, &pub));
    return pub;
}

}  // namespace vcard::test

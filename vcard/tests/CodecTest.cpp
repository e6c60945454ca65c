// The card's own text and DER codecs: round trips and the malformed inputs they must refuse.
#include "TestUtil.h"

#include "codec/Base64.h"
#include "codec/CiphertextDer.h"
#include "codec/Der.h"
#include "codec/Envelope.h"
#include "codec/Hex.h"
#include "codec/PublicKeyHex.h"
#include "codec/SignatureDer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace vcard {
namespace {

using test::Hex;

TEST(Base64, Rfc4648Vectors) {
    const char* rows[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},      {"foo", "Zm9v"},
                             {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (auto& r : rows) {
        std::string plain = r[0];
        EXPECT_EQ(Base64Encode(ToBytes(plain)), r[1]);
        Bytes back;
        ASSERT_TRUE(Base64Decode(std::string(r[1]), &back)) << r[1];
        EXPECT_EQ(std::string(back.begin(), back.end()), plain);
    }
}

// Each row breaks one rule of canonical Base64, so a decoder that accepts any variant for
// convenience fails here.
TEST(Base64, RefusesNonCanonicalText) {
    const char* rows[] = {
        "Zg",          // missing padding
        "Zg=",         // short padding
        "Zg===",       // too much
        "Z===",        // three pad characters
        "=Zg=",        // padding first
        "Zg==Zg==",    // padding inside
        "Zh==",        // non-zero bits behind the last character
        "Zm9=",        // same for one pad character
        "Zm9v\r\n",    // line end
        "Zm9v Zm9v",   // space
        "Zm9-",        // URL alphabet
        "Zm9v\x80""AAA",
    };
    for (const char* r : rows) {
        // Brace initialisation makes a one-element vector holding 9, which serves as a sentinel
        // for the check below.
        Bytes out{9};
        EXPECT_FALSE(Base64Decode(std::string(r), &out)) << r;
        EXPECT_EQ(out, Bytes{9}) << r;  // untouched on failure
    }
}

TEST(Hex, BothCasesInUpperOut) {
    Bytes b;
    ASSERT_TRUE(HexDecode(std::string("00aBFf10"), &b));
    EXPECT_EQ(b, (Bytes{0x00, 0xAB, 0xFF, 0x10}));
    EXPECT_EQ(HexEncode(b), "00ABFF10");
    // "0" and "abc" have odd lengths, "0G" and "  " hold non-hex characters, and "0x00" carries a
    // prefix; each is refused, and the reused b is not examined afterwards.
    for (const char* bad : {"0", "0G", "  ", "0x00", "abc"}) EXPECT_FALSE(HexDecode(std::string(bad), &b)) << bad;
}

TEST(PublicKeyHex, RoundTripAndRefusals) {
    Sm2PrivateKey d;
    Sm2PublicKey pub;
    ASSERT_TRUE(Sm2GenerateKey(&d, &pub));
    const std::string hex = PublicKeyHex(pub);
    // 128 digits is two coordinates of 32 bytes at two hex digits per byte, x first, as the next
    // line confirms.
    ASSERT_EQ(hex.size(), 128u);
    EXPECT_EQ(hex, HexEncode(Bytes(pub.x.begin(), pub.x.end())) + HexEncode(Bytes(pub.y.begin(), pub.y.end())));
    std::string lower = hex;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Sm2PublicKey back;
    ASSERT_TRUE(PublicKeyFromHex(lower, &back));
    EXPECT_EQ(back, pub);

    std::string offCurve = hex;
    offCurve[127] = offCurve[127] == '0' ? '1' : '0';  // y changed by one: no longer on the curve
    // The refused inputs are empty text, one byte short, one byte long, a non-hex first character,
    // the off-curve point, and a point whose coordinates are all zero.
    const std::string refused[] = {"", hex.substr(0, 126), hex + "00", "G" + hex.substr(1), offCurve,
                                   std::string(128, '0')};
    for (const std::string& bad : refused) EXPECT_FALSE(PublicKeyFromHex(bad, &back)) << bad;
}

// Builds a signature from two 64-digit hex scalars through test::Scalar, so the table rows below
// can stay as text.
Sm2Signature Sig(const std::string& r, const std::string& s) {
    return Sm2Signature{test::Scalar(r), test::Scalar(s)};
}

TEST(SignatureDer, EncodesMinimalIntegers) {
    struct Row {
        const char* r;
        const char* s;
        const char* der;
    };
    // The outer lengths follow from the INTEGERs: 0x26 = 38 = (2 + 33) + (2 + 1) in the first row,
    // and 0x24 = 36 = (2 + 31) + (2 + 1) in the second.
    const Row rows[] = {
        // High bit set: a zero byte in front.
        {"F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3",
         "0000000000000000000000000000000000000000000000000000000000000001",
         "3026022100F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3020101"},
        // Leading zero bytes dropped; zero itself is one byte.
        {"007FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
         "0000000000000000000000000000000000000000000000000000000000000000",
         "3024021F7F" "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF" "020100"},
    };
    for (const Row& row : rows) {
        Bytes der = EncodeSignatureDer(Sig(row.r, row.s));
        EXPECT_EQ(HexEncode(der), row.der);
        Sm2Signature back;
        // Parsing the encoder's output must give back the exact 32-byte fixed-width scalars,
        // including the leading zeros the encoding dropped.
        ASSERT_TRUE(ParseSignatureDer(der, &back));
        EXPECT_EQ(back.r, test::Scalar(row.r));
        EXPECT_EQ(back.s, test::Scalar(row.s));
    }
}

TEST(SignatureDer, RefusesMalformed) {
    Sm2Signature sig;
    // 3006020101020101 is a SEQUENCE of 6 bytes holding two one-byte INTEGERs of value 1; each row
    // below changes one thing in that shape.
    ASSERT_TRUE(ParseSignatureDer(Hex("3006020101020101"), &sig));  // the well-formed control
    const char* rows[] = {
        "",
        "30",
        "300602010102010100",      // trailing byte behind the SEQUENCE
        "3007020101020101",        // length past the end
        "30800201010201010000",    // indefinite length
        "308106020101020101",      // long form for a short length
        "3006020101040101",        // s is an OCTET STRING
        "3009020101020101020101",  // three integers
        "3005020101020100",        // s cut short inside the SEQUENCE
        "300402010102",            // s without a length
        "30070201010202007F",      // s with an unneeded zero byte
        "3006020181020101",        // r negative
        "3026022200F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3020101",  // r of 33 bytes
        "310602010102010101",      // SET, not SEQUENCE
        "3006020001020101",        // r of zero length
    };
    for (const char* hex : rows) {
        Bytes der;
        // The rows are hex text, and a row that does not decode is skipped rather than tested.
        if (!HexDecode(std::string(hex), &der)) continue;
        EXPECT_FALSE(ParseSignatureDer(der, &sig)) << hex;
    }
}

TEST(CiphertextDer, RoundTripAndLongLengths) {
    // The sizes cross DER's length forms: 1, 16 and 100 fit a single length byte, 200 needs 0x81
    // plus one byte, and 70000, above 65535, needs 0x83 plus three bytes.
    for (size_t n : {1u, 16u, 100u, 200u, 70000u}) {
        Sm2Ciphertext c;
        // x has its top bit set, so it needs a zero byte in front, while y shrinks to one byte;
        // both minimal-integer paths are exercised.
        c.x = test::Scalar("80000000000000000000000000000000000000000000000000000000000000FF");
        c.y = test::Scalar("0000000000000000000000000000000000000000000000000000000000000007");
        c.hash.fill(0xAB);
        c.cipher.assign(n, 0x5A);
        Bytes der = EncodeCiphertextDer(c);
        Sm2Ciphertext back;
        ASSERT_TRUE(ParseCiphertextDer(der, &back)) << n;
        EXPECT_EQ(back.x, c.x);
        EXPECT_EQ(back.y, c.y);
        EXPECT_EQ(back.hash, c.hash);
        EXPECT_EQ(back.cipher, c.cipher);
        // Every strict prefix is refused, and so is one trailing byte.
        if (n <= 200) {
            for (size_t cut = 0; cut < der.size(); ++cut)
                EXPECT_FALSE(ParseCiphertextDer(Bytes(der.begin(), der.begin() + cut), &back)) << n << " " << cut;
        }
        der.push_back(0);
        EXPECT_FALSE(ParseCiphertextDer(der, &back));
    }
}

TEST(CiphertextDer, RefusesWrongShapes) {
    // x and y are one-byte INTEGERs 1 and 2, and h32 is an OCTET STRING of 0x20 = 32 bytes written
    // as 64 hex digits.
    const std::string x = "020101", y = "020102", h32 = "0420" + std::string(64, 'A');
    struct Row {
        std::string body;
        const char* why;
    };
    const Row rows[] = {
        {x + y + "041F" + std::string(62, 'A') + "040101", "hash of 31 bytes"},
        {x + y + h32 + "0400", "empty cipher"},
        {x + y + h32, "no cipher"},
        {x + y + h32 + "020101", "cipher as INTEGER"},
        {x + h32 + "040101", "no y"},
        {x + y + h32 + "040101" + "040101", "extra element"},
    };
    for (const Row& r : rows) {
        Bytes body = Hex(r.body), der;
        der.push_back(0x30);
        // A single short-form length byte is enough because the longest body here is 3 + 3 + 34 +
        // 3 + 3 = 46 bytes, below 128.
        der.push_back(uint8_t(body.size()));
        der.insert(der.end(), body.begin(), body.end());
        Sm2Ciphertext c;
        EXPECT_FALSE(ParseCiphertextDer(der, &c)) << r.why;
    }
}

// Every field gets its own fill byte, so a field written at the wrong offset shows up in the
// layout checks.
Envelope SampleEnvelope() {
    Envelope e;
    e.encryptedPrivateKey.assign(32, 0x11);
    e.publicKey.x.fill(0x22);
    e.publicKey.y.fill(0x33);
    e.sessionKey.x.fill(0x44);
    e.sessionKey.y.fill(0x55);
    e.sessionKey.hash.fill(0x66);
    e.sessionKey.cipher.assign(16, 0x77);
    return e;
}

TEST(Envelope, LayoutRoundTrip) {
    Bytes blob = EncodeEnvelope(SampleEnvelope());
    ASSERT_EQ(blob.size(), size_t(kEnvelopeSize));
    // The first 12 bytes are the version, algorithm and bits fields, at offsets 0, 4 and 8 in the
    // table further down.
    EXPECT_EQ(HexEncode(Bytes(blob.begin(), blob.begin() + 12)), "010000000104000000010000");
    // The key field runs from 12 to 76, which is 64 bytes; a 32-byte key sits in its second half,
    // at 44, behind 32 bytes of zero padding.
    EXPECT_EQ(blob[12 + 32], 0x11);
    EXPECT_EQ(blob[76], 0x00);  // BitLen 256, little-endian
    EXPECT_EQ(blob[77], 0x01);
    // Offset 368 follows 208 + 64 for C1 x, 272 + 64 for C1 y, and 32 hash bytes from 336.
    EXPECT_EQ(blob[368], 16);   // CipherLen
    Envelope back;
    ASSERT_TRUE(ParseEnvelope(blob, &back));
    EXPECT_EQ(back.encryptedPrivateKey, SampleEnvelope().encryptedPrivateKey);
    EXPECT_EQ(back.publicKey, SampleEnvelope().publicKey);
    EXPECT_EQ(back.sessionKey.cipher, SampleEnvelope().sessionKey.cipher);
    EXPECT_EQ(back.sessionKey.hash, SampleEnvelope().sessionKey.hash);
}

TEST(Envelope, RefusesEveryWrongFixedField) {
    struct Row {
        size_t offset;
        const char* what;
    };
    const Row rows[] = {
        {0, "version"},         {4, "algorithm"},           {8, "bits"},
        {12, "key padding"},    {76, "public key bit length"}, {80, "x padding"},
        {144, "y padding"},     {208, "C1 x padding"},      {272, "C1 y padding"},
        {368, "cipher length"},
    };
    const Bytes good = EncodeEnvelope(SampleEnvelope());
    for (const Row& r : rows) {
        Bytes blob = good;
        // Flipping the low bit of the first byte of each fixed field shows that the parser checks
        // every fixed value and every zero padding.
        blob[r.offset] ^= 0x01;
        Envelope e;
        EXPECT_FALSE(ParseEnvelope(blob, &e)) << r.what;
    }
    Envelope e;
    // The length must be exactly kEnvelopeSize: one byte fewer, one byte more or an empty input is
    // refused.
    EXPECT_FALSE(ParseEnvelope(Bytes(good.begin(), good.end() - 1), &e));
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_FALSE(ParseEnvelope(longer, &e));
    EXPECT_FALSE(ParseEnvelope(Bytes(), &e));
}

}  // namespace
}  // namespace vcard

namespace vcard {
namespace {

TEST(DerStructure, WellFormedTable) {
    struct Row {
        const char* hex;
        bool ok;
    };
    const Row rows[] = {
        {"0500", true},                    // NULL
        {"3000", true},                    // empty SEQUENCE
        {"3003020101", true},
        {"300502010102", false},           // child cut short
        {"3004020101", false},             // SEQUENCE longer than the input
        {"30030201010000", false},         // bytes behind the element
        {"3005020101", false},
        {"300402030101", false},           // child longer than its parent
        {"300402020101", true},
        {"A003020101", true},              // context tag, constructed
        {"1F0100", false},                 // high tag number
        {"30810300000000", false},         // non-minimal length (and wrong content)
        {"3080020101" "0000", false},      // indefinite length
        {"0401FF", true},
        {"", false},
    };
    for (const Row& r : rows) {
        Bytes b;
        if (!HexDecode(std::string(r.hex), &b)) continue;
        EXPECT_EQ(DerIsWellFormed(b.data(), b.size()), r.ok) << r.hex;
    }
    // Deep nesting is bounded.
    Bytes deep;
    // Each pass puts a SEQUENCE header in front that wraps everything built so far, whose size is
    // 2 * i bytes; the last length is 78, so all lengths stay in short form. The structure is
    // otherwise valid, so only a depth limit can refuse it.
    for (int i = 0; i < 40; ++i) deep.insert(deep.begin(), {0x30, uint8_t(2 * i)});
    EXPECT_FALSE(DerIsWellFormed(deep.data(), deep.size()));
}

}  // namespace
}  // namespace vcard

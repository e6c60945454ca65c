// Known-answer tests of the libgcrypt wrappers: the published SM3, SM4 and SM2 examples.
#include "TestUtil.h"

#include "codec/Hex.h"
#include "crypto/Gcrypt.h"
#include "crypto/Kdf.h"
#include "crypto/Sm2.h"
#include "crypto/Sm3.h"
#include "crypto/Sm4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vcard {
namespace {

using test::Hex;
using test::Scalar;

TEST(Sm3, StandardVectors) {
    struct Row {
        std::string message;
        const char* digest;
    };
    const Row rows[] = {
        {"abc", "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"},
        {"abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd",
         "DEBE9FF92275B8A138604889C18E5A4D6FDB70E5387E5765293DCBA39C0C5732"},
    };
    for (const Row& r : rows) {
        Sm3Digest d = test::Sm3Of(r.message.data(), r.message.size());
        EXPECT_EQ(HexEncode(d.data(), d.size()), r.digest) << r.message;
    }
}

TEST(Sm3, IncrementalEqualsOneShot) {
    Sm3Hasher h;
    h.Update("ab", 2);
    // A zero-length update must leave the running state unchanged.
    h.Update("", 0);
    h.Update("c", 1);
    Sm3Digest a;
    ASSERT_TRUE(h.Final(&a));
    EXPECT_EQ(a, test::Sm3Of("abc", 3));
}

// When libgcrypt can't hash, every user of SM3 fails instead of going on with a digest of zeros.
TEST(Sm3, FailuresAreReportedNotZeros) {
    // The key and public point are derived before the failure guard exists, since deriving them
    // also goes through libgcrypt; only the calls below face failing allocations.
    const Sm2PrivateKey d = test::PrivateKey("394F380959E96C0C2D86A7078FA8D6316655D7D4CD3EA1BD5526BDF14B9C8446");
    const Sm2PublicKey pub = test::PublicKeyOf(d);
    test::GcryptAllocationsFail fail;
    Sm3Digest out;
    // A fill of 0xA5 tells apart an untouched digest from one overwritten with zeros.
    out.fill(0xA5);
    const Sm3Digest untouched = out;
    EXPECT_FALSE(Sm3("abc", 3, &out));
    Sm3Hasher h;
    h.Update("abc", 3);
    EXPECT_FALSE(h.Final(&out));
    EXPECT_FALSE(Sm2SignatureDigest(pub, "abc", 3, &out));
    EXPECT_EQ(out, untouched);
    Sm2Signature sig;
    EXPECT_FALSE(Sm2Sign(d, pub, "abc", 3, &sig));
}

TEST(Sm4, StandardVectorBothWays) {
    Bytes key = Hex("0123456789ABCDEFFEDCBA9876543210");
    Sm4Key k;
    std::memcpy(k.data(), key.data(), 16);
    // The 16-byte key also serves as the plaintext, so one block is encrypted.
    Bytes plain = key, cipher, back;
    ASSERT_TRUE(Sm4EcbEncrypt(k, plain, &cipher));
    EXPECT_EQ(HexEncode(cipher), "681EDF34D206965E86B3E94F536E4246");
    ASSERT_TRUE(Sm4EcbDecrypt(k, cipher, &back));
    EXPECT_EQ(back, plain);
}

TEST(Sm4, RefusesPartialBlocks) {
    Sm4Key k{};
    Bytes out;
    // Zero is refused along with 1, 15, 17 and 31; only whole 16-byte blocks of at least one block
    // decrypt.
    for (size_t n : {0u, 1u, 15u, 17u, 31u}) EXPECT_FALSE(Sm4EcbDecrypt(k, Bytes(n, 1), &out)) << n;
}

// GM/T 0003.5 annex A: signature on sm2p256v1 with the default ID.
const char kExampleD[] = "394F380959E96C0C2D86A7078FA8D6316655D7D4CD3EA1BD5526BDF14B9C8446";
const char kExampleX[] = "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020";
const char kExampleY[] = "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13";
const char kExampleE[] = "F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640";
const char kExampleR[] = "F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3";
const char kExampleS[] = "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA";
const char kExampleMessage[] = "message digest";

// The public point derived from kExampleD must equal the example's x and y, and the digest must
// equal its e, before the published r and s are checked to verify.
TEST(Sm2, ExampleKeyDigestAndSignature) {
    Sm2PrivateKey d = test::PrivateKey(kExampleD);
    Sm2PublicKey pub = test::PublicKeyOf(d);
    EXPECT_EQ(pub.x, Scalar(kExampleX));
    EXPECT_EQ(pub.y, Scalar(kExampleY));
    Sm3Digest e;
    ASSERT_TRUE(Sm2SignatureDigest(pub, kExampleMessage, std::strlen(kExampleMessage), &e));
    EXPECT_EQ(HexEncode(e.data(), e.size()), kExampleE);
    Sm2Signature sig{Scalar(kExampleR), Scalar(kExampleS)};
    EXPECT_TRUE(Sm2Verify(pub, kExampleMessage, std::strlen(kExampleMessage), sig));
}

TEST(Sm2, VerifyRejectsAnyChange) {
    Sm2PrivateKey d = test::PrivateKey(kExampleD);
    Sm2PublicKey pub = test::PublicKeyOf(d);
    Sm2Signature good{Scalar(kExampleR), Scalar(kExampleS)};
    std::string msg = kExampleMessage;
    Sm2Signature badR = good, badS = good, zero{};
    // One bit is flipped in the last byte of r and in the top byte of s; an all-zero signature and
    // a one-letter change of the message are refused too.
    badR.r[31] ^= 1;
    badS.s[0] ^= 0x80;
    EXPECT_FALSE(Sm2Verify(pub, "message digesT", 14, good));
    EXPECT_FALSE(Sm2Verify(pub, msg.data(), msg.size(), badR));
    EXPECT_FALSE(Sm2Verify(pub, msg.data(), msg.size(), badS));
    EXPECT_FALSE(Sm2Verify(pub, msg.data(), msg.size(), zero));
    // d = 2 gives a different, valid key, so the refusal comes from the key not matching, not from
    // a malformed point.
    Sm2PublicKey other = test::PublicKeyOf(test::PrivateKey(
        "0000000000000000000000000000000000000000000000000000000000000002"));
    EXPECT_FALSE(Sm2Verify(other, msg.data(), msg.size(), good));
}

TEST(Sm2, SignIsDeterministicAndVerifies) {
    Sm2PrivateKey d = test::PrivateKey(kExampleD);
    Sm2PublicKey pub = test::PublicKeyOf(d);
    Sm2Signature a, b;
    ASSERT_TRUE(Sm2Sign(d, pub, "0123456789ABCDEF", 16, &a));
    ASSERT_TRUE(Sm2Sign(d, pub, "0123456789ABCDEF", 16, &b));
    // Two calls over the same input give the same r and s, so the nonce does not change between
    // calls.
    EXPECT_EQ(a.r, b.r);
    EXPECT_EQ(a.s, b.s);
    EXPECT_TRUE(Sm2Verify(pub, "0123456789ABCDEF", 16, a));
    EXPECT_FALSE(Sm2Verify(pub, "0123456789ABCDEG", 16, a));
}

TEST(Sm2, PrivateKeyRange) {
    struct Row {
        const char* d;
        bool valid;
    };
    const Row rows[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", false},
        {"0000000000000000000000000000000000000000000000000000000000000001", true},
        // n - 2 is the largest usable scalar, n - 1 and n are not.
        {"FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54121", true},
        {"FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122", false},
        {"FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123", false},
        {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", false},
    };
    for (const Row& r : rows) {
        Sm2PublicKey pub;
        EXPECT_EQ(Sm2PublicFromPrivate(test::PrivateKey(r.d), &pub), r.valid) << r.d;
    }
}

TEST(Sm2, PublicKeyValidity) {
    Sm2PublicKey good{Scalar(kExampleX), Scalar(kExampleY)};
    EXPECT_TRUE(Sm2IsValidPublicKey(good));
    Sm2PublicKey offCurve = good;
    offCurve.y[31] ^= 1;
    EXPECT_FALSE(Sm2IsValidPublicKey(offCurve));
    // The all-zero point is refused as well as the point with a changed y.
    EXPECT_FALSE(Sm2IsValidPublicKey(Sm2PublicKey{}));
}

TEST(Sm2, GeneratedKeysAreConsistent) {
    Sm2PrivateKey d;
    Sm2PublicKey pub;
    ASSERT_TRUE(Sm2GenerateKey(&d, &pub));
    EXPECT_EQ(test::PublicKeyOf(d), pub);
    Sm2PrivateKey d2;
    Sm2PublicKey pub2;
    ASSERT_TRUE(Sm2GenerateKey(&d2, &pub2));
    // Two generated keys must differ; equality would mean the randomness was not used.
    EXPECT_NE(d.d, d2.d);
}

TEST(Sm2, EncryptDecryptRoundTrip) {
    Sm2PrivateKey d = test::PrivateKey(kExampleD);
    Sm2PublicKey pub = test::PublicKeyOf(d);
    // The messages cover one byte, one block, a long input, embedded zero bytes and bytes with the
    // high bit set.
    for (std::string msg : {std::string("a"), std::string("0123456789ABCDEF"), std::string(5000, 'x'),
                            std::string("\x01\x00\x00\x02", 4), std::string("\xFF\x80\x00", 3)}) {
        Sm2Ciphertext c;
        ASSERT_TRUE(Sm2Encrypt(pub, msg.data(), msg.size(), &c)) << msg.size();
        // The encrypted part has the message's length and no padding, so len(cipher) == len(msg)
        // for every row.
        EXPECT_EQ(c.cipher.size(), msg.size());
        Bytes plain;
        ASSERT_TRUE(Sm2Decrypt(d, c, &plain));
        EXPECT_EQ(std::string(plain.begin(), plain.end()), msg);
        Sm2Ciphertext tampered = c;
        tampered.cipher[0] ^= 1;
        // Each tampering changes only one of cipher, hash or C1 y, and each is refused on its own.
        EXPECT_FALSE(Sm2Decrypt(d, tampered, &plain));
        tampered = c;
        tampered.hash[5] ^= 1;
        EXPECT_FALSE(Sm2Decrypt(d, tampered, &plain));
        tampered = c;
        tampered.y[31] ^= 1;  // C1 off the curve
        EXPECT_FALSE(Sm2Decrypt(d, tampered, &plain));
    }
}

TEST(Sm2, EncryptRefusesEmptyMessagesAndBadKeys) {
    Sm2PublicKey pub = test::PublicKeyOf(test::PrivateKey(kExampleD));
    Sm2Ciphertext c;
    EXPECT_FALSE(Sm2Encrypt(pub, "", 0, &c));
    EXPECT_TRUE(Sm2Encrypt(pub, "\0ab", 3, &c));  // leading zero bytes are data like any other
    Sm2PublicKey off = pub;
    off.y[31] ^= 1;
    EXPECT_FALSE(Sm2Encrypt(off, "ab", 2, &c));
}

// GM/T 0003.5 annex A: encryption of "encryption standard" with a fixed k.
TEST(Sm2, EncryptionExample) {
    Sm2PrivateKey d = test::PrivateKey(kExampleD);
    Sm2PublicKey pub = test::PublicKeyOf(d);
    const char msg[] = "encryption standard";
    Sm2Ciphertext c;
    // The fixed nonce k from the example makes C1, C3 and C2 reproducible, so all three can be
    // compared byte for byte.
    ASSERT_TRUE(Sm2EncryptWithNonce(pub, msg, std::strlen(msg),
                                    Scalar("59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21"), &c));
    EXPECT_EQ(HexEncode(c.x.data(), 32), "04EBFC718E8D1798620432268E77FEB6415E2EDE0E073C0F4F640ECD2E149A73");
    EXPECT_EQ(HexEncode(c.y.data(), 32), "E858F9D81E5430A57B36DAAB8F950A3C64E6EE6A63094D99283AFF767E124DF0");
    EXPECT_EQ(HexEncode(c.hash.data(), 32), "59983C18F809E262923C53AEC295D30383B54E39D609D160AFCB1908D0BD8766");
    EXPECT_EQ(HexEncode(c.cipher), "21886CA989CA9C7D58087307CA93092D651EFA");
    Bytes plain;
    ASSERT_TRUE(Sm2Decrypt(d, c, &plain));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), msg);
}

TEST(Kdf, Pbkdf2Sm3DependsOnEveryInput) {
    // Aggregate initialisation zero-fills the remaining bytes, so the two salts differ only in
    // their third byte.
    const uint8_t salt[16] = {1, 2, 3};
    const uint8_t salt2[16] = {1, 2, 4};
    Sm3Digest a, b, c, d;
    ASSERT_TRUE(Pbkdf2Sm3("123456", 6, salt, 16, 100, &a));
    ASSERT_TRUE(Pbkdf2Sm3("123456", 6, salt, 16, 100, &b));
    ASSERT_TRUE(Pbkdf2Sm3("123457", 6, salt, 16, 100, &c));
    ASSERT_TRUE(Pbkdf2Sm3("123456", 6, salt2, 16, 100, &d));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    // One more iteration also changes the output.
    ASSERT_TRUE(Pbkdf2Sm3("123456", 6, salt, 16, 101, &d));
    EXPECT_NE(a, d);
    // An empty password is refused rather than derived.
    EXPECT_FALSE(Pbkdf2Sm3("", 0, salt, 16, 100, &d));
}

// The reference implementation's Argon2id vector (version 0x13, 2 passes over 64 MiB, one lane).
TEST(Kdf, Argon2idKnownAnswerAndInputs) {
    Sm3Digest d;
    // The memory argument counts KiB: 65536 KiB is the 64 MiB of the comment above, and 2 is the
    // pass count.
    ASSERT_TRUE(Argon2id("password", 8, reinterpret_cast<const uint8_t*>("somesalt"), 8, 2, 65536, &d));
    EXPECT_EQ(HexEncode(d.data(), d.size()), "09316115D5CF24ED5A15A31A3BA326E5CF32EDC24702987C02B6566F61913CF7");
    const uint8_t salt[16] = {1, 2, 3};
    Sm3Digest a, b;
    // Changing the pass count from 1 to 2, or the memory from 64 to 128 KiB, must each change the
    // digest.
    ASSERT_TRUE(Argon2id("123456", 6, salt, 16, 1, 64, &a));
    ASSERT_TRUE(Argon2id("123456", 6, salt, 16, 2, 64, &b));
    EXPECT_NE(a, b);
    ASSERT_TRUE(Argon2id("123456", 6, salt, 16, 1, 128, &b));
    EXPECT_NE(a, b);
    EXPECT_FALSE(Argon2id("", 0, salt, 16, 1, 64, &b));
    EXPECT_FALSE(Argon2id("123456", 6, salt, 16, 1, 4, &b)) << "less than 8 KiB";
}

// Private scalars live in libgcrypt's secure pool (wiped when freed), not in ordinary heap: the
// secret MPIs and the private-key S-expressions that signing and decryption build from them.
TEST(Gcrypt, PrivateKeysLieInSecureMemory) {
    ASSERT_TRUE(EnsureGcrypt());
    // A direct secure allocation shows the pool exists before the key S-expression is tested for
    // it.
    void* p = gcry_malloc_secure(32);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(gcry_is_secure(p)) << "no secure pool";
    gcry_free(p);
    Sexp key;
    ASSERT_TRUE(Sm2PrivateKeySexp(test::PrivateKey(kExampleD), &key));
    EXPECT_TRUE(gcry_is_secure(key.get()));
    // The d token is pulled out of the S-expression and read back as an unsigned MPI, to confirm
    // the secure copy holds the given scalar.
    Sexp d(gcry_sexp_find_token(key.get(), "d", 0));
    Mpi m(gcry_sexp_nth_mpi(d.get(), 1, GCRYMPI_FMT_USG));
    EXPECT_EQ(gcry_mpi_cmp(m.get(), MpiFromFixed(Scalar(kExampleD)).get()), 0);
}

// Secret scalars take libgcrypt's constant-time point multiplication, which it picks by this flag.
TEST(Gcrypt, SecretScalarsAreFlaggedSecure) {
    const Sm2Scalar k = Scalar(kExampleD);
    // Both MPIs come from the same scalar, so they must compare equal, and only the secret one
    // carries the secure flag.
    Mpi secret = SecretMpiFromFixed(k), plain = MpiFromFixed(k);
    ASSERT_TRUE(secret && plain);
    EXPECT_TRUE(gcry_mpi_get_flag(secret.get(), GCRYMPI_FLAG_SECURE));
    EXPECT_EQ(gcry_mpi_cmp(secret.get(), plain.get()), 0);
}

TEST(Sm4, GcmSealsAndRefusesAnyChange) {
    Sm4Key key{}, other{};
    key[0] = 1;
    other[0] = 2;
    const Bytes plain = Hex("00112233445566778899AABBCCDDEEFF0011223344556677");
    Bytes sealed, opened;
    ASSERT_TRUE(Sm4GcmSeal(key, "here", plain.data(), plain.size(), &sealed));
    // The sealed output grows by exactly kGcmOverhead over the plaintext.
    EXPECT_EQ(sealed.size(), plain.size() + kGcmOverhead);
    // The plaintext bytes must not appear anywhere in the sealed output.
    EXPECT_EQ(std::search(sealed.begin(), sealed.end(), plain.begin(), plain.end()), sealed.end());
    ASSERT_TRUE(Sm4GcmOpen(key, "here", sealed, &opened));
    EXPECT_EQ(opened, plain);
    Bytes again;
    ASSERT_TRUE(Sm4GcmSeal(key, "here", plain.data(), plain.size(), &again));
    EXPECT_NE(again, sealed);  // a new nonce each time
    EXPECT_FALSE(Sm4GcmOpen(other, "here", sealed, &opened));
    // A different label string with the right key is refused, so the label is bound into the seal.
    EXPECT_FALSE(Sm4GcmOpen(key, "there", sealed, &opened));
    // Flipping any single byte, nonce and tag included, must make the open fail.
    for (size_t i = 0; i < sealed.size(); ++i) {
        Bytes changed = sealed;
        changed[i] ^= 0x01;
        EXPECT_FALSE(Sm4GcmOpen(key, "here", changed, &opened)) << "byte " << i;
    }
    EXPECT_FALSE(Sm4GcmOpen(key, "here", Bytes(sealed.begin(), sealed.end() - 1), &opened));
    EXPECT_EQ(opened, plain);  // untouched by the refusals
}

TEST(Gcrypt, FirstUseFromManyThreads) {
    std::vector<std::thread> threads;
    std::vector<Sm3Digest> out(8);
    // Eight threads hash at the same time, and every result must equal the digest computed on one
    // thread.
    for (size_t i = 0; i < out.size(); ++i) threads.emplace_back([&out, i] { Sm3("abc", 3, &out[i]); });
    for (auto& t : threads) t.join();
    for (const auto& d : out) EXPECT_EQ(d, test::Sm3Of("abc", 3));
}

}  // namespace
}  // namespace vcard

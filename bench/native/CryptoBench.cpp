// The virtual card's SM2/SM3/SM4 wrappers against OpenSSL 3's libcrypto, in one run. Three rows
// per operation: "card" is vcard/crypto as the card calls it; "gcrypt" is libgcrypt alone with
// its S-expressions built once, the floor our wrappers stand on; "openssl" is libcrypto with
// its usual per-call set-up (context per call, algorithms fetched once). bench/summarize.py
// turns the medians into the ratios of bench/README.md.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <gcrypt.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "card/Secrets.h"
#include "crypto/Gcrypt.h"
#include "crypto/Kdf.h"
#include "crypto/Sm2.h"
#include "crypto/Sm3.h"
#include "crypto/Sm4.h"

namespace {

// The default data text of the test window: what a tester signs and encrypts.
const char kMessage[] = "0123456789ABCDEF";
// sizeof counts the terminating NUL, so 17 − 1 = 16 bytes are hashed, signed and encrypted.
const size_t kMessageSize = sizeof kMessage - 1;
// Sixteen characters; OpensslSm2Init passes a length of 16, which leaves out the terminator.
const unsigned char kSm2Id[] = "1234567812345678";

// Each size is a whole number of 16-byte SM4 blocks, so the OpenSSL ECB row can turn padding off.
const int64_t kSizes[] = {16, 1024, 64 * 1024};

// A fixed byte pattern, so every row hashes and encrypts the same input: byte 0 is 7, byte 1 is
// 138, and byte 2 is 269 mod 256 = 13.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

// ---- the card's wrappers ----

struct CardKeys {
    vcard::Sm2PrivateKey key;
    vcard::Sm2PublicKey pub;
    bool ok = false;
    // A function-local static makes one key pair on first use, so key generation stays outside
    // every timed loop and every card row uses the same pair; ok records whether generation
    // succeeded.
    static const CardKeys& Get() {
        static CardKeys k = [] {
            CardKeys c;
            c.ok = vcard::Sm2GenerateKey(&c.key, &c.pub);
            return c;
        }();
        return k;
    }
};

// Each iteration signs the same 16 bytes. SkipWithError marks the row as failed, and items per
// iteration give the report its signatures per second.
void card_sm2_sign(benchmark::State& state) {
    const CardKeys& k = CardKeys::Get();
    vcard::Sm2Signature sig;
    for (auto _ : state)
        if (!vcard::Sm2Sign(k.key, k.pub, kMessage, kMessageSize, &sig)) state.SkipWithError("sign failed");
    state.SetItemsProcessed(state.iterations());
}

void card_sm2_verify(benchmark::State& state) {
    const CardKeys& k = CardKeys::Get();
    vcard::Sm2Signature sig;
    // The signature is made once before the loop, so only verification is timed.
    if (!vcard::Sm2Sign(k.key, k.pub, kMessage, kMessageSize, &sig)) state.SkipWithError("sign failed");
    for (auto _ : state)
        if (!vcard::Sm2Verify(k.pub, kMessage, kMessageSize, sig)) state.SkipWithError("verify failed");
    state.SetItemsProcessed(state.iterations());
}

void card_sm2_encrypt(benchmark::State& state) {
    const CardKeys& k = CardKeys::Get();
    vcard::Sm2Ciphertext ct;
    for (auto _ : state)
        if (!vcard::Sm2Encrypt(k.pub, kMessage, kMessageSize, &ct)) state.SkipWithError("encrypt failed");
    state.SetItemsProcessed(state.iterations());
}

void card_sm2_decrypt(benchmark::State& state) {
    const CardKeys& k = CardKeys::Get();
    vcard::Sm2Ciphertext ct;
    vcard::Bytes plain;
    // The ciphertext is made once; each iteration decrypts it and checks that 16 bytes come back.
    if (!vcard::Sm2Encrypt(k.pub, kMessage, kMessageSize, &ct)) state.SkipWithError("encrypt failed");
    for (auto _ : state)
        if (!vcard::Sm2Decrypt(k.key, ct, &plain) || plain.size() != kMessageSize)
            state.SkipWithError("decrypt failed");
    state.SetItemsProcessed(state.iterations());
}

void card_sm3(benchmark::State& state) {
    // The input length comes from the Arg set by Sizes, and bytes processed (iterations × length)
    // give the report its throughput.
    const auto data = Pattern(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        vcard::Sm3Digest d;
        if (!vcard::Sm3(data.data(), data.size(), &d)) state.SkipWithError("SM3 failed");
        // Keeps the digest alive so the call cannot be optimised away.
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void card_sm4_ecb(benchmark::State& state) {
    // The key goes in with every call, so each iteration includes the wrapper's key handling.
    const vcard::Sm4Key key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const vcard::Bytes data = Pattern(static_cast<size_t>(state.range(0)));
    vcard::Bytes out;
    for (auto _ : state)
        if (!vcard::Sm4EcbEncrypt(key, data, &out)) state.SkipWithError("sm4 failed");
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The salted PIN hash the card checks once per PIN presented, at its full cost (Argon2id over
// 32 MiB, 3 passes): what one offline guess costs with libgcrypt on one core.
void card_pin_hash(benchmark::State& state) {
    const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    vcard::Sm3Digest out;
    for (auto _ : state)
        if (!vcard::Argon2id("1234", 4, salt, sizeof salt, vcard::kFullKdfCost.passes, vcard::kFullKdfCost.memoryKiB,
                             &out))
            state.SkipWithError("kdf failed");
    state.SetItemsProcessed(state.iterations());
}

// The share of the above that is the system's, not the guess's: first touch of 32 MiB fresh memory
// (an offline guesser reuses its memory and doesn't pay it).
void first_touch_32mib(benchmark::State& state) {
    // memoryKiB × 1024 bytes, the same amount Argon2id is given above.
    const size_t size = size_t(vcard::kFullKdfCost.memoryKiB) * 1024;
    for (auto _ : state) {
        volatile char* p = static_cast<volatile char*>(std::malloc(size));
        if (!p) state.SkipWithError("no memory");
        // One write per 4096 bytes touches each page once, so every page must be mapped; at 32 MiB
        // that is 8192 writes. Through volatile, the writes cannot be dropped.
        for (size_t i = 0; p && i < size; i += 4096) p[i] = 1;
        std::free(const_cast<char*>(p));
    }
}

// The salted PIN hash of image formats 1 and 2 (PBKDF2 with HMAC-SM3), for comparison.
void card_pin_hash_pbkdf2(benchmark::State& state) {
    const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    vcard::Sm3Digest out;
    for (auto _ : state)
        if (!vcard::Pbkdf2Sm3("1234", 4, salt, sizeof salt, static_cast<uint32_t>(state.range(0)), &out))
            state.SkipWithError("kdf failed");
    state.SetItemsProcessed(state.iterations());
}

// ---- libgcrypt alone: S-expressions built once, handles reused ----

struct GcryptKeys {
    // Both handles live for the whole run and are never released.
    gcry_sexp_t priv = nullptr;  // (private-key (ecc (curve) (q) (d)))
    gcry_sexp_t pub = nullptr;   // (public-key (ecc (curve) (q)))
    bool ok = false;
    static const GcryptKeys& Get() {
        static GcryptKeys k = [] {
            GcryptKeys g;
            // libgcrypt must be set up before any S-expression is built.
            if (!vcard::EnsureGcrypt()) return g;
            gcry_sexp_t params = nullptr, pair = nullptr;
            if (gcry_sexp_build(&params, nullptr, "(genkey (ecc (curve sm2p256v1)))") != 0) return g;
            if (gcry_pk_genkey(&pair, params) == 0) {
                // find_token gives back new S-expressions that do not depend on pair, so pair can
                // be released below while priv and pub stay.
                g.priv = gcry_sexp_find_token(pair, "private-key", 0);
                g.pub = gcry_sexp_find_token(pair, "public-key", 0);
                // ok is set only when both halves were found.
                g.ok = g.priv && g.pub;
            }
            gcry_sexp_release(params);
            gcry_sexp_release(pair);
            return g;
        }();
        return k;
    }
};

// Hashes the message once with SM3 and builds the data S-expression from the given format; %b
// takes a length and a pointer, here 32 and the digest.
gcry_sexp_t GcryptHashData(const char* flags) {
    uint8_t e[32];
    gcry_md_hash_buffer(GCRY_MD_SM3, e, kMessage, kMessageSize);
    gcry_sexp_t data = nullptr;
    gcry_sexp_build(&data, nullptr, flags, 32, e);
    return data;
}

void gcrypt_sm2_sign(benchmark::State& state) {
    const GcryptKeys& k = GcryptKeys::Get();
    // The rfc6979 flag makes the nonce come from the key and digest, as opposed to the
    // random-nonce row below.
    gcry_sexp_t data = GcryptHashData("(data (flags sm2 rfc6979) (hash sm3 %b))");
    for (auto _ : state) {
        gcry_sexp_t sig = nullptr;
        if (gcry_pk_sign(&sig, data, k.priv) != 0) state.SkipWithError("sign failed");
        gcry_sexp_release(sig);
    }
    gcry_sexp_release(data);
    state.SetItemsProcessed(state.iterations());
}

// libgcrypt's default SM2 signing: a fresh random nonce per signature.
void gcrypt_sm2_sign_random_nonce(benchmark::State& state) {
    const GcryptKeys& k = GcryptKeys::Get();
    gcry_sexp_t data = GcryptHashData("(data (flags sm2) (hash sm3 %b))");
    for (auto _ : state) {
        gcry_sexp_t sig = nullptr;
        if (gcry_pk_sign(&sig, data, k.priv) != 0) state.SkipWithError("sign failed");
        gcry_sexp_release(sig);
    }
    gcry_sexp_release(data);
    state.SetItemsProcessed(state.iterations());
}

void gcrypt_sm2_verify(benchmark::State& state) {
    const GcryptKeys& k = GcryptKeys::Get();
    // Verification does not depend on how the nonce was chosen, so the plain data form checks a
    // signature made with the rfc6979 form.
    gcry_sexp_t data = GcryptHashData("(data (flags sm2) (hash sm3 %b))");
    gcry_sexp_t sign = GcryptHashData("(data (flags sm2 rfc6979) (hash sm3 %b))");
    gcry_sexp_t sig = nullptr;
    gcry_pk_sign(&sig, sign, k.priv);
    for (auto _ : state)
        if (gcry_pk_verify(sig, data, k.pub) != 0) state.SkipWithError("verify failed");
    gcry_sexp_release(sig);
    gcry_sexp_release(sign);
    gcry_sexp_release(data);
    state.SetItemsProcessed(state.iterations());
}

void gcrypt_sm2_encrypt(benchmark::State& state) {
    const GcryptKeys& k = GcryptKeys::Get();
    gcry_sexp_t data = nullptr;
    // %b reads its length as an int, hence the cast of the size_t.
    gcry_sexp_build(&data, nullptr, "(data (flags sm2) (value %b))", (int)kMessageSize, kMessage);
    for (auto _ : state) {
        gcry_sexp_t ct = nullptr;
        if (gcry_pk_encrypt(&ct, data, k.pub) != 0) state.SkipWithError("encrypt failed");
        gcry_sexp_release(ct);
    }
    gcry_sexp_release(data);
    state.SetItemsProcessed(state.iterations());
}

void gcrypt_sm2_decrypt(benchmark::State& state) {
    const GcryptKeys& k = GcryptKeys::Get();
    gcry_sexp_t data = nullptr, ct = nullptr, encVal = nullptr;
    gcry_sexp_build(&data, nullptr, "(data (flags sm2) (value %b))", (int)kMessageSize, kMessage);
    gcry_pk_encrypt(&ct, data, k.pub);
    // gcry_pk_encrypt gives (enc-val (sm2 ...)); decryption wants the sm2 flag beside it.
    gcry_sexp_t sm2 = gcry_sexp_find_token(ct, "sm2", 0);
    // %S puts the sm2 subtree found above inside the new enc-val list.
    gcry_sexp_build(&encVal, nullptr, "(enc-val (flags sm2) %S)", sm2);
    for (auto _ : state) {
        gcry_sexp_t plain = nullptr;
        if (gcry_pk_decrypt(&plain, encVal, k.priv) != 0) state.SkipWithError("decrypt failed");
        gcry_sexp_release(plain);
    }
    // The token found above is its own object and is released separately from ct.
    gcry_sexp_release(sm2);
    gcry_sexp_release(encVal);
    gcry_sexp_release(ct);
    gcry_sexp_release(data);
    state.SetItemsProcessed(state.iterations());
}

void gcrypt_sm3(benchmark::State& state) {
    // No key is built here, so libgcrypt is set up directly.
    vcard::EnsureGcrypt();
    const auto data = Pattern(static_cast<size_t>(state.range(0)));
    uint8_t d[32];
    for (auto _ : state) {
        gcry_md_hash_buffer(GCRY_MD_SM3, d, data.data(), data.size());
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void gcrypt_sm4_ecb(benchmark::State& state) {
    vcard::EnsureGcrypt();
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const auto data = Pattern(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> out(data.size());
    gcry_cipher_hd_t hd = nullptr;
    // The handle is opened once, outside the loop.
    gcry_cipher_open(&hd, GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_ECB, 0);
    for (auto _ : state) {
        // The key schedule per message, as the card does it; only the handle is kept.
        if (gcry_cipher_setkey(hd, key, sizeof key) != 0 ||
            gcry_cipher_encrypt(hd, out.data(), out.size(), data.data(), data.size()) != 0)
            state.SkipWithError("sm4 failed");
    }
    gcry_cipher_close(hd);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// ---- OpenSSL 3 ----

struct OpensslKey {
    EVP_PKEY* pkey = nullptr;
    static const OpensslKey& Get() {
        static OpensslKey k = [] {
            OpensslKey o;
            // Generates one SM2 key on first use, shared by every OpenSSL row.
            o.pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
            return o;
        }();
        return k;
    }
};

// The distinguishing ID goes to the signature context after the init call. Handed to the
// init call itself, the libcrypto of Debian 12 (3.0.19) fails the init on every CPU and queues
// no error: its SM2 signature applies the init parameters before it marks the Z digest as
// still to be computed, and so takes the ID for one "set too late".
bool OpensslSm2Init(EVP_MD_CTX* ctx, EVP_PKEY* pkey, bool sign) {
    // The ID parameter is 16 bytes, and the array ends with the end marker that set_params
    // requires.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_DIST_ID, const_cast<unsigned char*>(kSm2Id), 16),
        OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* pctx = nullptr;
    // The init call fills pctx with a key context owned by ctx, which is freed along with ctx.
    int ok = sign ? EVP_DigestSignInit_ex(ctx, &pctx, "SM3", nullptr, nullptr, pkey, nullptr)
                  : EVP_DigestVerifyInit_ex(ctx, &pctx, "SM3", nullptr, nullptr, pkey, nullptr);
    return ok == 1 && EVP_PKEY_CTX_set_params(pctx, params) == 1;
}

// What failed, with OpenSSL's own reason when it queued one.
std::string OpensslFailure(const char* what) {
    // Takes the earliest queued error, then clears the rest, so the next failure reports its own
    // reason.
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    char reason[256] = "no OpenSSL error queued";
    if (e != 0) ERR_error_string_n(e, reason, sizeof reason);
    return std::string(what) + " (" + reason + ")";
}

bool OpensslSign(EVP_PKEY* pkey, unsigned char* sig, size_t* sigLen) {
    // A new digest context for each signature, the per-call set-up the OpenSSL rows measure.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && OpensslSm2Init(ctx, pkey, true) &&
              EVP_DigestSign(ctx, sig, sigLen, reinterpret_cast<const unsigned char*>(kMessage), kMessageSize) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

void openssl_sm2_sign(benchmark::State& state) {
    EVP_PKEY* pkey = OpensslKey::Get().pkey;
    unsigned char sig[80];
    for (auto _ : state) {
        // sigLen goes in as the capacity and comes back as the signature's length, so it is reset
        // before each call; 80 bytes has room for a DER signature of two 256-bit integers.
        size_t len = sizeof sig;
        if (!OpensslSign(pkey, sig, &len)) state.SkipWithError(OpensslFailure("sign failed").c_str());
    }
    state.SetItemsProcessed(state.iterations());
}

void openssl_sm2_verify(benchmark::State& state) {
    EVP_PKEY* pkey = OpensslKey::Get().pkey;
    unsigned char sig[80];
    size_t sigLen = sizeof sig;
    if (!OpensslSign(pkey, sig, &sigLen)) state.SkipWithError(OpensslFailure("sign failed").c_str());
    for (auto _ : state) {
        // Like signing, each verification builds and frees its own context.
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        if (!ctx || !OpensslSm2Init(ctx, pkey, false) ||
            EVP_DigestVerify(ctx, sig, sigLen, reinterpret_cast<const unsigned char*>(kMessage), kMessageSize) != 1)
            state.SkipWithError(OpensslFailure("verify failed").c_str());
        EVP_MD_CTX_free(ctx);
    }
    state.SetItemsProcessed(state.iterations());
}

bool OpensslEncrypt(EVP_PKEY* pkey, unsigned char* out, size_t* outLen) {
    // A fresh key context for each call; no options are set beyond the init.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    bool ok = ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
              EVP_PKEY_encrypt(ctx, out, outLen, reinterpret_cast<const unsigned char*>(kMessage), kMessageSize) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

void openssl_sm2_encrypt(benchmark::State& state) {
    EVP_PKEY* pkey = OpensslKey::Get().pkey;
    // 256 bytes has room for the 16-byte message together with what an SM2 ciphertext carries
    // besides it.
    unsigned char out[256];
    for (auto _ : state) {
        size_t len = sizeof out;
        if (!OpensslEncrypt(pkey, out, &len)) state.SkipWithError("encrypt failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void openssl_sm2_decrypt(benchmark::State& state) {
    EVP_PKEY* pkey = OpensslKey::Get().pkey;
    unsigned char ct[256], plain[256];
    size_t ctLen = sizeof ct;
    // The ciphertext is made once; ctLen holds its real length.
    if (!OpensslEncrypt(pkey, ct, &ctLen)) state.SkipWithError("encrypt failed");
    for (auto _ : state) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
        // The capacity is reset each iteration, and a result of anything other than 16 bytes
        // counts as failure.
        size_t len = sizeof plain;
        if (!ctx || EVP_PKEY_decrypt_init(ctx) != 1 || EVP_PKEY_decrypt(ctx, plain, &len, ct, ctLen) != 1 ||
            len != kMessageSize)
            state.SkipWithError("decrypt failed");
        EVP_PKEY_CTX_free(ctx);
    }
    state.SetItemsProcessed(state.iterations());
}

void openssl_sm3(benchmark::State& state) {
    // Fetched once, outside the loop, so only the digest is timed.
    EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    const auto data = Pattern(static_cast<size_t>(state.range(0)));
    unsigned char d[32];
    for (auto _ : state) {
        unsigned int len = 0;
        if (EVP_Digest(data.data(), data.size(), d, &len, md, nullptr) != 1) state.SkipWithError("sm3 failed");
        benchmark::DoNotOptimize(d);
    }
    EVP_MD_free(md);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void openssl_sm4_ecb(benchmark::State& state) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const auto data = Pattern(static_cast<size_t>(state.range(0)));
    // The extra 16 bytes leave room for a final block, although none is written with padding off.
    std::vector<unsigned char> out(data.size() + 16);
    for (auto _ : state) {
        int len = 0, tail = 0;
        // Re-initialising the reused context sets the key schedule on every message. Padding is
        // off because every size is a whole number of blocks.
        if (EVP_EncryptInit_ex2(ctx, cipher, key, nullptr, nullptr) != 1 || EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
            EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size())) != 1 ||
            EVP_EncryptFinal_ex(ctx, out.data() + len, &tail) != 1)
            state.SkipWithError("sm4 failed");
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Registers one run for each size in kSizes.
void Sizes(benchmark::internal::Benchmark* b) {
    for (int64_t n : kSizes) b->Arg(n);
}

// Registration order keeps the card, libgcrypt and OpenSSL rows of each operation next to each
// other.
BENCHMARK(card_sm2_sign);
BENCHMARK(gcrypt_sm2_sign);
BENCHMARK(gcrypt_sm2_sign_random_nonce);
BENCHMARK(openssl_sm2_sign);
BENCHMARK(card_sm2_verify);
BENCHMARK(gcrypt_sm2_verify);
BENCHMARK(openssl_sm2_verify);
BENCHMARK(card_sm2_encrypt);
BENCHMARK(gcrypt_sm2_encrypt);
BENCHMARK(openssl_sm2_encrypt);
BENCHMARK(card_sm2_decrypt);
BENCHMARK(gcrypt_sm2_decrypt);
BENCHMARK(openssl_sm2_decrypt);
BENCHMARK(card_sm3)->Apply(Sizes);
BENCHMARK(gcrypt_sm3)->Apply(Sizes);
BENCHMARK(openssl_sm3)->Apply(Sizes);
BENCHMARK(card_sm4_ecb)->Apply(Sizes);
BENCHMARK(gcrypt_sm4_ecb)->Apply(Sizes);
BENCHMARK(openssl_sm4_ecb)->Apply(Sizes);
// 3000 PBKDF2 rounds, reported in milliseconds like the Argon2id rows.
BENCHMARK(card_pin_hash_pbkdf2)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(card_pin_hash)->Unit(benchmark::kMillisecond);
// Run after the full-cost hash so its share can be read against it.
BENCHMARK(first_touch_32mib)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, which parses the benchmark flags and runs every registered row.
BENCHMARK_MAIN();

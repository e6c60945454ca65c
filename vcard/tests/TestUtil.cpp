/*
 * Turns hex strings into bytes, SM2 scalars and keys, opens a card's application, slot and pending
 * keys, and hashes with SM3. Each helper reports a failure as a non-fatal test failure and still
 * returns what it built, so a test keeps running. GcryptAllocationsFail installs one allocation
 * handler in libgcrypt and toggles a shared flag that makes ordinary allocations return null while
 * an instance lives.
 */
#include "TestUtil.h"

#include "card/AppKeys.h"
#include "card/Secrets.h"
#include "codec/Hex.h"
#include "crypto/Gcrypt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vcard::test {

Bytes Hex(const std::string& hex) {
    Bytes b;
    EXPECT_TRUE(HexDecode(hex, &b)) << hex;
    return b;
}

// Input that does not decode to exactly 32 bytes fails the test, and the returned scalar then
// stays value-initialized.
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

// SecretMatches checks the PIN against the stored secret and yields the credential key. That key,
// with the PIN's wrapped key and label, is what OpenAppKey needs to unwrap the application key.
AppKey AppKeyOf(const Card& card, const std::string& pin, int app) {
    AppKey key{};
    CredentialKey credential;
    const PinState& state = card.apps[app].userPin;
    EXPECT_TRUE(SecretMatches(state.secret, pin, &credential)) << pin;
    EXPECT_TRUE(OpenAppKey(card, app, state.secret, state.wrappedKey, credential, PinLabel(app, false), &key));
    return key;
}

Sm2PrivateKey SlotKey(const Card& card, const AppKey& key, int app, bool sign) {
    Sm2PrivateKey d;
    const Application& a = card.apps[app];
    EXPECT_TRUE(OpenSlotKey(sign ? a.sign : a.enc, key, app, sign, &d)) << SlotLabel(app, sign);
    return d;
}

Sm2PrivateKey PendingKey(const Card& card, const AppKey& key) {
    Sm2PrivateKey d;
    EXPECT_TRUE(OpenPendingKey(card, key, &d));
    return d;
}

Sm3Digest Sm3Of(const void* data, size_t size) {
    Sm3Digest d{};
    EXPECT_TRUE(Sm3(data, size, &d));
    return d;
}

namespace {

std::atomic<bool> gcryptAllocationsFail{false};

// Checked on every allocation libgcrypt makes, so allocations start and stop failing as the flag
// changes.
void* FailingMalloc(size_t n) { return gcryptAllocationsFail ? nullptr : std::malloc(n); }

}  // namespace

GcryptAllocationsFail::GcryptAllocationsFail() {
    EXPECT_TRUE(EnsureGcrypt());
    // The static is initialized only on the first construction, so the handler is installed once
    // per process. Later instances only set the flag.
    static const bool installed = [] {
        // Ordinary allocations only: libgcrypt's own secure pool, its realloc and free (which hand
        // ordinary blocks to free()) stay as they are, so blocks from before stay valid.
        gcry_set_allocation_handler(FailingMalloc, nullptr, nullptr, nullptr, nullptr);
        return true;
    }();
    (void)installed;
    gcryptAllocationsFail = true;
}

// Clears the shared flag. With two instances alive, the first one destroyed already lets
// allocations succeed again.
GcryptAllocationsFail::~GcryptAllocationsFail() { gcryptAllocationsFail = false; }

}  // namespace vcard::test

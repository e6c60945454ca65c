/*
 * Builds the factory card, and tells whether a card still relies on published factory values.
 * MakeFactoryCard first makes a random key for each application. It then loads or generates each
 * slot's scalar and seals it under that key. Next it hashes the factory PINs and master key,
 * keeping each one's credential key, and seals the pending key under application 1's key. Last,
 * FinishKeys wraps each application key to its records with SM4-GCM. The card is copied out only
 * if every step succeeded, and the application keys are wiped either way.
 */
#include "card/Factory.h"

#include "card/AppKeys.h"
#include "card/Secrets.h"
#include "codec/Base64.h"
#include "codec/Hex.h"

#include <TestCardData.h>

#include <cstring>

namespace vcard {

const char kFactoryUserPin[] = "123456";
const char kFactoryAdminPin[] = "12345678";
const char kFactoryMasterKeyHex[] = "00112233445566778899AABBCCDDEEFF";

namespace {

// Needs exactly 32 decoded bytes; the public key is computed from the scalar.
bool LoadKey(const char* hex, Sm2PrivateKey* key, Sm2PublicKey* pub) {
    Bytes d;
    if (!HexDecode(std::string(hex), &d) || d.size() != 32) return false;
    std::memcpy(key->d.data(), d.data(), 32);
    Wipe(d);
    return Sm2PublicFromPrivate(*key, pub);
}

bool MakeKey(FactoryKeys keys, const char* hex, Sm2PrivateKey* key, Sm2PublicKey* pub) {
    return keys == FactoryKeys::kSample ? LoadKey(hex, key, pub) : Sm2GenerateKey(key, pub);
}

// A sample scalar alone (its certificate carries the public key): no point multiplication.
bool LoadScalar(const char* hex, Sm2PrivateKey* key) {
    Bytes d;
    if (!HexDecode(std::string(hex), &d) || d.size() != 32) return false;
    std::memcpy(key->d.data(), d.data(), 32);
    Wipe(d);
    return true;
}

bool LoadSlot(FactoryKeys keys, const AppKey& appKey, int app, bool sign, const char* keyHex, const char* certB64,
              KeySlot* slot) {
    Sm2PrivateKey key;
    Sm2PublicKey pub;
    // With sample keys only the scalar is loaded and `pub` stays unset; nothing after this reads
    // it.
    const bool made = keys == FactoryKeys::kSample ? LoadScalar(keyHex, &key) : Sm2GenerateKey(&key, &pub);
    if (!made || !SealScalar(appKey, SlotLabel(app, sign), key, &slot->sealedKey)) return false;
    slot->present = true;
    // kFresh leaves the certificate empty, while kSample fails if the certificate text doesn't
    // decode.
    return keys == FactoryKeys::kFresh || Base64Decode(std::string(certB64), &slot->certificate);
}

bool FactoryPin(const char* pin, const KdfCost& cost, PinState* state, CredentialKey* key) {
    SecretHash hash;
    // maxTries is set before SetPin, because SetPin fills triesLeft from it.
    state->maxTries = kDefaultPinTries;
    if (!MakeSecretHash(pin, cost, &hash, key)) return false;
    SetPin(state, hash);
    return true;
}

// An empty certificate never counts as a sample.
bool SameCertificate(const Bytes& der, const char* b64) {
    Bytes sample;
    return !der.empty() && Base64Decode(std::string(b64), &sample) && sample == der;
}

}  // namespace

bool MakeFactoryCard(const KdfCost& userCost, Card* card, FactoryKeys keys) {
    // The sample keys are published: their PINs need no cost. Fresh keys get the full one.
    const KdfCost cost = keys == FactoryKeys::kSample ? kFactoryKdfCost : userCost;
    Card c;
    AppKey appKeys[kAppCount];
    bool ok = NewAppKey(&appKeys[0]) && NewAppKey(&appKeys[1]) &&
              LoadSlot(keys, appKeys[0], 0, true, testcard::kApp1SignKey, testcard::kApp1SignCert, &c.apps[0].sign) &&
              LoadSlot(keys, appKeys[0], 0, false, testcard::kApp1EncKey, testcard::kApp1EncCert, &c.apps[0].enc) &&
              LoadSlot(keys, appKeys[1], 1, true, testcard::kApp2SignKey, testcard::kApp2SignCert, &c.apps[1].sign) &&
              LoadSlot(keys, appKeys[1], 1, false, testcard::kApp2EncKey, testcard::kApp2EncCert, &c.apps[1].enc);
    // Every secret is at hand: each record gets the cheaper SM4-GCM wrap.
    CredentialKey credentials[2 * kAppCount + 1];
    // credentials is indexed 2*app for a user PIN, 2*app+1 for an administrator PIN, and
    // 2*kAppCount = 4 for the master key.
    for (int app = 0; ok && app < kAppCount; ++app) {
        ok = FactoryPin(kFactoryUserPin, cost, &c.apps[app].userPin, &credentials[2 * app]) &&
             FactoryPin(kFactoryAdminPin, cost, &c.apps[app].adminPin, &credentials[2 * app + 1]);
    }
    Bytes mk;
    // Each step is chained on ok, so once one step fails the later ones don't run.
    ok = ok && HexDecode(std::string(kFactoryMasterKeyHex), &mk) &&
         MakeSecretHash(mk.data(), mk.size(), cost, &c.masterKey, &credentials[2 * kAppCount]);
    Wipe(mk);
    Sm2PrivateKey pending;
    ok = ok && MakeKey(keys, testcard::kPendingSignKey, &pending, &c.pendingPublicKey) &&
         SealScalar(appKeys[0], kPendingKeyLabel, pending, &c.sealedPendingKey);
    // These flags are set even after a failure, but c is copied out only when ok holds.
    c.hasPendingKey = true;
    c.pendingIsFactoryKey = true;
    for (int app = 0; ok && app < kAppCount; ++app) {
        std::vector<KnownCredential> known{{&c.apps[app].userPin.secret, &credentials[2 * app]},
                                           {&c.apps[app].adminPin.secret, &credentials[2 * app + 1]}};
        if (app == 0) known.push_back({&c.masterKey, &credentials[2 * kAppCount]});
        // renew is false, yet every record is still wrapped: SetPin left the PIN wraps empty and
        // the master wrap starts empty.
        ok = FinishKeys(c, app, &appKeys[app], false, known);
    }
    for (AppKey& k : appKeys) Wipe(k.data(), k.size());
    if (!ok) return false;
    *card = c;
    return true;
}

// Stops at the first record that matches, and each check runs that record's full KDF. A record
// whose form or cost can't be derived counts as not factory. The const_cast only lets Wrappers be
// called, and nothing is written.
bool WrappedUnderFactoryValue(const Card& card, int app) {
    Card& c = const_cast<Card&>(card);
    Bytes mk;
    if (!HexDecode(std::string(kFactoryMasterKeyHex), &mk)) return false;
    bool factory = false;
    for (const Wrapper& w : Wrappers(c, app)) {
        // Each record against the factory value of its kind (step one's record is a user PIN).
        if (w.secret == &c.masterKey) factory = SecretMatches(*w.secret, mk.data(), mk.size());
        else if (w.secret == &c.apps[app].adminPin.secret) factory = SecretMatches(*w.secret, std::string(kFactoryAdminPin));
        else factory = SecretMatches(*w.secret, std::string(kFactoryUserPin));
        if (factory) break;
    }
    Wipe(mk);
    return factory;
}

// Only application 1's two slots are checked, and either slot may match any of the four sample
// certificates.
bool HoldsSampleKeys(const Card& card) {
    const Application& app = card.apps[0];
    // The factory's certificates, and those of the personalization window's samples, whose keys
    // (the pending key and the envelope's) are published too.
    for (const char* cert : {testcard::kApp1SignCert, testcard::kApp1EncCert, testcard::kPendingSignCert,
                             testcard::kCiEncCert}) {
        if (SameCertificate(app.sign.certificate, cert) || SameCertificate(app.enc.certificate, cert)) return true;
    }
    Bytes samplePub;
    // Without a pending key, or if the sample doesn't decode to 64 bytes, the answer is false.
    // Otherwise x is compared with the first 32 bytes and y with the last 32.
    if (!card.hasPendingKey || !HexDecode(std::string(testcard::kPendingPublicKey), &samplePub) || samplePub.size() != 64)
        return false;
    return std::memcmp(samplePub.data(), card.pendingPublicKey.x.data(), 32) == 0 &&
           std::memcmp(samplePub.data() + 32, card.pendingPublicKey.y.data(), 32) == 0;
}

}  // namespace vcard

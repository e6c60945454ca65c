#include "card/Factory.h"

#include "card/CardKey.h"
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

bool LoadSlot(FactoryKeys keys, const CardKey& cardKey, int app, bool sign, const char* keyHex, const char* certB64,
              KeySlot* slot) {
    Sm2PrivateKey key;
    Sm2PublicKey pub;
    if (!MakeKey(keys, keyHex, &key, &pub) || !SealScalar(cardKey, SlotLabel(app, sign), key, &slot->sealedKey))
        return false;
    slot->present = true;
    return keys == FactoryKeys::kFresh || Base64Decode(std::string(certB64), &slot->certificate);
}

bool FactoryPin(const char* pin, uint32_t kdf, const CardKey& cardKey, const std::string& label, PinState* state) {
    SecretHash hash;
    Sm4Key wrapKey;
    state->maxTries = kDefaultPinTries;
    bool ok = MakeSecretHash(pin, kdf, &hash, &wrapKey) && SetPin(state, hash, wrapKey, cardKey, label);
    Wipe(wrapKey.data(), wrapKey.size());
    return ok;
}

bool SameCertificate(const Bytes& der, const char* b64) {
    Bytes sample;
    return !der.empty() && Base64Decode(std::string(b64), &sample) && sample == der;
}

}  // namespace

bool MakeFactoryCard(uint32_t kdfIterations, Card* card, FactoryKeys keys) {
    Card c;
    CardKey cardKey;
    if (!NewCardKey(&cardKey)) return false;
    bool ok = LoadSlot(keys, cardKey, 0, true, testcard::kApp1SignKey, testcard::kApp1SignCert, &c.apps[0].sign) &&
              LoadSlot(keys, cardKey, 0, false, testcard::kApp1EncKey, testcard::kApp1EncCert, &c.apps[0].enc) &&
              LoadSlot(keys, cardKey, 1, true, testcard::kApp2SignKey, testcard::kApp2SignCert, &c.apps[1].sign) &&
              LoadSlot(keys, cardKey, 1, false, testcard::kApp2EncKey, testcard::kApp2EncCert, &c.apps[1].enc);
    for (int app = 0; ok && app < kAppCount; ++app) {
        ok = FactoryPin(kFactoryUserPin, kdfIterations, cardKey, PinLabel(app, false), &c.apps[app].userPin) &&
             FactoryPin(kFactoryAdminPin, kdfIterations, cardKey, PinLabel(app, true), &c.apps[app].adminPin);
    }
    Bytes mk;
    Sm4Key wrapKey;
    ok = ok && HexDecode(std::string(kFactoryMasterKeyHex), &mk) &&
         MakeSecretHash(mk.data(), mk.size(), kdfIterations, &c.masterKey, &wrapKey) &&
         WrapCardKey(cardKey, wrapKey, kMasterKeyLabel, &c.masterWrappedCardKey);
    Wipe(mk);
    Wipe(wrapKey.data(), wrapKey.size());
    Sm2PrivateKey pending;
    ok = ok && MakeKey(keys, testcard::kPendingSignKey, &pending, &c.pendingPublicKey) &&
         SealScalar(cardKey, kPendingKeyLabel, pending, &c.sealedPendingKey);
    Wipe(cardKey.data(), cardKey.size());
    if (!ok) return false;
    c.hasPendingKey = true;
    c.pendingIsFactoryKey = true;
    *card = c;
    return true;
}

bool HoldsSampleKeys(const Card& card) {
    const Application& app = card.apps[0];
    // The factory's certificates, and those of the personalization window's samples, whose keys
    // (the pending key and the envelope's) are published too.
    for (const char* cert : {testcard::kApp1SignCert, testcard::kApp1EncCert, testcard::kPendingSignCert,
                             testcard::kCiEncCert}) {
        if (SameCertificate(app.sign.certificate, cert) || SameCertificate(app.enc.certificate, cert)) return true;
    }
    Bytes samplePub;
    if (!card.hasPendingKey || !HexDecode(std::string(testcard::kPendingPublicKey), &samplePub) || samplePub.size() != 64)
        return false;
    return std::memcmp(samplePub.data(), card.pendingPublicKey.x.data(), 32) == 0 &&
           std::memcmp(samplePub.data() + 32, card.pendingPublicKey.y.data(), 32) == 0;
}

}  // namespace vcard

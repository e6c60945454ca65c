#include "card/Factory.h"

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

bool LoadKey(const char* hex, Sm2PrivateKey* key) {
    Bytes d;
    if (!HexDecode(std::string(hex), &d) || d.size() != 32) return false;
    std::memcpy(key->d.data(), d.data(), 32);
    Wipe(d);
    Sm2PublicKey pub;
    return Sm2PublicFromPrivate(*key, &pub);
}

bool LoadSlot(const char* keyHex, const char* certB64, KeySlot* slot) {
    slot->present = LoadKey(keyHex, &slot->key);
    return slot->present && Base64Decode(std::string(certB64), &slot->certificate);
}

}  // namespace

bool MakeFactoryCard(uint32_t kdfIterations, Card* card) {
    Card c;
    if (!LoadSlot(testcard::kApp1SignKey, testcard::kApp1SignCert, &c.apps[0].sign) ||
        !LoadSlot(testcard::kApp1EncKey, testcard::kApp1EncCert, &c.apps[0].enc) ||
        !LoadSlot(testcard::kApp2SignKey, testcard::kApp2SignCert, &c.apps[1].sign) ||
        !LoadSlot(testcard::kApp2EncKey, testcard::kApp2EncCert, &c.apps[1].enc))
        return false;
    SecretHash user, admin;
    if (!MakeSecretHash(kFactoryUserPin, kdfIterations, &user) ||
        !MakeSecretHash(kFactoryAdminPin, kdfIterations, &admin))
        return false;
    for (Application& app : c.apps) {
        app.userPin.maxTries = app.adminPin.maxTries = kDefaultPinTries;
        SetPin(&app.userPin, user);
        SetPin(&app.adminPin, admin);
    }
    c.defaultUserPin = user;
    Bytes mk;
    if (!HexDecode(std::string(kFactoryMasterKeyHex), &mk) ||
        !MakeSecretHash(mk.data(), mk.size(), kdfIterations, &c.masterKey))
        return false;
    c.hasPendingKey = c.pendingIsFactoryKey = LoadKey(testcard::kPendingSignKey, &c.pendingKey);
    if (!c.hasPendingKey) return false;
    *card = c;
    return true;
}

}  // namespace vcard

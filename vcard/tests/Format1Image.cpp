#include "Format1Image.h"

#include "card/Factory.h"
#include "codec/Base64.h"
#include "codec/Hex.h"
#include "crypto/Kdf.h"
#include "crypto/Sm3.h"

#include <TestCardData.h>

namespace vcard::test {

std::string Format1Image(uint32_t kdf) {
    bool ok = true;
    auto hex = [&](const char* h) {
        Bytes b;
        ok = HexDecode(std::string(h), &b) && ok;
        return b;
    };
    Bytes p;
    auto u8 = [&](uint8_t v) { p.push_back(v); };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) p.push_back(uint8_t(v >> (8 * i)));
    };
    auto raw = [&](const Bytes& b) { p.insert(p.end(), b.begin(), b.end()); };
    auto secret = [&](const std::string& text) {
        uint8_t salt[16];
        for (int i = 0; i < 16; ++i) salt[i] = uint8_t(i);  // format 1 shared salts like this one
        Sm3Digest d;
        ok = Pbkdf2Sm3(text.data(), text.size(), salt, 16, kdf, &d) && ok;
        u32(kdf);
        p.insert(p.end(), salt, salt + 16);
        p.insert(p.end(), d.begin(), d.end());
    };
    auto slot = [&](const char* key, const char* cert) {
        u8(1);
        raw(hex(key));
        Bytes der;
        ok = Base64Decode(std::string(cert), &der) && ok;
        u32(uint32_t(der.size()));
        raw(der);
    };
    auto pin = [&](const char* text) {
        secret(text);
        u8(6);
        u8(6);
    };
    slot(testcard::kApp1SignKey, testcard::kApp1SignCert);
    slot(testcard::kApp1EncKey, testcard::kApp1EncCert);
    pin(kFactoryUserPin);
    pin(kFactoryAdminPin);
    slot(testcard::kApp2SignKey, testcard::kApp2SignCert);
    slot(testcard::kApp2EncKey, testcard::kApp2EncCert);
    pin(kFactoryUserPin);
    pin(kFactoryAdminPin);
    Bytes mk = hex(kFactoryMasterKeyHex);
    secret(std::string(mk.begin(), mk.end()));
    secret(kFactoryUserPin);
    u8(1);
    u8(1);
    raw(hex(testcard::kPendingSignKey));
    u8(0);
    u32(1);
    p.insert(p.end(), 48, 0);
    Bytes file = {'Q', 'V', 'X', 'C', 'A', 'R', 'D', 0x1A};
    auto fu32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) file.push_back(uint8_t(v >> (8 * i)));
    };
    fu32(1);
    fu32(uint32_t(p.size()));
    file.insert(file.end(), p.begin(), p.end());
    Sm3Digest sum;
    ok = Sm3(file.data(), file.size(), &sum) && ok;
    file.insert(file.end(), sum.begin(), sum.end());
    return ok ? std::string(file.begin(), file.end()) : std::string();
}


}  // namespace vcard::test

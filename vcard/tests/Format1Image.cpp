/*
 * Builds byte-exact card images of the two older formats from the test card data, for the
 * migration tests. Each function appends fields to a payload `p` through small little-endian
 * writers, then puts an 8-byte magic, the format number, a zero seal field (format 2 only) and the
 * payload length in front of it and appends an SM3 digest of everything before it. Each decode and
 * libgcrypt call folds its result into `ok`, so one failure anywhere makes the function return an
 * empty string.
 */
#include "Format1Image.h"

#include "card/Factory.h"
#include "codec/Base64.h"
#include "codec/Hex.h"
#include "crypto/Kdf.h"
#include "crypto/Sm3.h"
#include "crypto/Sm4.h"

#include <algorithm>

#include <TestCardData.h>

namespace vcard::test {

std::string Format1Image(uint32_t kdf) {
    bool ok = true;
    auto hex = [&](const char* h) {
        Bytes b;
        // The call comes before `&& ok`, so every decode still runs after an earlier failure and
        // only the flag remembers it.
        ok = HexDecode(std::string(h), &b) && ok;
        return b;
    };
    Bytes p;
    auto u8 = [&](uint8_t v) { p.push_back(v); };
    auto u32 = [&](uint32_t v) {
        // Least significant byte first: 0x01020304 is written as 04 03 02 01.
        for (int i = 0; i < 4; ++i) p.push_back(uint8_t(v >> (8 * i)));
    };
    auto raw = [&](const Bytes& b) { p.insert(p.end(), b.begin(), b.end()); };
    // One secret record is 52 bytes: a 4-byte iteration count, a 16-byte salt and the 32-byte SM3
    // output of PBKDF2.
    auto secret = [&](const std::string& text) {
        uint8_t salt[16];
        // Every record in this image gets the same salt, bytes 0 to 15.
        for (int i = 0; i < 16; ++i) salt[i] = uint8_t(i);  // format 1 shared salts like this one
        Sm3Digest d;
        ok = Pbkdf2Sm3(text.data(), text.size(), salt, 16, kdf, &d) && ok;
        u32(kdf);
        p.insert(p.end(), salt, salt + 16);
        p.insert(p.end(), d.begin(), d.end());
    };
    auto slot = [&](const char* key, const char* cert) {
        // A slot is a present flag of 1, the raw scalar, then the certificate's DER length and
        // bytes.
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
    // The master key's record hashes its hex-decoded bytes, not its hex text.
    secret(std::string(mk.begin(), mk.end()));
    secret(kFactoryUserPin);
    u8(1);
    u8(1);
    raw(hex(testcard::kPendingSignKey));
    // The zero flag is followed by a record shaped like a secret record: iteration count 1, then
    // 48 zero bytes in place of the salt and the digest.
    u8(0);
    u32(1);
    p.insert(p.end(), 48, 0);
    Bytes file = {'Q', 'V', 'X', 'C', 'A', 'R', 'D', 0x1A};
    auto fu32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) file.push_back(uint8_t(v >> (8 * i)));
    };
    // Header after the magic: format 1, then the payload length, both little-endian.
    fu32(1);
    fu32(uint32_t(p.size()));
    file.insert(file.end(), p.begin(), p.end());
    Sm3Digest sum;
    // The digest covers the magic, the header and the payload.
    ok = Sm3(file.data(), file.size(), &sum) && ok;
    file.insert(file.end(), sum.begin(), sum.end());
    return ok ? std::string(file.begin(), file.end()) : std::string();
}


std::string Format2Image(uint32_t kdf, const std::array<uint8_t, 16>& cardKey) {
    bool ok = true;
    Bytes p;
    auto u8 = [&](uint8_t v) { p.push_back(v); };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) p.push_back(uint8_t(v >> (8 * i)));
    };
    auto u64 = [&](uint64_t v) {
        for (int i = 0; i < 8; ++i) p.push_back(uint8_t(v >> (8 * i)));
    };
    auto blob = [&](const Bytes& b) {
        u32(uint32_t(b.size()));
        p.insert(p.end(), b.begin(), b.end());
    };
    uint8_t saltByte = 0;
    // A form 2 record and the card key wrapped under it.
    auto record = [&](const Bytes& secret, const std::string& label) {
        uint8_t salt[16];
        // `saltByte` grows by one per record, so the salts differ: the first record's salt is
        // bytes 0 to 15, the second's 1 to 16, and so on.
        for (int i = 0; i < 16; ++i) salt[i] = uint8_t(saltByte + i);
        ++saltByte;
        Sm3Digest d, check, wrap;
        ok = Pbkdf2Sm3(secret.data(), secret.size(), salt, 16, kdf, &d) && ok;
        // Two values come from the PBKDF2 output with HMAC-SM3 under "check" and "wrap"; the check
        // value is stored, and the first 16 bytes of the wrap value form the SM4 key.
        ok = HmacSm3(d.data(), d.size(), "check", 5, &check) && HmacSm3(d.data(), d.size(), "wrap", 4, &wrap) && ok;
        u8(2);
        u32(kdf);
        p.insert(p.end(), salt, salt + 16);
        p.insert(p.end(), check.begin(), check.end());
        Sm4Key wrapKey;
        std::copy(wrap.begin(), wrap.begin() + 16, wrapKey.begin());
        Bytes wrapped;
        // The card key's seal carries its record's label, so each of the five wraps is tied to the
        // record it was made for.
        ok = Sm4GcmSeal(wrapKey, "card-key:" + label, cardKey.data(), cardKey.size(), &wrapped) && ok;
        return wrapped;
    };
    auto slot = [&](const char* keyHex, const char* cert, const std::string& label) {
        Bytes d, der, sealed;
        ok = HexDecode(std::string(keyHex), &d) && Base64Decode(std::string(cert), &der) && ok;
        // Each scalar is sealed under the shared card key with a "scalar:" label naming its slot,
        // and the sealed bytes are stored with a length prefix.
        ok = Sm4GcmSeal(cardKey, "scalar:" + label, d.data(), d.size(), &sealed) && ok;
        u8(1);
        blob(sealed);
        blob(der);
    };
    auto pin = [&](const char* text, const std::string& label, uint64_t epoch) {
        Bytes wrapped = record(ToBytes(text), label);
        u8(6);
        u8(6);
        // Epochs 1 to 4 give each PIN record a different epoch.
        u64(epoch);
        blob(wrapped);
    };
    slot(testcard::kApp1SignKey, testcard::kApp1SignCert, "app1.sign");
    slot(testcard::kApp1EncKey, testcard::kApp1EncCert, "app1.enc");
    pin(kFactoryUserPin, "app1.user", 1);
    pin(kFactoryAdminPin, "app1.admin", 2);
    slot(testcard::kApp2SignKey, testcard::kApp2SignCert, "app2.sign");
    slot(testcard::kApp2EncKey, testcard::kApp2EncCert, "app2.enc");
    pin(kFactoryUserPin, "app2.user", 3);
    pin(kFactoryAdminPin, "app2.admin", 4);
    Bytes mk;
    ok = HexDecode(std::string(kFactoryMasterKeyHex), &mk) && ok;
    blob(record(mk, "master"));
    u8(1);
    u8(1);
    Bytes pending, pendingPub, sealed;
    ok = HexDecode(std::string(testcard::kPendingSignKey), &pending) &&
         HexDecode(std::string(testcard::kPendingPublicKey), &pendingPub) && ok;
    ok = Sm4GcmSeal(cardKey, "scalar:pending.sign", pending.data(), pending.size(), &sealed) && ok;
    blob(sealed);
    // The pending public key follows its sealed scalar as raw bytes, with no length prefix.
    p.insert(p.end(), pendingPub.begin(), pendingPub.end());
    u8(0);   // no step one
    u8(2);   // its unused record: zeros with iteration count 1
    u32(1);
    p.insert(p.end(), 48, 0);
    blob(Bytes());  // its wrap
    blob(Bytes());  // no open card key
    Bytes file = {'Q', 'V', 'X', 'C', 'A', 'R', 'D', 0x1A};
    auto fu32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) file.push_back(uint8_t(v >> (8 * i)));
    };
    fu32(2);
    fu32(0);  // no seal
    fu32(uint32_t(p.size()));
    file.insert(file.end(), p.begin(), p.end());
    Sm3Digest sum;
    ok = Sm3(file.data(), file.size(), &sum) && ok;
    file.insert(file.end(), sum.begin(), sum.end());
    return ok ? std::string(file.begin(), file.end()) : std::string();
}

}  // namespace vcard::test

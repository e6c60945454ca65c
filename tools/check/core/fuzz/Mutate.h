// Mutators of the fuzzer, by the shape of each argument: codes, base64 texts and the DER inside
// them, GBK texts, lengths around the capacities the windows use, and bytes as a fallback. All
// of them take their choices from an Rng, so a seed makes the same mutations everywhere.
#ifndef QUORVEX_CHECK_FUZZ_MUTATE_H
#define QUORVEX_CHECK_FUZZ_MUTATE_H

#include "Rng.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvxcheck::fuzz {

// What an argument is, as far as its mutations care.
enum class ArgRole {
    kCertType,     // certificate type code (11, 12, 21, 22)
    kAppType,      // application type code (1, 2)
    kKeyMode,      // public-key mode (0, 1)
    kData,         // a text the user typed: GBK
    kCertificate,  // base64 DER X.509 certificate
    kSignature,    // base64 DER SM2 signature
    kCiphertext,   // base64 DER SM2 ciphertext
    kEnvelope,     // base64 digital envelope (the encryption key for a card)
    kPin,          // a PIN: never mutated
    kMasterKey,    // a master key: never mutated
};

struct ArgModel {
    ArgRole role = ArgRole::kData;
    const char* name = "";
    size_t capacity = 0;  // the window's buffer for it, NUL included; 0 where there is none
    bool IsCode() const { return role == ArgRole::kCertType || role == ArgRole::kAppType || role == ArgRole::kKeyMode; }
    bool Secret() const { return role == ArgRole::kPin || role == ArgRole::kMasterKey; }
    bool Base64() const {
        return role == ArgRole::kCertificate || role == ArgRole::kSignature || role == ArgRole::kCiphertext ||
               role == ArgRole::kEnvelope;
    }
};

const char* RoleName(ArgRole role);
// The model of argument `arg` (before the message buffer) of entry point `entry`.
ArgModel ModelOf(int entry, int arg);
// The valid codes of a code role.
std::vector<int32_t> ValidCodes(ArgRole role);

// One mutation of a code; `recipe` gets its name appended ("code.int-min").
int32_t MutateCode(int32_t value, const ArgModel& model, Rng& rng, std::string* recipe);
// One to three stacked mutations of a text. `pool` holds other texts of the same role (the
// corpus) to splice from. `recipe` gets the names of the mutations appended.
std::string MutateText(const std::string& text, const ArgModel& model, const std::vector<std::string>& pool, Rng& rng,
                       std::string* recipe);

// The families one by one, for the tests and for MutateText.
std::string MutateBase64Text(const std::string& b64, Rng& rng, std::string* recipe);
// Decodes (leniently), mutates the DER, encodes again; the text unchanged if it is no base64.
std::string MutateDerInBase64(const std::string& b64, Rng& rng, std::string* recipe);
std::vector<uint8_t> MutateDer(const std::vector<uint8_t>& der, Rng& rng, std::string* recipe);
std::string MutateGbk(const std::string& text, Rng& rng, std::string* recipe);
std::string MutateLength(const std::string& text, const ArgModel& model, Rng& rng, std::string* recipe);
std::string MutateBytes(const std::string& text, const std::vector<std::string>& pool, Rng& rng, std::string* recipe);

// Base64 without the strictness of a verifier: skips characters outside the alphabet and
// padding wherever it stands. Used to find the DER inside a text that a mutation broke.
std::vector<uint8_t> LenientBase64Decode(const std::string& text);
std::string Base64EncodeBytes(const std::vector<uint8_t>& bytes);

}  // namespace qvxcheck::fuzz

#endif

// Compiled in every build: the generated headers compile together, as C++17 with our warnings,
// and each sample has the length that its field and the card expect.
#include "SampleTexts.h"
#include "TestCardData.h"

static_assert(sizeof kSampleTestSignCert == 732 + 1, "test window signature certificate");
static_assert(sizeof kSampleTestEncCert == 736 + 1, "test window encryption certificate");
static_assert(sizeof kSampleCiSignCert == 744 + 1, "personalization signature certificate");
static_assert(sizeof kSampleCiEncCert == 744 + 1, "personalization encryption certificate");
static_assert(sizeof kSampleCiEnvelope == 520 + 1, "encryption-key envelope");
static_assert(sizeof kSampleCiPublicKey == 128 + 1, "public key");

static_assert(sizeof testcard::kApp1SignCert == sizeof kSampleTestSignCert, "app1 signature cert");
static_assert(sizeof testcard::kApp1EncCert == sizeof kSampleTestEncCert, "app1 encryption cert");
static_assert(sizeof testcard::kPendingSignCert == sizeof kSampleCiSignCert, "pending cert");
static_assert(sizeof testcard::kCaKey == 64 + 1 && sizeof testcard::kApp1SignKey == 64 + 1 &&
              sizeof testcard::kApp1EncKey == 64 + 1 && sizeof testcard::kApp2SignKey == 64 + 1 &&
              sizeof testcard::kApp2EncKey == 64 + 1 && sizeof testcard::kPendingSignKey == 64 + 1 &&
              sizeof testcard::kCiEncKey == 64 + 1, "private keys are 64 hex digits");
static_assert(sizeof testcard::kSessionKey == 32 + 1, "session key is 32 hex digits");

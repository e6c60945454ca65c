// Small helpers shared by the card's tests.
#ifndef QUORVEX_VCARD_TESTS_TESTUTIL_H
#define QUORVEX_VCARD_TESTS_TESTUTIL_H

#include "base/Bytes.h"
#include "card/Card.h"
#include "crypto/Sm2.h"

#include <string>

namespace vcard::test {

Bytes Hex(const std::string& hex);            // aborts the test on bad hex
Sm2Scalar Scalar(const std::string& hex64);
Sm2PrivateKey PrivateKey(const std::string& hex64);
Sm2PublicKey PublicKeyOf(const Sm2PrivateKey& key);
Sm3Digest Sm3Of(const void* data, size_t size);  // fails the test if SM3 fails
// The key of application index `app`, unwrapped with its user PIN `pin`; fails the test if it
// doesn't open.
AppKey AppKeyOf(const Card& card, const std::string& pin, int app = 0);
// The private scalar of a slot or the pending key, opened with its application's key.
Sm2PrivateKey SlotKey(const Card& card, const AppKey& key, int app, bool sign);
Sm2PrivateKey PendingKey(const Card& card, const AppKey& key);

// While one lives, every ordinary allocation libgcrypt makes fails, as when memory runs out: the
// handlers wrap malloc and free, so what the library allocated before stays valid.
class GcryptAllocationsFail {
public:
    GcryptAllocationsFail();
    ~GcryptAllocationsFail();
    GcryptAllocationsFail(const GcryptAllocationsFail&) = delete;
    GcryptAllocationsFail& operator=(const GcryptAllocationsFail&) = delete;
};

}  // namespace vcard::test

#endif

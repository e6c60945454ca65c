// Small helpers shared by the card's tests.
#ifndef QUORVEX_VCARD_TESTS_TESTUTIL_H
#define QUORVEX_VCARD_TESTS_TESTUTIL_H

#include "base/Bytes.h"
#include "crypto/Sm2.h"

#include <string>

namespace vcard::test {

Bytes Hex(const std::string& hex);            // aborts the test on bad hex
Sm2Scalar Scalar(const std::string& hex64);
Sm2PrivateKey PrivateKey(const std::string& hex64);
Sm2PublicKey PublicKeyOf(const Sm2PrivateKey& key);

}  // namespace vcard::test

#endif

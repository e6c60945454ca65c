// Two processes on one card image: a verification made in one ends when the other resets,
// locks or unlocks that PIN, even when the PIN comes back as the very same text.
#include "CardRig.h"
#include "Spawn.h"
#include "TempFolder.h"

#include "api/Codes.h"
#include "card/Factory.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace rel {

using testsupport::TempFolder;

namespace {

const int kSsSign = 12;

void Lock(CardRig& rig) {
    for (int i = 0; i < 6; ++i) ASSERT_NE(rig.VerifyPin(1, "wrong-pin").code, 0);
}

TEST(Sessions, AnotherProcessResettingLockingOrUnlockingEndsTheVerification) {
    struct Row {
        const char* what;
        std::function<void(CardRig& other, const std::string& image, const std::string& folder)> act;
    };
    const std::string admin = vcard::kFactoryAdminPin;
    const Row rows[] = {
        {"reset", [&](CardRig& other, const std::string&, const std::string&) {
             ASSERT_EQ(other.ReloadPin(1, admin).code, 0);
         }},
        {"lock, then reset", [&](CardRig& other, const std::string&, const std::string&) {
             Lock(other);
             ASSERT_EQ(other.ReloadPin(1, admin).code, 0);
         }},
        {"lock, then qvx-card unlock", [&](CardRig& other, const std::string& image, const std::string& folder) {
             Lock(other);
             const Captured c = RunCaptured({REL_CARD_ADMIN, "--image", image, "unlock", "1"}, folder, admin + "\n");
             ASSERT_EQ(c.status, 0) << c.err;
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempFolder dir;
        const std::string image = dir.File("card.qvc");
        CardRig one(image), other(image);
        ASSERT_EQ(one.VerifyPin(1, vcard::kFactoryUserPin).code, 0);
        ASSERT_EQ(one.SignUnasked(kSsSign, "before").code, 0);
        r.act(other, image, dir.path());
        // The user PIN is the factory PIN again with full tries, but not the one `one` verified.
        EXPECT_EQ(one.SignUnasked(kSsSign, "after").code, vcard::kErrPinNotVerified);
        EXPECT_EQ(one.SignData(kSsSign, "after", vcard::kFactoryUserPin).code, 0);
    }
}

}  // namespace
}  // namespace rel

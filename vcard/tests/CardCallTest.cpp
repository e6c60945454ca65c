// The call wrapper every driver DLL on the card shares (dll/CardCall.h): an entry point reaches
// the operation of its table row with its message capacity; a NULL buffer, a call from inside a
// call, an exception and exhausted memory each end in the card's code and a message, and no
// exception ever leaves. This program replaces operator new so that a test can make every
// allocation fail.
#include "api/Codes.h"
#include "dll/CardCall.h"
#include "store/DefaultPath.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {
std::atomic<bool> g_failAllocations{false};
}

// A matched malloc/free pair; GCC takes the free inside the replaced delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (g_failAllocations.load()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vcard {
namespace {

struct NoAllocations {
    NoAllocations() { g_failAllocations = true; }
    ~NoAllocations() { g_failAllocations = false; }
};

class CardCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv(kCardImageEnv, folder_.File("card.qvc").c_str(), 1);
        setenv(kPromptEnv, "never", 1);
    }
    void TearDown() override {
        unsetenv(kCardImageEnv);
        unsetenv(kPromptEnv);
    }
    testsupport::TempFolder folder_;
    CardDriver driver_{nullptr};
};

TEST_F(CardCallTest, AnEntryPointReachesTheOperationOfItsRow) {
    char msg[kHashDataMsgCap] = {};
    ASSERT_EQ(kOk, CallCard<SSCARD_ID_PKI_HashData>(driver_, msg, "abc"));
    EXPECT_STREQ("66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0", msg);

    char small[kVerifyPinMsgCap] = {};
    EXPECT_EQ(kErrUnknownAppType, CallCard<SSCARD_ID_PKI_VerifyPIN>(driver_, small, 7));
    EXPECT_NE('\0', small[0]);
}

TEST_F(CardCallTest, NullBufferIsRefusedBeforeAnythingElse) {
    int ran = 0;
    auto op = [&](Context&) { return ++ran; };
    EXPECT_EQ(kErrNullArgument, driver_.Run(nullptr, 16, op));
    char msg[4] = {};
    EXPECT_EQ(kErrNullArgument, driver_.Run(msg, 0, op));
    EXPECT_EQ(0, ran);
}

TEST_F(CardCallTest, ACallFromInsideACallIsBusy) {
    char outer[kVerifyPinMsgCap] = {};
    char inner[kVerifyPinMsgCap] = {};
    int32_t innerCode = 0;
    auto nested = [&](Context&) { return 0; };
    auto op = [&](Context&) {
        innerCode = driver_.Run(inner, sizeof inner, nested);
        return 0;
    };
    EXPECT_EQ(0, driver_.Run(outer, sizeof outer, op));
    EXPECT_EQ(kErrBusy, innerCode);
    EXPECT_NE('\0', inner[0]);
    // The lock is free again afterwards.
    EXPECT_EQ(0, driver_.Run(inner, sizeof inner, nested));
}

TEST_F(CardCallTest, ExceptionsBecomeTheInternalErrorWithAMessage) {
    struct Row {
        const char* what;
        void (*raise)();
        const char* message;
    };
    const Row rows[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, "内存不足"},
        {"runtime_error", [] { throw std::runtime_error("boom"); }, "虚拟卡内部错误"},
        {"an int", [] { throw 42; }, "虚拟卡内部错误"},
    };
    for (const Row& r : rows) {
        char msg[8] = {};  // shorter than either message: cut, still terminated
        auto op = [&](Context&) -> int32_t {
            r.raise();
            return 0;
        };
        EXPECT_EQ(kErrInternal, driver_.Run(msg, sizeof msg, op)) << r.what;
        EXPECT_EQ(0, std::strncmp(r.message, msg, std::strlen(msg))) << r.what;
        EXPECT_LT(std::strlen(msg), sizeof msg) << r.what;
        EXPECT_GT(std::strlen(msg), 0u) << r.what;
    }
}

TEST_F(CardCallTest, ExhaustedMemoryNeverThrowsOutOfAnEntryPoint) {
    // The longest argument list: nothing of the call may allocate outside the wrapper's guard.
    char msg[kCardPersonInitMsgCap] = {};
    int32_t code = 0;
    {
        NoAllocations none;
        code = CallCard<SSCARD_ID_PKI_CardPersonInit>(driver_, msg, "1234", "e", "c", "s", "0", "1", "5678", "87654321");
    }
    EXPECT_EQ(kErrInternal, code);
    EXPECT_STREQ("内存不足", msg);
}

}  // namespace
}  // namespace vcard

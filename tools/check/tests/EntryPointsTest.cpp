// The runner's view of the 13 entry points, made from the driver's table: what the engine gates
// on (writes, PIN-sensitive) and checks by default (result shapes, stdcall bytes).
#include "EntryPoints.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace qvxcheck {
namespace {

// Each row is the expected table entry for one entry point. The loop looks every name up with
// FindEntry and compares it field by field, and SCOPED_TRACE puts the name on any failure, so a
// changed flag, shape or argument count in the driver's table fails here under that entry's name.
TEST(EntryPoints, GatesAndDefaultChecksPerEntryPoint) {
    struct Row {
        const char* name;
        bool writes, writesOnGenerate, pinSensitive;
        const char* shape;
        int stdcallBytes;
    };
    const Row rows[] = {
        {"PKI_GetCert", false, false, false, "certificate", 8},
        {"PKI_HashData", false, false, false, "hex:64", 8},
        {"PKI_SignData", false, false, true, "signature", 12},
        {"PKI_VerifySign", false, false, false, "", 16},
        {"PKI_DataEncryption", false, false, false, "ciphertext", 12},
        {"PKI_DataDecryption", false, false, true, "", 12},
        {"PKI_GetPublicKey", false, true, true, "hex:128", 12},
        {"PKI_CardPersonInit", true, false, true, "", 36},
        {"PKI_VerifyPIN", false, false, true, "", 8},
        {"PKI_ChangePIN", true, false, true, "", 8},
        {"PKI_ReloadPIN", true, false, true, "", 12},
        {"iWriteCA_HSM_Step1", true, false, true, "hex:128", 12},
        {"iWriteCA_HSM_Step2", true, false, true, "", 28},
    };
    // The row count must equal kEntryCount, so an entry added to the table without a row here
    // fails before the loop starts.
    ASSERT_EQ(size_t(kEntryCount), sizeof rows / sizeof rows[0]);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const int i = FindEntry(r.name);
        ASSERT_GE(i, 0);
        const EntryPoint& e = Entry(i);
        EXPECT_STREQ(r.name, e.name);
        EXPECT_EQ(r.writes, e.writes);
        EXPECT_EQ(r.writesOnGenerate, e.writesOnGenerate);
        EXPECT_EQ(r.pinSensitive, e.pinSensitive);
        EXPECT_STREQ(r.shape, e.resultShape);
        EXPECT_EQ(r.stdcallBytes, e.StdcallBytes());
        // The stdcall byte count is four per argument, and argCount includes the message buffer:
        // PKI_SignData has two arguments plus the buffer, so 3 × 4 = 12.
        EXPECT_EQ(r.stdcallBytes, 4 * e.argCount) << "the message buffer is counted in argCount";
    }
    // A name that is not in the table gives -1, never an index.
    EXPECT_EQ(-1, FindEntry("PKI_Nothing"));
}

TEST(EntryPoints, ArgumentsCarryKindRoleAndCapacity) {
    // PKI_SignData's first argument is an int with the certificate-type role and a capacity of 0,
    // while its text argument carries the sign-data capacity; the message buffer's capacity is
    // kept apart in msgCap.
    const EntryPoint& sign = Entry(FindEntry("PKI_SignData"));
    EXPECT_EQ(ArgKind::kInt, sign.args[0]);
    EXPECT_EQ(SSCARD_ROLE_CERT_TYPE, sign.roles[0]);
    EXPECT_EQ(0u, sign.argCaps[0]);
    EXPECT_EQ(ArgKind::kText, sign.args[1]);
    EXPECT_STREQ("data", sign.argNames[1]);
    EXPECT_EQ(size_t(kSignDataCap), sign.argCaps[1]);
    EXPECT_EQ(size_t(kSignDataMsgCap), sign.msgCap);

    // Every secret the runner must never show: the PINs, master keys and the key envelope.
    std::set<std::string> secrets;
    const EntryPoint& init = Entry(FindEntry("PKI_CardPersonInit"));
    // The loop stops at i + 1 < argCount because the last slot that argCount counts is the message
    // buffer, which has no name or role to test.
    for (int i = 0; i + 1 < init.argCount; ++i)
        if (SSCARD_ROLE_IS_SECRET(init.roles[i])) secrets.insert(init.argNames[i]);
    EXPECT_EQ((std::set<std::string>{"userPin", "encKey", "oldMasterKey", "newMasterKey", "newUserPin", "newAdminPin"}),
              secrets);
}

TEST(EntryPoints, TheArgumentOfARole) {
    struct Row {
        int entry;
        SSCardArgRole role;
        int index;
    };
    // Index is the position of the first argument with the role, or -1 when the entry has none.
    // PKI_CardPersonInit has two master-key arguments, and ArgOfRole returns 4, the earlier one.
    const Row rows[] = {
        {SSCARD_ID_PKI_GetCert, SSCARD_ROLE_CERT_TYPE, 0},
        {SSCARD_ID_PKI_SignData, SSCARD_ROLE_DATA, 1},
        {SSCARD_ID_PKI_DataDecryption, SSCARD_ROLE_CIPHERTEXT, 1},
        {SSCARD_ID_PKI_GetPublicKey, SSCARD_ROLE_KEY_MODE, 1},
        {SSCARD_ID_PKI_CardPersonInit, SSCARD_ROLE_MASTER_KEY, 4},  // the first of two
        {SSCARD_ID_PKI_HashData, SSCARD_ROLE_KEY_MODE, -1},
        {SSCARD_ID_PKI_VerifyPIN, SSCARD_ROLE_PIN, -1},
    };
    // The failure message names the entry and the role, so a failing row can be told apart from
    // the others in the loop.
    for (const Row& r : rows)
        EXPECT_EQ(r.index, ArgOfRole(Entry(r.entry), r.role)) << Entry(r.entry).name << " role " << r.role;
}

}  // namespace
}  // namespace qvxcheck

// The entry-point table against the interface header: the same 13 functions with the same
// parameters (types checked by the compiler, names and order read from the header's text),
// stdcall bytes that fit the argument count, and capacities that are the header's own.
#include "SSCardEntryPoints.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

// Each row's pointer type is the type of the header's declaration: same count, same types.
#define QVX_SAME_TYPE_ROW(name, ...)                                                          \
    static_assert(std::is_same<decltype(&name), SSCardFn_##name>::value,                      \
                  #name ": the table's parameters differ from SSCardDriver.h");
// Expands to one static_assert per row, so a row whose parameter count or types differ from the
// header's declaration stops the build; names and order of same-typed texts are not caught here,
// which is why the header's text is read below.
SSCARD_ENTRY_POINTS(QVX_SAME_TYPE_ROW)
static_assert(SSCARD_ENTRY_COUNT == 13, "the interface has 13 entry points");

namespace {

// One parameter as read from the header's text: the type in its squeezed spelling ("const char*",
// "int32_t") and the identifier after it.
struct Param {
    std::string type;
    std::string name;
};

// A path that cannot be opened gives an empty string, so no declarations are found and the count
// assertion in the first test fails.
std::string ReadFile(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Collapses each whitespace run to one space, joins a space before '*' onto the type and trims
// both ends: " const  char *  data" becomes "const char* data".
std::string Squeeze(std::string s) {
    s = std::regex_replace(s, std::regex("\\s+"), " ");
    s = std::regex_replace(s, std::regex(" \\*"), "*");
    return std::regex_replace(s, std::regex("^ | $"), "");
}

// Every `SSCARD_API SSCardResult SSCARD_CALL name(params);` of the header.
std::map<std::string, std::vector<Param>> HeaderDeclarations() {
    const std::string text = ReadFile(QVX_DRIVER_HEADER);
    std::map<std::string, std::vector<Param>> found;
    // Group 1 is the name, group 2 everything up to the first ')', which holds because no
    // parameter of these declarations contains a parenthesis.
    const std::regex decl("SSCARD_API\\s+SSCardResult\\s+SSCARD_CALL\\s+(\\w+)\\s*\\(([^)]*)\\)\\s*;");
    for (std::sregex_iterator it(text.begin(), text.end(), decl), end; it != end; ++it) {
        std::vector<Param> params;
        std::stringstream list((*it)[2].str());
        std::string one;
        while (std::getline(list, one, ',')) {
            one = Squeeze(one);
            // The last space or '*' splits type from name: in "const char* data" the cut is the
            // '*', giving "const char*" and "data"; in "int32_t certType" it is the space, and the
            // type's trailing space is squeezed away.
            const size_t cut = one.find_last_of(" *");
            params.push_back({Squeeze(one.substr(0, cut + 1)), one.substr(cut + 1)});
        }
        // A name declared twice keeps only its last parameter list and counts once, so the size
        // check below would fail.
        found[(*it)[1].str()] = params;
    }
    return found;
}

TEST(EntryPointTable, NamesParametersAndOrderAreTheHeaders) {
    const auto header = HeaderDeclarations();
    // Counts distinct declared names, so an extra or missing declaration in the header fails
    // before any row is looked at.
    ASSERT_EQ(size_t(SSCARD_ENTRY_COUNT), header.size()) << "declarations in SSCardDriver.h";
    for (const SSCardEntryInfo& e : kSSCardEntries) {
        SCOPED_TRACE(e.name);
        auto it = header.find(e.name);
        ASSERT_NE(header.end(), it) << "not declared in SSCardDriver.h";
        const std::vector<Param>& params = it->second;
        // One more than the table's count, for the message buffer the table never lists.
        ASSERT_EQ(size_t(e.argCount + 1), params.size());
        for (int i = 0; i < e.argCount; ++i) {
            EXPECT_EQ(params[size_t(i)].name, e.args[i].name) << "argument " << i + 1;
            EXPECT_EQ(e.args[i].kind == SSCARD_KIND_CODE ? "int32_t" : "const char*", params[size_t(i)].type)
                << e.args[i].name;
        }
        EXPECT_EQ("char*", params.back().type);
        EXPECT_EQ("msg", params.back().name);
    }
}

// Each int32_t code and each pointer takes 4 bytes on the i686 stack: PKI_CardPersonInit has 8
// arguments plus msg, so 36.
TEST(EntryPointTable, StdcallBytesAreFourPerArgument) {
    for (const SSCardEntryInfo& e : kSSCardEntries)
        EXPECT_EQ(uint32_t(4 * (e.argCount + 1)), e.argBytes) << e.name;
}

TEST(EntryPointTable, CapacitiesAreTheInterfacesAndFitTheRole) {
    const std::set<uint32_t> msgCaps = {kGetCertMsgCap,      kHashDataMsgCap,       kSignDataMsgCap,
                                        kVerifySignMsgCap,   kDataEncryptionMsgCap, kDataDecryptionMsgCap,
                                        kGetPublicKeyMsgCap, kCardPersonInitMsgCap, kVerifyPinMsgCap,
                                        kChangePinMsgCap,    kReloadPinMsgCap,      kWriteStep1MsgCap,
                                        kWriteStep2MsgCap};
    // The capacities the windows give each kind of text.
    const std::map<int, std::set<uint32_t>> byRole = {
        {SSCARD_ROLE_DATA, {kHashDataCap, kSignDataCap, kVerifyDataCap, kEncryptDataCap}},
        {SSCARD_ROLE_CERT, {kVerifyCertCap, kEncryptCertCap, kCertReadCap}},
        {SSCARD_ROLE_SIGNATURE, {kVerifySignatureCap}},
        {SSCARD_ROLE_CIPHERTEXT, {kDecryptCiphertextCap}},
        {SSCARD_ROLE_PIN, {kPinReadCap, kGetPublicKeyPinReadCap}},
        {SSCARD_ROLE_ADMIN_PIN, {kPinReadCap}},
        {SSCARD_ROLE_MASTER_KEY, {kMasterKeyReadCap}},
        {SSCARD_ROLE_ENC_KEY, {kEncKeyReadCap}},
    };
    for (const SSCardEntryInfo& e : kSSCardEntries) {
        SCOPED_TRACE(e.name);
        // Only checks that the capacity is one of the header's message capacities, not that it is
        // this entry point's own.
        EXPECT_EQ(1u, msgCaps.count(e.msgCap)) << "message capacity " << e.msgCap;
        for (int i = 0; i < e.argCount; ++i) {
            const SSCardArgInfo& a = e.args[i];
            if (a.kind == SSCARD_KIND_CODE) {
                EXPECT_EQ(0u, a.cap) << a.name;
                EXPECT_TRUE(a.role == SSCARD_ROLE_CERT_TYPE || a.role == SSCARD_ROLE_APP_TYPE ||
                            a.role == SSCARD_ROLE_KEY_MODE)
                    << a.name;
            } else {
                // A text whose role has no entry (a code role given to a text) is a table error,
                // reported before its capacity is looked up.
                auto caps = byRole.find(a.role);
                ASSERT_NE(byRole.end(), caps) << a.name << " is a text of no text role";
                EXPECT_EQ(1u, caps->second.count(a.cap)) << a.name << " capacity " << a.cap;
            }
        }
    }
    // The buffers the personalization window reads into are at least as large as the reads.
    EXPECT_LE(uint32_t(kPinReadCap), uint32_t(kPinBufferSize));
    EXPECT_LE(uint32_t(kMasterKeyReadCap), uint32_t(kMasterKeyBufferSize));
    EXPECT_LE(uint32_t(kCertReadCap), uint32_t(kCertBufferSize));
    EXPECT_LE(uint32_t(kEncKeyReadCap), uint32_t(kEncKeyBufferSize));
}

TEST(EntryPointTable, WhatChangesTheCardAndWhatAsksForAPin) {
    std::set<std::string> writes, prompts, onGenerate;
    for (const SSCardEntryInfo& e : kSSCardEntries) {
        if (e.effect == SSCARD_WRITES) writes.insert(e.name);
        if (e.effect == SSCARD_WRITES_ON_GENERATE) onGenerate.insert(e.name);
        if (e.prompt == SSCARD_PROMPTS_PIN) prompts.insert(e.name);
    }
    // Whole sets are compared, so adding or dropping a writer, or a prompting entry point, fails
    // the test.
    EXPECT_EQ((std::set<std::string>{"PKI_CardPersonInit", "PKI_ChangePIN", "PKI_ReloadPIN", "iWriteCA_HSM_Step1",
                                     "iWriteCA_HSM_Step2"}),
              writes);
    EXPECT_EQ((std::set<std::string>{"PKI_GetPublicKey"}), onGenerate);
    EXPECT_EQ((std::set<std::string>{"PKI_SignData", "PKI_DataDecryption", "PKI_VerifyPIN", "PKI_ChangePIN"}),
              prompts);
    // The entry point that writes on generation has the mode argument that says so.
    const SSCardEntryInfo& g = kSSCardEntries[SSCARD_ID_PKI_GetPublicKey];
    // For PKI_GetPublicKey the mode is the second argument, after the user PIN.
    EXPECT_EQ(SSCARD_ROLE_KEY_MODE, g.args[1].role);
}

TEST(EntryPointTable, ExportListMadeAtConfigureTimeHasEveryRowInOrder) {
    // QVX_ENTRY_LIST is the export list made at configure time; empty lines and lines starting
    // with '#' are skipped, and the remaining names must match the table one for one, in order.
    std::ifstream in(QVX_ENTRY_LIST);
    ASSERT_TRUE(in) << QVX_ENTRY_LIST;
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') names.push_back(line);
    ASSERT_EQ(size_t(SSCARD_ENTRY_COUNT), names.size());
    for (int i = 0; i < SSCARD_ENTRY_COUNT; ++i) EXPECT_EQ(kSSCardEntries[i].name, names[size_t(i)]);
}

}  // namespace

// The 13 operations of the card with fuzzed codes, texts and lengths, on a temporary card image
// that starts each input as a factory card. Up to four calls per input, so that chains (sign
// then verify, encrypt then decrypt, step one then step two) are reached: a call may take an
// earlier call's result as a text. PIN prompts are off: the PIN source answers from the input
// (a PIN, cancelled, or no prompt at all) and never opens a window.
//
// Every call must leave one NUL-terminated text inside its message buffer, never touch the guard
// bytes around it, return 0 or one of the card's codes, and say something on failure; every text
// argument is a heap copy of exactly its length and NUL, so a read past the NUL is an ASan
// finding. Now and then a text argument is instead a buffer of exactly its limit + 1 bytes with
// no NUL at all: the card may read all of it and must answer "too long", and a read one byte
// further is an ASan finding. After each input the card image must still be a sound card image.
#include "FuzzCheck.h"

#include "SampleTexts.h"
#include "api/Args.h"
#include "api/Codes.h"
#include "api/EntryOperations.h"
#include "card/Factory.h"
#include "store/CardStore.h"
#include "store/ImageFormat.h"

#include <SSCardEntryPoints.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const size_t kGuard = 64;
const uint8_t kGuardByte = 0xA5;
const vcard::KdfCost kFastKdf = vcard::kFactoryKdfCost;  // hashing cost is not what is fuzzed
// Longer than the longest accepted text (20479 bytes), so the length checks are crossed.
const size_t kMaxFuzzText = 24 * 1024;

const int32_t kKnownCodes[] = {
    vcard::kOk, vcard::kErrNullArgument, vcard::kErrEmptyArgument, vcard::kErrArgumentTooLong,
    vcard::kErrUnknownCertType, vcard::kErrUnknownAppType, vcard::kErrUnknownKeyMode, vcard::kErrResultTooLarge,
    vcard::kErrPlaintextNotText, vcard::kErrBadCertificate, vcard::kErrCertNotSm2, vcard::kErrCertMissing,
    vcard::kErrBadSignatureEncoding, vcard::kErrSignatureMismatch, vcard::kErrBadCiphertext, vcard::kErrDecryptFailed,
    vcard::kErrKeyMissing, vcard::kErrPinWrong, vcard::kErrPinLocked, vcard::kErrPinNotVerified,
    vcard::kErrPinCancelled, vcard::kErrPinFormat, vcard::kErrPinConfirmMismatch, vcard::kErrAdminPinWrong,
    vcard::kErrAdminPinLocked, vcard::kErrMasterKeyFormat, vcard::kErrMasterKeyWrong, vcard::kErrNoPendingKey,
    vcard::kErrNoStepOne, vcard::kErrSignCertKeyMismatch, vcard::kErrBadEnvelope, vcard::kErrEnvelopeOpenFailed,
    vcard::kErrEnvelopeKeyMismatch, vcard::kErrEncCertKeyMismatch, vcard::kErrImageForeign, vcard::kErrImageVersion,
    vcard::kErrImageDamaged, vcard::kErrImageRead, vcard::kErrImageWrite, vcard::kErrImageLock,
    vcard::kErrImageLocation, vcard::kErrFactoryCard, vcard::kErrCrypto, vcard::kErrInternal,
};

bool IsKnownCode(int32_t code) {
    for (int32_t c : kKnownCodes)
        if (c == code) return true;
    return false;
}

// The card image of this process: a fresh folder, and the factory image written back before
// every input.
struct Bench {
    std::string dir;
    std::string image;
    std::string factory;

    Bench() {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        std::string templ = std::string(base) + "/qvx-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(&templ[0]) != nullptr, "no temporary folder under %s", base);
        dir = templ;
        image = dir + "/card.qvc";
        vcard::CardStore store(vcard::SystemFileSystem(), image, kFastKdf);
        std::string detail;
        FUZZ_CHECK(store.Reset(&detail) == vcard::StoreStatus::kOk, "no factory card: %s", detail.c_str());
        factory = ReadImage();
    }
    ~Bench() {
        unlink(image.c_str());
        unlink((image + ".lock").c_str());
        unlink((image + ".tmp").c_str());
        rmdir(dir.c_str());
    }
    std::string ReadImage() const {
        std::ifstream in(image, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void Restore() const {
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        out.write(factory.data(), std::streamsize(factory.size()));
        FUZZ_CHECK(out.good(), "cannot restore the card image");
    }
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

// Texts a call may take: samples, the factory secrets, and what earlier calls returned.
class Texts {
public:
    explicit Texts(FuzzedDataProvider& p) : p_(p) {
        pool_ = {kSampleTestSignCert, kSampleTestEncCert, kSampleCiSignCert, kSampleCiEncCert, kSampleCiEnvelope,
                 kSampleCiPublicKey, vcard::kFactoryUserPin, vcard::kFactoryAdminPin, vcard::kFactoryMasterKeyHex,
                 "0123456789ABCDEF", "abc"};
    }
    void Remember(const char* text) { pool_.emplace_back(text); }

    // A text argument whose limit is `limit` bytes: NULL now and then, random bytes, a pooled
    // text, or a pooled text with one byte changed, cut or grown; or an unterminated buffer of
    // exactly limit + 1 bytes.
    std::unique_ptr<std::vector<char>> Next(size_t limit) {
        std::string s;
        switch (p_.ConsumeIntegralInRange<int>(0, 10)) {
        case 0:
            return nullptr;
        case 10: {
            s = p_.ConsumeBool() ? Pick() : p_.ConsumeRandomLengthString(limit + 1);
            s.resize(limit + 1, char(p_.ConsumeIntegralInRange<int>('0', 'z')));
            return std::make_unique<std::vector<char>>(s.begin(), s.end());  // no NUL
        }
        case 1:
        case 2:
            s = p_.ConsumeRandomLengthString(kMaxFuzzText);
            break;
        case 3: {
            s = Pick();
            if (!s.empty()) s[p_.ConsumeIntegralInRange<size_t>(0, s.size() - 1)] = char(p_.ConsumeIntegral<uint8_t>());
            break;
        }
        case 4:
            s = Pick();
            s.resize(p_.ConsumeIntegralInRange<size_t>(0, s.size()));
            break;
        case 5:
            s = Pick();
            s.append(p_.ConsumeIntegralInRange<size_t>(0, kMaxFuzzText), char(p_.ConsumeIntegralInRange<int>('0', 'z')));
            break;
        default:
            s = Pick();
            break;
        }
        // Exactly the text and its NUL: an embedded NUL just ends the text early.
        auto copy = std::make_unique<std::vector<char>>(s.begin(), s.end());
        copy->push_back('\0');
        return copy;
    }
    std::string Pick() { return pool_[p_.ConsumeIntegralInRange<size_t>(0, pool_.size() - 1)]; }

private:
    FuzzedDataProvider& p_;
    std::vector<std::string> pool_;
};

const char* Ptr(const std::unique_ptr<std::vector<char>>& t) { return t ? t->data() : nullptr; }

int32_t Code(FuzzedDataProvider& p, std::initializer_list<int32_t> valid) {
    if (p.ConsumeIntegralInRange<int>(0, 3) == 0) return p.ConsumeIntegral<int32_t>();
    return *(valid.begin() + p.ConsumeIntegralInRange<size_t>(0, valid.size() - 1));
}

// The argument models, by role (driver/SSCardEntryPoints.h): a code from its valid values (now
// and then any value at all), a text up to the card's limit for that kind of text.
std::initializer_list<int32_t> ValidCodes(const SSCardEntryInfo& e, int role) {
    static const std::initializer_list<int32_t> kAllCerts = {kCertSsEncrypt, kCertSsSign, kCertLocalEncrypt,
                                                             kCertLocalSign};
    static const std::initializer_list<int32_t> kSignCerts = {kCertSsSign, kCertLocalSign};
    static const std::initializer_list<int32_t> kEncCerts = {kCertSsEncrypt, kCertLocalEncrypt};
    static const std::initializer_list<int32_t> kApps = {kAppSocialSecurity, kAppLocal};
    static const std::initializer_list<int32_t> kModes = {kPublicKeyCurrent, kPublicKeyGenerate};
    switch (role) {
    case SSCARD_ROLE_CERT_TYPE:
        // Signing takes a signing certificate, decryption an encryption one.
        return e.gives == SSCARD_GIVES_SIGNATURE ? kSignCerts : e.gives == SSCARD_GIVES_PLAINTEXT ? kEncCerts : kAllCerts;
    case SSCARD_ROLE_APP_TYPE: return kApps;
    default: return kModes;
    }
}

size_t TextLimit(int role) {
    switch (role) {
    case SSCARD_ROLE_DATA: return vcard::kMaxDataText;
    case SSCARD_ROLE_CERT: return vcard::kMaxCertText;
    case SSCARD_ROLE_SIGNATURE: return vcard::kMaxSignatureText;
    case SSCARD_ROLE_CIPHERTEXT: return vcard::kMaxCiphertextText;
    case SSCARD_ROLE_MASTER_KEY: return vcard::kMasterKeyHexDigits;
    case SSCARD_ROLE_ENC_KEY: return vcard::kMaxEnvelopeText;
    default: return vcard::kMaxPinText;  // a user or administrator PIN
    }
}

// The drawn arguments of one call.
struct Args {
    int32_t codes[SSCARD_MAX_ARGS] = {};
    std::unique_ptr<std::vector<char>> texts[SSCARD_MAX_ARGS];
    int32_t Code(size_t i) const { return codes[i]; }
    const char* Text(size_t i) const { return Ptr(texts[i]); }
};

class FuzzPins : public vcard::PinSource {
public:
    FuzzPins(FuzzedDataProvider& p, Texts& texts) : p_(p), texts_(texts) {}
    Answer AskPin(int, std::string* pin) override { return Give(pin); }
    Answer AskPinChange(int, std::string* oldPin, std::string* newPin) override {
        Answer a = Give(oldPin);
        return a == Answer::kGiven ? Give(newPin) : a;
    }
private:
    Answer Give(std::string* pin) {
        switch (p_.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: return Answer::kCancelled;
        case 1: return Answer::kUnavailable;  // QUORVEX_CARD_PROMPT=never
        case 2: *pin = p_.ConsumeRandomLengthString(40); return Answer::kGiven;
        default: *pin = texts_.Pick(); return Answer::kGiven;
        }
    }
    FuzzedDataProvider& p_;
    Texts& texts_;
};

// The caller's message buffer with guard bytes on both sides.
class MessageBuffer {
public:
    explicit MessageBuffer(size_t capacity) : capacity_(capacity), bytes_(capacity + 2 * kGuard, kGuardByte) {
        std::memset(msg(), 0, capacity);
    }
    char* msg() { return reinterpret_cast<char*>(bytes_.data() + kGuard); }
    void Check(const char* entry, int32_t code) {
        for (size_t i = 0; i < kGuard; ++i) {
            FUZZ_CHECK(bytes_[i] == kGuardByte, "%s wrote before its message buffer", entry);
            FUZZ_CHECK(bytes_[kGuard + capacity_ + i] == kGuardByte, "%s wrote past its %zu-byte message buffer",
                       entry, capacity_);
        }
        const void* nul = std::memchr(msg(), '\0', capacity_);
        FUZZ_CHECK(nul != nullptr, "%s left no NUL in its %zu-byte message buffer", entry, capacity_);
        FUZZ_CHECK(IsKnownCode(code), "%s returned the unknown code %d", entry, code);
        if (code != 0 && code != vcard::kErrNullArgument)
            FUZZ_CHECK(msg()[0] != '\0', "%s failed with code %d and no message", entry, code);
    }
private:
    size_t capacity_;
    std::vector<uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bench& bench = TheBench();
    bench.Restore();
    FuzzedDataProvider p(data, size);
    Texts texts(p);
    FuzzPins pins(p, texts);
    vcard::Session session;
    vcard::CardStore store(vcard::SystemFileSystem(), bench.image, kFastKdf);
    vcard::Context ctx{store, pins, session};

    const int calls = p.ConsumeIntegralInRange<int>(1, 4);
    for (int i = 0; i < calls && p.remaining_bytes() > 0; ++i) {
        const int id = p.ConsumeIntegralInRange<int>(0, SSCARD_ENTRY_COUNT - 1);
        const SSCardEntryInfo& e = kSSCardEntries[id];
        Args args;
        for (int a = 0; a < e.argCount; ++a) {
            if (e.args[a].kind == SSCARD_KIND_CODE)
                args.codes[a] = Code(p, ValidCodes(e, e.args[a].role));
            else
                args.texts[a] = texts.Next(TextLimit(e.args[a].role));
        }
        const char* entry = e.name;
        auto buf = std::make_unique<MessageBuffer>(e.msgCap);
        const int32_t code = vcard::CallOperation(id, ctx, args, buf->msg());
        buf->Check(entry, code);
        if (code == 0 && buf->msg()[0] != '\0') texts.Remember(buf->msg());
    }

    const std::string after = bench.ReadImage();
    vcard::Card card;
    FUZZ_CHECK(vcard::DecodeImage(vcard::Bytes(after.begin(), after.end()), &card) == vcard::ImageStatus::kOk,
               "the card image is no longer sound after %zu input bytes", size);
    return 0;
}

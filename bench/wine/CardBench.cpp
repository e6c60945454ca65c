// The virtual card's own costs under Wine, below the 13 entry points: the salted PIN hash (the
// full-cost Argon2id of every PIN a user sets, and the PBKDF2 of older images), SM2
// with the MinGW build of libgcrypt, and the card image read and update (lock, read, check,
// and for an update the flushed temporary file put in place, sealed with DPAPI), and the PIN
// operations whole (hash, card key unwrap and re-wrap, image update), medians of interleaved
// rounds.
//   quorvex_bench_card image-path [rounds]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Timing.h"
#include "api/Operations.h"
#include "card/Factory.h"
#include "card/Secrets.h"
#include "crypto/Kdf.h"
#include "crypto/Sm2.h"
#include "store/CardStore.h"
#include "store/ImageFormat.h"

namespace {

// Answers every PIN prompt with the factory user PIN; a change swaps it with another and back.
class BenchPins : public vcard::PinSource {
public:
    Answer AskPin(int, std::string* pin) override {
        *pin = current_;
        return Answer::kGiven;
    }
    Answer AskPinChange(int, std::string* oldPin, std::string* newPin) override {
        *oldPin = current_;
        current_ = current_ == vcard::kFactoryUserPin ? "654321" : vcard::kFactoryUserPin;
        *newPin = current_;
        return Answer::kGiven;
    }
    void Reset() { current_ = vcard::kFactoryUserPin; }
private:
    std::string current_ = vcard::kFactoryUserPin;
};

struct Row {
    const char* name;
    std::function<bool()> run;
    std::vector<double> samples;
    bool ok = true;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: quorvex_bench_card image-path [rounds]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 30;
    vcard::CardStore store(vcard::SystemFileSystem(), argv[1]);
    vcard::Sm2PrivateKey key;
    vcard::Sm2PublicKey pub;
    vcard::Sm2Signature sig;
    const char message[] = "0123456789ABCDEF";
    if (!vcard::Sm2GenerateKey(&key, &pub) || !vcard::Sm2Sign(key, pub, message, 16, &sig)) {
        std::printf("libgcrypt is not usable\n");
        return 1;
    }
    const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<Row> rows;
    rows.push_back({"salted PIN hash, full cost (Argon2id, 32 MiB, 3 passes)", [&] {
                        vcard::Sm3Digest d;
                        return vcard::Argon2id("123456", 6, salt, sizeof salt, vcard::kFullKdfCost.passes,
                                               vcard::kFullKdfCost.memoryKiB, &d);
                    }, {}});
    rows.push_back({"salted PIN hash of format 2 (PBKDF2-HMAC-SM3, 3,000 rounds)", [&] {
                        vcard::Sm3Digest d;
                        return vcard::Pbkdf2Sm3("123456", 6, salt, sizeof salt, 3000, &d);
                    }, {}});
    rows.push_back({"SM2 sign", [&] { return vcard::Sm2Sign(key, pub, message, 16, &sig); }, {}});
    rows.push_back({"SM2 verify", [&] { return vcard::Sm2Verify(pub, message, 16, sig); }, {}});
    rows.push_back({"SM2 encrypt", [&] {
                        vcard::Sm2Ciphertext c;
                        return vcard::Sm2Encrypt(pub, message, 16, &c);
                    }, {}});
    vcard::Card factory;
    if (!vcard::MakeFactoryCard(vcard::kFullKdfCost, &factory)) {
        std::printf("the factory card cannot be made\n");
        return 1;
    }
    vcard::Bytes sealedImage;
    rows.push_back({"card image encode, sealed with DPAPI", [&] { return vcard::EncodeImage(factory, &sealedImage); }, {}});
    rows.push_back({"card image decode, unsealed", [&] {
                        vcard::Card card;
                        return vcard::DecodeImage(sealedImage, &card) == vcard::ImageStatus::kOk;
                    }, {}});
    rows.push_back({"card image read", [&] {
                        vcard::Card card;
                        std::string detail;
                        return store.Read(&card, &detail) == vcard::StoreStatus::kOk;
                    }, {}});
    rows.push_back({"card image update (written back)", [&] {
                        std::string detail;
                        return store.Update([](vcard::Card&) { return true; }, &detail) == vcard::StoreStatus::kOk;
                    }, {}});
    BenchPins pins;
    vcard::Session session;
    vcard::Context ctx{store, pins, session};
    char msg[1024];
    rows.push_back({"factory card made (low-cost records)", [&] {
                        vcard::Card card;
                        return vcard::MakeFactoryCard(vcard::kFullKdfCost, &card);
                    }, {}});
    rows.push_back({"PIN change (whole operation)", [&] { return vcard::ChangePin(ctx, 1, msg) == 0; }, {}});
    // Right after the change the user PIN is one the user set, so hashed at the full cost (the
    // reset below gives the factory PIN back).
    rows.push_back({"PIN verify at full cost (whole operation)", [&] { return vcard::VerifyPin(ctx, 1, msg) == 0; }, {}});
    rows.push_back({"PIN reset (whole operation)", [&] {
                        pins.Reset();
                        return vcard::ReloadPin(ctx, 1, vcard::kFactoryAdminPin, msg) == 0;
                    }, {}});
    for (int round = 0; round <= rounds; ++round) {
        for (Row& row : rows) {
            const double t0 = bench::NowMs();
            const bool ok = row.run();
            const double ms = bench::NowMs() - t0;
            row.ok = row.ok && ok;
            if (round > 0) row.samples.push_back(ms);  // round 0 creates the card and warms up
        }
    }
    std::printf("the card's own costs under Wine, median of %d rounds\n\n", rounds);
    std::printf("| step | median ms | min ms |\n|---|---|---|\n");
    for (const Row& row : rows)
        std::printf("| %s | %s | %.2f |\n", row.name, row.ok ? std::to_string(bench::Median(row.samples)).substr(0, 5).c_str() : "failed",
                    bench::Quantile(row.samples, 0));
    return 0;
}

/*
 * Implements the qvx-card command line: Run reads an optional --image path and one command, checks
 * every argument before any file is touched, then works on the image through a CardStore built
 * with the full KDF cost. Reads go through CardStore::Read, changes through Update with a lambda
 * whose return value decides whether the card is written, and import through Replace. Commands
 * that need an administrator PIN share WithAdminPin, which checks the PIN and applies an
 * AdminChange to a copy of the card inside one Update. PINs and passphrases come from the input
 * stream one line each and are wiped once used.
 */
#include "CardAdmin.h"

#include "api/CardAccess.h"
#include "card/AppKeys.h"
#include "card/Factory.h"
#include "card/Secrets.h"
#include "codec/Base64.h"
#include "codec/Hex.h"
#include "store/CardStore.h"
#include "store/DefaultPath.h"
#include "store/ExportFormat.h"
#include "store/ImageFormat.h"

#include <cstring>
#include <string>
#include <vector>

namespace cardadmin {
namespace {

using namespace vcard;

// The tool writes plain ASCII, so it reads the same in any console code page.
const char kUsage[] =
    "usage: qvx-card [--image PATH] COMMAND\n"
    "commands:\n"
    "  reset             create a factory card where there is no card image yet\n"
    "  reset --factory   make the card a factory card, forgetting every key and PIN (also\n"
    "                    replaces a damaged or foreign image)\n"
    "  reset --fresh-keys  the same with new random keys that nobody else knows and no\n"
    "                    certificates (with or without --factory)\n"
    "  reset APP         give application APP (1 or 2) the factory user PIN again, with full\n"
    "                    tries; asks for APP's administrator PIN\n"
    "  status            show tries left, locks, keys, certificates and the pending key\n"
    "  export-cert CODE  print a certificate as one line of base64 DER;\n"
    "                    CODE 11/12 social-security encryption/signature, 21/22 local\n"
    "  unlock APP        give the user and administrator PIN of application APP their full\n"
    "                    tries again, keeping the PINs; asks for APP's administrator PIN\n"
    "  export FILE       write the card to FILE under a passphrase, to move it to another\n"
    "                    account or machine (asks for the passphrase, at least 8 characters)\n"
    "  import FILE       replace the card by the one exported to FILE (asks for its passphrase)\n"
    "  migrate           write a card image of format 1 (from an early version, unsealed) in the\n"
    "                    current format; on Windows the driver reads no format 1 image before\n"
    "PINs and passphrases are read from standard input, one line each.\n"
    "The card image is $QUORVEX_CARD_IMAGE, or the default location when that is unset.\n";

// Maps each StoreStatus to one sentence for the user; detail carries the system's reason only for
// read, write and lock failures, and image appears only in the kNoImage text. A value outside the
// enum ends at "unknown error".
std::string StoreError(StoreStatus s, const std::string& detail, const std::string& image) {
    switch (s) {
    case StoreStatus::kOk: return "ok";
    case StoreStatus::kForeign: return "the file is not a virtual card image (left as it is; 'reset --factory' replaces it)";
    case StoreStatus::kUnsupportedVersion: return "the card image has an unknown format version (left as it is)";
    case StoreStatus::kDamaged:
        return "the card image is damaged: its checksum, seal or structure is wrong, or it was sealed for "
               "another user or machine (left as it is; 'reset --factory' replaces it)";
    case StoreStatus::kReadFailed: return "cannot read the card image (" + detail + ")";
    case StoreStatus::kWriteFailed: return "cannot write the card image, nothing changed (" + detail + ")";
    case StoreStatus::kLockFailed: return "cannot lock the card image (" + detail + ")";
    case StoreStatus::kFactoryFailed: return "cannot make the factory card";
    case StoreStatus::kNoImage: return "no card image at " + image + " ('reset' creates one)";
    case StoreStatus::kCryptoFailed: return "a cryptographic operation failed, nothing changed";
    case StoreStatus::kNeedsMigration:
        return "the card image is of format 1 and unsealed; the card reads it only through 'qvx-card migrate' "
               "(left as it is)";
    }
    return "unknown error";
}

// The int casts print the counters as numbers whatever their integer type; e.g. 0 of 6 gives "0 of
// 6 tries left, LOCKED".
void PinLine(std::ostream& out, const char* name, const PinState& pin) {
    out << "  " << name << ": " << int(pin.triesLeft) << " of " << int(pin.maxTries) << " tries left"
        << (pin.triesLeft == 0 ? ", LOCKED" : "") << "\n";
}

// Reports only whether the key is present and the certificate's size in bytes, never the
// certificate itself.
void SlotLine(std::ostream& out, const char* name, const KeySlot& slot) {
    out << "  " << name << " key: " << (slot.present ? "present" : "absent") << ", certificate: ";
    if (slot.certificate.empty()) out << "absent\n";
    else out << "present (" << slot.certificate.size() << " bytes)\n";
}

// Only an Argon2 record is rated by IsFullCost; every other form is reported as the older PBKDF2
// format.
const char* CostText(const SecretHash& secret) {
    if (secret.form != kSecretArgon2) return "older format, PBKDF2";
    return IsFullCost(secret) ? "full cost" : "low cost";
}

// Prints in a fixed order: the image path, warnings about sample keys and about keys still under
// factory values or older wrapping, the cost of each PIN hash, then each application's tries and
// key slots, the pending signature key and the write step. The only key material printed is the
// pending public key.
void Status(std::ostream& out, const std::string& path, const Card& card) {
    out << "card image: " << path << "\n";
    if (HoldsSampleKeys(card)) out << "application 1 holds the published sample keys: for tests only\n";
    for (int i = 0; i < kAppCount; ++i) {
        const Application& app = card.apps[i];
        const std::string name = "application " + std::to_string(i + 1);
        if (WrappedUnderFactoryValue(card, i))
            out << name << ": its keys are still wrapped under a published factory value (a factory PIN"
                << (i == 0 ? " or master key" : "") << "): anyone with a copy of the image opens them\n";
        // The format 1 check comes first, so an application with both a leftover open key and a
        // shared key shows only the format 1 warning.
        if (!app.openKey.get().empty())
            out << name << ": private keys not yet protected by every PIN (image from format 1; each PIN "
                   "protects them once presented)\n";
        else if (app.keyShared)
            out << name << ": private keys still under the one card key of format 2, which the other "
                   "application's PINs open too, until each of its PINs has been presented\n";
    }
    // Wrappers takes a non-const Card; the loop below only reads the labels and secrets it
    // returns.
    Card& c = const_cast<Card&>(card);
    // Integer division: a cost of 65536 KiB prints as 64 MiB.
    out << "PIN hashes (full cost: Argon2id over " << kFullKdfCost.memoryKiB / 1024 << " MiB, "
        << kFullKdfCost.passes << " passes per try; low cost: the factory's published values):\n";
    for (int i = 0; i < kAppCount; ++i) {
        out << "  application " << i + 1 << ":";
        const char* sep = " ";
        for (const Wrapper& w : Wrappers(c, i)) {
            out << sep << w.label << " " << CostText(*w.secret);
            sep = ", ";
        }
        out << "\n";
    }
    // Index 0 is application 1 and index 1 application 2, the same order as card.apps; the loop
    // reads names[i] for each of the kAppCount applications.
    const char* names[] = {"application 1 (social security)", "application 2 (local)"};
    for (int i = 0; i < kAppCount; ++i) {
        const Application& app = card.apps[i];
        out << names[i] << ":\n";
        PinLine(out, "user PIN", app.userPin);
        PinLine(out, "administrator PIN", app.adminPin);
        SlotLine(out, "signature", app.sign);
        SlotLine(out, "encryption", app.enc);
    }
    out << "pending signature key: ";
    if (card.hasPendingKey) {
        const Sm2PublicKey& pub = card.pendingPublicKey;
        out << (card.pendingIsFactoryKey ? "the factory's, not yet handed out" : "present") << "\n"
            << "  public key: " << HexEncode(pub.x.data(), 32) << HexEncode(pub.y.data(), 32) << "\n";
    } else {
        out << "none\n";
    }
    out << "write step one: " << (card.hasStepOneUserPin ? "done, waiting for step two" : "not pending") << "\n";
}

// Accepts only one to four ASCII digits with no sign or spaces, so n is at most 9999 and cannot
// overflow; "" and "1x" fail and leave *v untouched, while "012" gives 12.
bool ParseInt(const char* s, int* v) {
    if (!s || !*s || std::strlen(s) > 4) return false;
    int n = 0;
    for (const char* p = s; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + (*p - '0');
    }
    *v = n;
    return true;
}

// One line of `in` without its line end; false at the end of the input.
bool AskSecret(std::istream& in, std::ostream& err, const std::string& prompt, std::string* secret) {
    // The prompt goes to err so that out carries only the command's result, such as a base64
    // certificate.
    err << prompt << ": " << std::flush;
    bool got = static_cast<bool>(std::getline(in, *secret));
    // Ends the prompt line, since a terminal with echo off does not show the typed Enter.
    err << "\n";
    // A line ended by CR LF gives the same secret as one ended by LF alone.
    if (got && !secret->empty() && secret->back() == '\r') secret->pop_back();
    return got;
}

// What the commands that need the administrator PIN do once it matched.
using AdminChange = bool (*)(Card& c, int app, std::string* error);

// Gives both PINs their full tries again and keeps their hashes; it never fails.
bool UnlockApp(Card& c, int app, std::string*) {
    UnlockPin(&c.apps[app].userPin);
    UnlockPin(&c.apps[app].adminPin);
    return true;
}

// The factory user PIN again; published, so hashed at the factory's cost.
bool ResetUserPin(Card& c, int app, std::string* error) {
    SecretHash hash;
    // On failure SetPin is not reached and WithAdminPin drops the changed copy.
    if (!MakeSecretHash(kFactoryUserPin, kFactoryKdfCost, &hash)) {
        *error = "a cryptographic operation failed, nothing changed";
        return false;
    }
    SetPin(&c.apps[app].userPin, hash);
    return true;
}

// Asks for the administrator PIN of application code (1 or 2) before the store is touched, then in
// one Update checks it, opens the application key with it and applies change to a copy, which
// replaces the card only when every step succeeds. Returns kExitUsage when the input ends,
// kExitCardError for a locked or wrong PIN, a failed step or a store error, else kExitOk.
int WithAdminPin(CardStore& store, int code, std::istream& in, std::ostream& err, AdminChange change,
                 std::string* error) {
    std::string pin;
    if (!AskSecret(in, err, "administrator PIN of application " + std::to_string(code), &pin)) {
        *error = "no administrator PIN given";
        return kExitUsage;
    }
    // Run has already checked that code gives an index of 0 or more.
    const int app = AppIndex(code);
    int exit = kExitOk;
    std::string detail;
    // The lambda's result decides the write: false leaves the image as it was, true writes c, even
    // when the command itself failed.
    StoreStatus s = store.Update([&](Card& c) {
        PinState& admin = c.apps[app].adminPin;
        CredentialKey credential;
        PinVerdict v = CheckPin(&admin, pin, &credential);
        // Returning false writes nothing, since a locked PIN changes no state.
        if (v == PinVerdict::kLocked) {
            *error = "the administrator PIN of application " + std::to_string(code) +
                     " is locked: only 'reset --factory' helps (it forgets every key)";
            exit = kExitCardError;
            return false;
        }
        // The message reads triesLeft after CheckPin has counted this try, so 0 means this try
        // locked the PIN.
        if (v == PinVerdict::kWrong) {
            *error = "wrong administrator PIN, " + std::to_string(admin.triesLeft) + " tries left" +
                     (admin.triesLeft == 0 ? " (now locked)" : "");
            exit = kExitCardError;
            return true;  // the lost try is written
        }
        AppKey key;
        // Every change goes to next, so a failure in OpenAppKey, change or UpgradeAndFinish leaves
        // c with only what CheckPin did.
        Card next = c;
        SecretHash* record = &next.apps[app].adminPin.secret;
        Failure failure;
        // change runs only once the application key opened.
        bool ok = OpenAppKey(c, app, admin.secret, admin.wrappedKey, credential, PinLabel(app, true), &key) &&
                  change(next, app, error);
        // An administrator PIN record of an older format gets one of format 3.
        if (ok && !UpgradeAndFinish(next, app, record, credential, pin, store.kdfCost(), false, &key, &failure)) {
            ok = false;
            *error = "a cryptographic operation failed, nothing changed";
        }
        // Reached on every path past OpenAppKey, so the key never outlives the lambda.
        Wipe(key.data(), key.size());
        if (!ok) {
            // A message set by change is kept; otherwise the failure is taken as a key that does
            // not open.
            if (error->empty()) *error = "the card image is damaged: the application's key does not open (left as it is)";
            exit = kExitCardError;
            return true;  // the tries, back to full
        }
        c = next;
        return true;
    }, &detail, IfMissing::kRefuse);
    // The PIN is wiped on every path after it was read, whatever Update returned.
    Wipe(pin);
    if (s != StoreStatus::kOk) {
        *error = StoreError(s, detail, store.path());
        return kExitCardError;
    }
    return exit;
}

// Asks for and checks the passphrase before the card is read, then encodes the card under it and
// writes FILE flushed; the card image itself is never written. The passphrase is wiped on every
// path once read, before any status is examined.
int Export(CardStore& store, const std::string& file, std::istream& in, std::ostream& err, std::string* error) {
    std::string pass;
    if (!AskSecret(in, err, "passphrase for " + file, &pass)) {
        *error = "no passphrase given";
        return kExitUsage;
    }
    // size() counts bytes, so a character of several bytes in UTF-8 counts more than once toward
    // kMinPassphrase.
    if (pass.size() < kMinPassphrase) {
        Wipe(pass);
        *error = "the passphrase must have at least " + std::to_string(kMinPassphrase) + " characters";
        return kExitUsage;
    }
    Card card;
    std::string detail;
    StoreStatus s = store.Read(&card, &detail, IfMissing::kRefuse);
    Bytes data;
    bool ok = s == StoreStatus::kOk && ExportCard(card, pass, &data);
    Wipe(pass);
    if (s != StoreStatus::kOk) {
        *error = StoreError(s, detail, store.path());
        return kExitCardError;
    }
    if (!ok) {
        *error = "a cryptographic operation failed, nothing written";
        return kExitCardError;
    }
    if (!SystemFileSystem().WriteFlushed(file, data, &detail)) {
        *error = "cannot write " + file + " (" + detail + ")";
        return kExitCardError;
    }
    return kExitOk;
}

int Import(CardStore& store, const std::string& file, std::istream& in, std::ostream& err, std::string* error) {
    Bytes data;
    std::string detail;
    // The file is read before the passphrase is asked, so a missing or unreadable file fails
    // without a prompt.
    switch (SystemFileSystem().ReadAll(file, 1024 * 1024, &data, &detail)) {
    case ReadStatus::kOk: break;
    case ReadStatus::kNotFound: *error = "no file " + file; return kExitCardError;
    case ReadStatus::kError: *error = "cannot read " + file + " (" + detail + ")"; return kExitCardError;
    }
    std::string pass;
    if (!AskSecret(in, err, "passphrase of " + file, &pass)) {
        *error = "no passphrase given";
        return kExitUsage;
    }
    Card card;
    ImportStatus is = ImportCard(data, pass, &card);
    // Passphrase and file bytes are wiped before the result is looked at, so no error path below
    // keeps them.
    Wipe(pass);
    Wipe(data);
    switch (is) {
    case ImportStatus::kOk: break;
    case ImportStatus::kForeign: *error = file + " is not an exported card"; return kExitCardError;
    case ImportStatus::kUnsupportedVersion: *error = file + " has an unknown format version"; return kExitCardError;
    case ImportStatus::kWrongPassphraseOrDamaged:
        *error = "wrong passphrase, or " + file + " is damaged (the card image is unchanged)";
        return kExitCardError;
    case ImportStatus::kDamaged: *error = file + " is damaged (the card image is unchanged)"; return kExitCardError;
    }
    // Reached only after a successful import; on every import error above the card image is left
    // as it was.
    StoreStatus s = store.Replace(card, &detail);
    if (s != StoreStatus::kOk) {
        *error = StoreError(s, detail, store.path());
        return kExitCardError;
    }
    return kExitOk;
}

}  // namespace

// Parses [--image PATH] COMMAND [ARGS] and checks all of it before touching any file, then runs
// the command. Store failures collect in s and command failures in exit and error; the common tail
// reports them, with exit 2 for wrong usage, 1 for card or store errors and 0 otherwise.
int Run(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err) {
    std::string image;
    int i = 1;
    // --image counts only as the first argument, and an empty path is refused.
    if (i < argc && std::strcmp(argv[i], "--image") == 0) {
        if (i + 1 >= argc || !*argv[i + 1]) {
            err << "qvx-card: --image needs a path\n" << kUsage;
            return kExitUsage;
        }
        image = argv[i + 1];
        i += 2;
    }
    if (i >= argc) {
        err << kUsage;
        return kExitUsage;
    }
    const std::string command = argv[i++];
    // Help goes to out with exit 0, unlike the usage text printed for errors.
    if (command == "help" || command == "--help" || command == "-h") {
        out << kUsage;
        return kExitOk;
    }
    std::vector<std::string> args(argv + i, argv + argc);
    bool factory = false, freshKeys = false;
    // The flags may stand anywhere after reset; rest keeps the other arguments in order.
    if (command == "reset") {
        std::vector<std::string> rest;
        for (const std::string& a : args) {
            if (a == "--factory") factory = true;
            else if (a == "--fresh-keys") freshKeys = true;
            else rest.push_back(a);
        }
        // An application together with a flag gets an empty entry so the check below refuses it:
        // "reset 1 --factory" gives {"1", ""}, two arguments where reset allows at most one.
        if (!rest.empty() && (factory || freshKeys)) rest.push_back("");  // an application and a full reset
        args = rest;
    }
    const bool needsArg = command == "export-cert" || command == "unlock" || command == "export" ||
                          command == "import";
    const bool known = needsArg || command == "reset" || command == "status" || command == "migrate";
    // Refuses unknown commands, wrong argument counts and any empty first argument, including the
    // one appended above.
    if (!known || (needsArg && args.size() != 1) || ((command == "status" || command == "migrate") && !args.empty()) ||
        (command == "reset" && args.size() > 1) || (!args.empty() && args[0].empty())) {
        err << "qvx-card: wrong command line\n" << kUsage;
        return kExitUsage;
    }
    int code = 0;
    // The code's tens digit names the application and its units digit the slot, so only these four
    // values are accepted.
    if (command == "export-cert" &&
        (!ParseInt(args[0].c_str(), &code) || (code != 11 && code != 12 && code != 21 && code != 22))) {
        err << "qvx-card: certificate code must be 11, 12, 21 or 22\n";
        return kExitUsage;
    }
    // Both unlock and reset APP need a code that AppIndex maps to an application, here 1 or 2.
    if ((command == "unlock" || (command == "reset" && !args.empty())) &&
        (!ParseInt(args[0].c_str(), &code) || AppIndex(code) < 0)) {
        err << "qvx-card: application must be 1 or 2\n";
        return kExitUsage;
    }
    // Without --image the path comes from DefaultImagePath; an empty result is a card error with
    // exit 1, not a usage error.
    if (image.empty()) {
        std::string error;
        image = DefaultImagePath(&error);
        if (image.empty()) {
            err << "qvx-card: no place for the card image: " << error << "\n";
            return kExitCardError;
        }
    }

    // Only migrate lets the store read a format 1 image; every other command gets kNeedsMigration
    // for it.
    CardStore store(SystemFileSystem(), image, kFullKdfCost, command == "migrate" ? Format1::kMigrate : Format1::kRefuse);
    std::string detail, error;
    StoreStatus s = StoreStatus::kOk;
    int exit = kExitOk;
    // The key choice matters only when the whole card is reset.
    const FactoryKeys keys = freshKeys ? FactoryKeys::kFresh : FactoryKeys::kSample;
    if (command == "reset" && args.empty()) {
        if (factory || freshKeys) {
            s = store.Reset(&detail, keys);
        } else {
            // Without --factory only a missing image is made: an existing card keeps its keys.
            Card existing;
            s = store.Read(&existing, &detail, IfMissing::kRefuse);
            // Only a missing image leads to Reset; an existing readable, foreign, damaged or
            // unknown-version image stops with a usage error, and any other status falls through
            // to the common error report.
            if (s == StoreStatus::kNoImage) s = store.Reset(&detail, keys);
            else if (s == StoreStatus::kOk || s == StoreStatus::kForeign || s == StoreStatus::kDamaged ||
                     s == StoreStatus::kUnsupportedVersion) {
                err << "qvx-card: " << image << ": there is a card image already; 'reset --factory' replaces it "
                    << "and forgets every key, 'reset APP' gives an application the factory user PIN again\n";
                return kExitUsage;
            }
        }
        if (s == StoreStatus::kOk)
            out << "card reset to the factory state" << (freshKeys ? " with fresh keys" : "") << ": " << image << "\n";
    } else if (command == "reset") {
        exit = WithAdminPin(store, code, in, err, ResetUserPin, &error);
        if (exit == kExitOk) out << "application " << code << ": user PIN reset to the factory user PIN\n";
    } else if (command == "unlock") {
        exit = WithAdminPin(store, code, in, err, UnlockApp, &error);
        if (exit == kExitOk) out << "application " << code << " unlocked\n";
    } else if (command == "migrate") {
        // An Update that changes nothing still writes the card, so an image read under kMigrate
        // comes back in the current format.
        s = store.Update([](Card&) { return true; }, &detail, IfMissing::kRefuse);
        if (s == StoreStatus::kOk) out << "card image written in format " << kImageVersion << ": " << image << "\n";
    } else if (command == "status") {
        Card card;
        s = store.Read(&card, &detail, IfMissing::kRefuse);
        if (s == StoreStatus::kOk) Status(out, image, card);
    } else if (command == "export-cert") {
        Card card;
        s = store.Read(&card, &detail, IfMissing::kRefuse);
        if (s == StoreStatus::kOk) {
            // code / 10 picks the application and code % 10 the slot: 12 gives application 1's
            // signature certificate, 21 application 2's encryption certificate.
            const Application& app = card.apps[AppIndex(code / 10)];
            const KeySlot& slot = code % 10 == 2 ? app.sign : app.enc;
            if (slot.certificate.empty()) {
                err << "qvx-card: the card holds no certificate " << code << "\n";
                // Returns at once with exit 1, since s is kOk and the tail would report success.
                return kExitCardError;
            }
            out << Base64Encode(slot.certificate) << "\n";
        }
    } else if (command == "export") {
        exit = Export(store, args[0], in, err, &error);
        if (exit == kExitOk) out << "card exported to " << args[0] << "\n";
    } else {
        exit = Import(store, args[0], in, err, &error);
        if (exit == kExitOk) out << "card imported from " << args[0] << " into " << image << "\n";
    }
    // s covers store failures of the commands handled here; WithAdminPin, Export and Import report
    // through exit and error instead.
    if (s != StoreStatus::kOk) {
        err << "qvx-card: " << image << ": " << StoreError(s, detail, image) << "\n";
        return kExitCardError;
    }
    if (exit != kExitOk) {
        err << "qvx-card: " << image << ": " << error << "\n";
        return exit;
    }
    return kExitOk;
}

}  // namespace cardadmin

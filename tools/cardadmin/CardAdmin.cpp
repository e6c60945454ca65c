#include "CardAdmin.h"

#include "card/Secrets.h"
#include "codec/Base64.h"
#include "codec/Hex.h"
#include "store/CardStore.h"
#include "store/DefaultPath.h"

#include <cstring>
#include <string>

namespace cardadmin {
namespace {

using namespace vcard;

// The tool writes plain ASCII, so it reads the same in any console code page.
const char kUsage[] =
    "usage: qvx-card [--image PATH] COMMAND\n"
    "commands:\n"
    "  reset             make the card a factory card (replaces a damaged or foreign image)\n"
    "  status            show tries left, locks, keys, certificates and the pending key\n"
    "  export-cert CODE  print a certificate as one line of base64 DER;\n"
    "                    CODE 11/12 social-security encryption/signature, 21/22 local\n"
    "  unlock APP        give the user and administrator PIN of application APP (1 or 2)\n"
    "                    their full tries again, keeping the PINs\n"
    "The card image is $QUORVEX_CARD_IMAGE, or the default location when that is unset.\n";

std::string StoreError(StoreStatus s, const std::string& detail) {
    switch (s) {
    case StoreStatus::kOk: return "ok";
    case StoreStatus::kForeign: return "the file is not a virtual card image (left as it is; 'reset' replaces it)";
    case StoreStatus::kUnsupportedVersion: return "the card image has an unknown format version (left as it is)";
    case StoreStatus::kDamaged: return "the card image is damaged: its checksum or structure is wrong (left as it is; "
                                       "'reset' replaces it)";
    case StoreStatus::kReadFailed: return "cannot read the card image (" + detail + ")";
    case StoreStatus::kWriteFailed: return "cannot write the card image, nothing changed (" + detail + ")";
    case StoreStatus::kLockFailed: return "cannot lock the card image (" + detail + ")";
    case StoreStatus::kFactoryFailed: return "cannot make the factory card";
    }
    return "unknown error";
}

void PinLine(std::ostream& out, const char* name, const PinState& pin) {
    out << "  " << name << ": " << int(pin.triesLeft) << " of " << int(pin.maxTries) << " tries left"
        << (pin.triesLeft == 0 ? ", LOCKED" : "") << "\n";
}

void SlotLine(std::ostream& out, const char* name, const KeySlot& slot) {
    out << "  " << name << " key: " << (slot.present ? "present" : "absent") << ", certificate: ";
    if (slot.certificate.empty()) out << "absent\n";
    else out << "present (" << slot.certificate.size() << " bytes)\n";
}

void Status(std::ostream& out, const std::string& path, const Card& card) {
    out << "card image: " << path << "\n";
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
    Sm2PublicKey pub;
    if (card.hasPendingKey && Sm2PublicFromPrivate(card.pendingKey, &pub)) {
        out << (card.pendingIsFactoryKey ? "the factory's, not yet handed out" : "present") << "\n"
            << "  public key: " << HexEncode(pub.x.data(), 32) << HexEncode(pub.y.data(), 32) << "\n";
    } else {
        out << "none\n";
    }
    out << "write step one: " << (card.hasStepOneUserPin ? "done, waiting for step two" : "not pending") << "\n";
}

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

}  // namespace

int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    std::string image;
    int i = 1;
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
    const char* arg = i < argc ? argv[i++] : nullptr;
    const bool needsArg = command == "export-cert" || command == "unlock";
    if ((command != "reset" && command != "status" && !needsArg) || (needsArg != (arg != nullptr)) || i < argc) {
        if (command == "help" || command == "--help" || command == "-h") {
            out << kUsage;
            return kExitOk;
        }
        err << "qvx-card: wrong command line\n" << kUsage;
        return kExitUsage;
    }
    int code = 0;
    if (command == "export-cert" && (!ParseInt(arg, &code) || (code != 11 && code != 12 && code != 21 && code != 22))) {
        err << "qvx-card: certificate code must be 11, 12, 21 or 22\n";
        return kExitUsage;
    }
    if (command == "unlock" && (!ParseInt(arg, &code) || AppIndex(code) < 0)) {
        err << "qvx-card: application must be 1 or 2\n";
        return kExitUsage;
    }
    if (image.empty()) {
        std::string error;
        image = DefaultImagePath(&error);
        if (image.empty()) {
            err << "qvx-card: no place for the card image: " << error << "\n";
            return kExitCardError;
        }
    }

    CardStore store(SystemFileSystem(), image);
    std::string detail;
    StoreStatus s = StoreStatus::kOk;
    if (command == "reset") {
        s = store.Reset(&detail);
        if (s == StoreStatus::kOk) out << "card reset to the factory state: " << image << "\n";
    } else if (command == "status") {
        Card card;
        s = store.Read(&card, &detail);
        if (s == StoreStatus::kOk) Status(out, image, card);
    } else if (command == "export-cert") {
        Card card;
        s = store.Read(&card, &detail);
        if (s == StoreStatus::kOk) {
            const Application& app = card.apps[AppIndex(code / 10)];
            const KeySlot& slot = code % 10 == 2 ? app.sign : app.enc;
            if (slot.certificate.empty()) {
                err << "qvx-card: the card holds no certificate " << code << "\n";
                return kExitCardError;
            }
            out << Base64Encode(slot.certificate) << "\n";
        }
    } else {
        s = store.Update([code](Card& c) {
            Application& app = c.apps[AppIndex(code)];
            app.userPin.triesLeft = app.userPin.maxTries;
            app.adminPin.triesLeft = app.adminPin.maxTries;
            return true;
        }, &detail);
        if (s == StoreStatus::kOk) out << "application " << code << " unlocked\n";
    }
    if (s != StoreStatus::kOk) {
        err << "qvx-card: " << image << ": " << StoreError(s, detail) << "\n";
        return kExitCardError;
    }
    return kExitOk;
}

}  // namespace cardadmin

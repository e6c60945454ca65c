// A driver-exercising program for the fault tests: it changes the user PIN of one application
// along its chain (ChainPin(app, from) -> from + 1 -> ...) through the card's operations, and
// reports each change that returned 0 as a line "<new index>" on stdout, written unbuffered.
// Its first line, "<from>", comes once libgcrypt and its random generator are up, so that a
// test can strike the changes themselves rather than the start-up.
//   rel_card_worker <image> <app> <from> <count> [<wrong admin tries on app 1, spread out>]
// Exits 0 when every change succeeded, 1 with a line on stderr at the first that did not.
#include "CardRig.h"

#include "api/Codes.h"
#include "card/Secrets.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void Report(const std::string& line) {
    const std::string text = line + "\n";
    ssize_t unused = write(1, text.data(), text.size());
    (void)unused;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: rel_card_worker <image> <app> <from> <count> [wrong admin tries]\n");
        return 2;
    }
    rel::CardRig rig(argv[1]);
    const int app = std::atoi(argv[2]);
    const int from = std::atoi(argv[3]);
    const int count = std::atoi(argv[4]);
    const int wrongAdmin = argc == 6 ? std::atoi(argv[5]) : 0;
    int wrongDone = 0;
    vcard::SecretHash warm;
    if (!vcard::MakeSecretHash("warm-up", rel::kFastKdf, &warm)) {
        std::fprintf(stderr, "libgcrypt does not work\n");
        return 1;
    }
    Report(std::to_string(from));
    for (int i = from; i < from + count; ++i) {
        const rel::Outcome o = rig.ChangePin(app, rel::ChainPin(app, i), rel::ChainPin(app, i + 1));
        if (o.code != 0) {
            std::fprintf(stderr, "change %d of application %d: code %d: %s\n", i, app, o.code, o.message.c_str());
            return 1;
        }
        Report(std::to_string(i + 1));
        // The wrong administrator PINs go between the changes, spread over the run.
        if (wrongDone < wrongAdmin && (i - from + 1) * (wrongAdmin + 1) >= (wrongDone + 1) * count) {
            const rel::Outcome w = rig.ReloadPin(1, "wrong-admin");
            if (w.code != vcard::kErrAdminPinWrong) {
                std::fprintf(stderr, "wrong administrator PIN %d: code %d: %s\n", wrongDone, w.code, w.message.c_str());
                return 1;
            }
            ++wrongDone;
        }
    }
    return wrongDone == wrongAdmin ? 0 : 1;
}

// qvx-card: the virtual card's administration from the command line.
//   qvx-card [--image PATH] reset [--factory] [--fresh-keys] | reset APP | status | export-cert CODE
//            | unlock APP | export FILE | import FILE | migrate
// PINs and passphrases come from `in`, one line each.
// Exit codes: 0 done, 1 the card could not be read or written (or a PIN was wrong), 2 wrong usage.
#ifndef QUORVEX_TOOLS_CARDADMIN_CARDADMIN_H
#define QUORVEX_TOOLS_CARDADMIN_CARDADMIN_H

#include <istream>
#include <ostream>

namespace cardadmin {

enum ExitCode { kExitOk = 0, kExitCardError = 1, kExitUsage = 2 };

int Run(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace cardadmin

#endif

// Runs a program with its stdout and stderr captured, for the tests that use qvx-card.
#ifndef QUORVEX_TESTS_RELIABILITY_SPAWN_H
#define QUORVEX_TESTS_RELIABILITY_SPAWN_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace rel {

struct Captured {
    int status = -1;  // as waitpid gives it
    std::string out, err;
};

// Starts the program; stdout and stderr go to the files `outFile` and `errFile`, stdin comes
// from `inFile` (nothing when empty).
pid_t Start(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
            const std::string& inFile = std::string());
// Runs it to its end, with `input` on its stdin (the PINs qvx-card asks for).
Captured RunCaptured(const std::vector<std::string>& argv, const std::string& folder,
                     const std::string& input = std::string());

}  // namespace rel

#endif

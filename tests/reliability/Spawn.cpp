/*
 * Runs a program as a child process with stdin, stdout and stderr redirected to files. Start forks
 * and execs; RunCaptured writes the input to run.in in the given folder, starts the program on it,
 * waits for it to end, then reads run.out and run.err and deletes all three. Because those names
 * are fixed, a folder holds one RunCaptured run at a time.
 */
#include "Spawn.h"

#include "TempFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rel {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// The args point into argv's strings, which outlive execv; in the child, 126 means a redirection
// file would not open and 127 means execv failed, while a failed fork returns -1 to the caller.
pid_t Start(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
            const std::string& inFile) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open(inFile.empty() ? "/dev/null" : inFile.c_str(), O_RDONLY);
        if (out < 0 || err < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// On a failed write of run.in or a failed fork, status stays -1 and both outputs stay empty;
// waitpid is retried when a signal interrupts it.
Captured RunCaptured(const std::vector<std::string>& argv, const std::string& folder, const std::string& input) {
    Captured c;
    const std::string out = folder + "/run.out", err = folder + "/run.err", in = folder + "/run.in";
    if (!WriteFileBytes(in, input)) return c;
    const pid_t pid = Start(argv, out, err, in);
    if (pid >= 0)
        while (waitpid(pid, &c.status, 0) < 0 && errno == EINTR) {}
    unlink(in.c_str());
    if (pid < 0) return c;
    c.out = ReadFileBytes(out);
    c.err = ReadFileBytes(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return c;
}

}  // namespace rel

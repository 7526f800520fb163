// Holds one inter-process lock for a test in another process: takes the lock named on the command line (as the
// user id given, when one is), answers "taken" or "not taken" on standard output, and keeps what it took until
// its standard input closes.
// Usage: dravel_lock_holder <shared lock folder> <lock name> <timeout ms> [uid]

#include "dravel/resources/cInterProcessLock.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    if (argc > 4) {
        const auto id = static_cast<uid_t>(std::strtoul(argv[4], nullptr, 10));
        if (setgid(id) != 0 || setuid(id) != 0)
            return 3;
    }
    cUserAgnosticInterProcessLock::setLockFolder(argv[1]);
    cInterProcessLock lock(juce::String::fromUTF8(argv[2]));
    const bool taken = lock.enter(std::atoi(argv[3]));
    std::printf("%s\n", taken ? "taken" : "not taken");
    std::fflush(stdout);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    if (taken)
        lock.exit();
    return 0;
}

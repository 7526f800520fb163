#pragma once
// Starts programs without a shell: every argument is one argv element and is never interpreted. The started
// program runs in its own session and is reaped by a detached thread, so no zombie stays behind.

#include <string>
#include <vector>

#include <sys/types.h>

namespace QIM {

struct cSpawnResult
{
    int error = 0; // errno of the failed start, 0 when the program started
    pid_t pid = -1;
};

// argv[0] is the program (searched in PATH when it holds no "/"). quiet puts the standard streams on /dev/null.
// With reap false the caller must wait for the child itself.
cSpawnResult spawnProgram(const std::vector<std::string>& argv, bool quiet, bool reap = true);

// Reaps the child in a detached thread.
void reapInBackground(pid_t pid);

// Opens a document, folder or web address with the desktop's handler (xdg-open); the target is one argument.
// Targets beginning with "-" would read as options and are not started (EINVAL). A root process never opens
// anything this way (EPERM): the handler would run the desktop's programs as root.
cSpawnResult openWithDesktop(const std::string& target);

} // namespace QIM

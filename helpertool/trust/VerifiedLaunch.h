#pragma once
// Starting a program from the descriptor its check was made on (fexecve), detached: a double fork, so the starter
// waits only for a short-lived child and the program is nobody's child to reap, in a new session, working in "/".
// Every other descriptor is closed at the exec, but for a lock the root helper copy is given. The checked
// descriptor is passed on only to a program that starts with "#!": its interpreter reads the script through
// /dev/fd/N after the exec, which a close-on-exec descriptor would no longer name.

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace QIM {

// One log line: a syslog priority and the text.
using tLaunchLog = std::function<void(int priority, const std::string& text)>;

// Starts the program held by descriptor with argv (argv[0] names it; path is how failures name it) and the
// caller's environment. Returns 0 when the program runs, else the errno of the failed fork or exec. With a log,
// a failed fork logs "Failed to fork TD helper" and a failed exec, in the process that failed, "Failed to launch
// TD helper at path %s with errno: %d" (the process then ends with status 127). A log is for single-threaded
// callers only: it runs between fork and exec.
int startVerifiedProgram(int descriptor, const std::string& path, const std::vector<std::string>& argv,
                         const tLaunchLog& log = {});

// Becomes the program held by descriptor, in this process (no fork): the same steps as the started program of
// startVerifiedProgram takes (new session, working folder "/", every other descriptor closed at the exec).
// Returns only when the exec failed, with its errno.
int execVerifiedProgram(int descriptor, const std::vector<std::string>& argv);
// Runs the program held by descriptor as a child with the same steps and waits until it ended: 0 with its wait
// status in status, else the errno of the failed fork or exec.
int runVerifiedProgram(int descriptor, const std::vector<std::string>& argv, int& status);

// What the helper tool starts the root helper copy with besides its program and command line.
struct cRootCopyStart
{
    uid_t requester = 0; // the client the copy acts for
    int lock = -1;       // a descriptor the copy keeps as its descriptor 3 for its lifetime; -1: none
    std::vector<std::string> extraEnvironment; // "NAME=value" entries after the two of the copy's own
};

// The helper tool's start of the root helper copy: {path, commandLine as one argument, "isRootDaemon",
// "runinbackground"}, with the environment {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PKEXEC_UID=<requester>"} and
// start.extraEnvironment, nothing of the tool's own; logged as startVerifiedProgram does.
int launchRootHelperCopy(int descriptor, const std::string& path, const std::string& commandLine,
                         const cRootCopyStart& start, const tLaunchLog& log);

} // namespace QIM

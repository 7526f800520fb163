#pragma once
// Starting a program from the descriptor its check was made on (fexecve), detached: a double fork, so the starter
// waits only for a short-lived child and the program is nobody's child to reap, in a new session, working in "/".
// Every other descriptor is closed at the exec. The checked descriptor is passed on only to a program that starts
// with "#!": its interpreter reads the script through /dev/fd/N after the exec, which a close-on-exec descriptor
// would no longer name.

#include <functional>
#include <string>
#include <vector>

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

// The helper tool's start of the root helper copy: {path, commandLine as one argument, "isRootDaemon",
// "runinbackground"}, logged as startVerifiedProgram does.
int launchRootHelperCopy(int descriptor, const std::string& path, const std::string& commandLine,
                         const tLaunchLog& log);

} // namespace QIM

#pragma once
// What the tool's "startTDHelper" request needs beyond the protocol: the trust check of the program it is asked to
// start, the check of the command line it hands to that program, and the launch. The dispatcher decides the order,
// the replies and the log lines around them; these operations only answer and act. The tool wires the real ones at
// start-up; tests and the fuzz target pass doubles.
//
// The start request, as the dispatcher runs it (path = application path + the helper copy's suffix):
//   1. "appPath" or "commandLine" missing or not text: the arguments error; nothing below runs.
//   2. commandLineIsSafe(commandLine, peer uid) false: the unsafe-command-line error.
//   3. no file at path: "does not exist" error (a path that would need more than 511 bytes counts as missing).
//   4. isTrusted(path) < 0: "not trusted" error. Else the reply is fixed as "received ... at trusted path".
//   5. isTrusted(path) again; its descriptor is what launch runs. < 0: logged, nothing launched.
//   6. The dispatcher logs "Launching TD Helper at path %s", calls launch, then sends the reply.

#include <functional>
#include <string>

#include <sys/types.h>

namespace HelperTool {

// One line of the tool's log: a syslog priority (LOG_ERR, LOG_INFO, ...) and the text.
using tLogSink = std::function<void(int priority, const std::string& text)>;

struct cStartOperations
{
    // The trust check of the program at path (an absolute path of at most 511 bytes). Returns 1 when the program
    // may run as root, -1 otherwise. On 1, descriptor is an open, read-only descriptor of exactly the bytes that
    // were checked (so that what runs is what was checked); on -1 it is -1. The caller owns the descriptor and
    // closes it. It writes no log line of its own about the result: the dispatcher logs "Executable at path %s is
    // trusted" / "is not trusted" from the returned value.
    std::function<int(const std::string& path, int& descriptor)> isTrusted;

    // Whether the root copy may be given this command line (one argument, unchanged) for a client of uid
    // peerUid: only the client's own grammar, with folders the peer owns (any owner for a root peer).
    std::function<bool(const std::string& commandLine, uid_t peerUid)> commandLineIsSafe;

    // Starts the program held by descriptor (from isTrusted, still open; the caller closes its copy afterwards)
    // detached as a new session, with the argument vector {path, commandLine, "isRootDaemon", "runinbackground"}
    // and the tool's environment, and returns without waiting for the program. It logs its own failures
    // ("Failed to fork TD helper", "Failed to launch TD helper at path %s with errno: %d") through the log sink
    // it was made with; the process that fails to start the program ends there and never returns into the tool.
    std::function<void(int descriptor, const std::string& path, const std::string& commandLine)> launch;
};

// What the tool uses while no trust check is wired: every program is untrusted, so nothing is ever launched;
// every command line passes (nothing can start with it anyway).
cStartOperations untrustingStartOperations();

// The real ones, over the trust library: programs signed with the build's key, in folders owned by root and by
// nobody else writable (the test variant also accepts its own user's), command lines of the client's grammar
// whose folders the peer owns, and the detached start of the checked descriptor, whose failures go to log.
cStartOperations trustedStartOperations(const tLogSink& log, bool testVariant);

} // namespace HelperTool

#pragma once
// The helper tool's test variant behind systemd-socket-activate on a temporary socket: as systemd runs the
// installed tool, started at the first connection and handed the listening socket as descriptor 3, on which it
// accepts every connection and serves each admitted one in a process of its own. The activator's
// standard error, where its own lines and the tool's log end up, is kept in a file the tests read.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace DravelTest {

class cHelperToolActivation
{
public:
    // environment: "NAME=value" entries the tool processes get (the activator passes nothing else on); without a
    // DRAVEL_HELPER_TOOL_PREFIX among them, folder/"prefix" is the tool's.
    cHelperToolActivation(const std::string& program, const std::filesystem::path& folder,
                          const std::vector<std::string>& environment = {});
    ~cHelperToolActivation();
    cHelperToolActivation(const cHelperToolActivation&) = delete;
    cHelperToolActivation& operator=(const cHelperToolActivation&) = delete;

    std::string socketPath() const { return fSocket.string(); }
    std::string log() const;
    // Whether text appears in the log (count times) within the limit.
    bool waitForLog(const std::string& text, int count = 1,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;
    // Stops the tool as systemd does (SIGTERM) and waits for it: its exit status, -1 when it did not exit.
    int stop();
    // The connection processes the tool started so far, from its log; each is there before its first reply.
    std::vector<pid_t> toolProcesses() const;

private:
    std::filesystem::path fSocket;
    std::filesystem::path fLog;
    pid_t fActivator = -1;
};

// The tool's log line for the end of the connection process pid with exit status.
std::string toolProcessEnded(pid_t pid, int status);

// A blocking connection to a Unix stream socket; -1 when it cannot connect.
int connectToSocket(const std::string& path);

// Runs program with argv and the given environment only; its exit status (-1 when it did not exit), with its
// standard error in errorText. asUid, unless it is -1, is the user it runs as.
int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               std::string& errorText, int asUid = -1);

} // namespace DravelTest

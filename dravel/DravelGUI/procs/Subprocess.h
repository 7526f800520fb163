#pragma once
// Runs a program to its end for "runSubprocess": its input text goes in while both of its output streams are
// read, so a child that writes much before it reads all its input never stalls the caller; a stop request ends
// the child (SIGTERM, SIGKILL after a grace time) instead of waiting for it.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct cSubprocessRequest
{
    std::string fCommand = "false";
    bool fSearchPath = true;
    std::vector<std::string> fArgs;
    std::string fInput;
};

struct cSubprocessOutcome
{
    // Each keeps the first kMaxBodyInMemory bytes of its stream; the rest is read and dropped, so the child is
    // never held up, and the flag beside it says so.
    std::string fOutput;
    std::string fError;
    bool fOutputCut = false;
    bool fErrorCut = false;
    // The exit status, the number of the signal that ended the child, or the raw wait status.
    int fExitCode = 0;
    // A stop request ended the child; the texts hold what came before it.
    bool fStopped = false;
};

// Asked while the child runs; true ends it.
using tStopRequested = std::function<bool()>;

// A command not found or not started throws Boost.Process's error. The child is reaped before the call returns.
cSubprocessOutcome runSubprocessToEnd(const cSubprocessRequest& request, const tStopRequested& stopRequested,
                                      std::chrono::milliseconds killGrace = std::chrono::seconds(2));

#pragma once
// Installing and removing the tool's service. The application runs the bundled tool as root with the one argument
// "install" (through pkexec): the tool copies its own executable, the bytes the administrator authorised, to the
// system, writes the socket and service units and the tmpfiles.d entry of the shared lock folders (applied at
// once), lets the user pkexec names use it, and has systemd listen. The service removes itself on the uninstall
// request. Programs are started by their full paths with argument vectors, never a shell.

#include "helpertool/HelperToolPaths.h"

#include <functional>
#include <string>
#include <vector>

namespace HelperTool {

// Runs a program and waits for it: its exit status, -1 when it could not run or did not exit.
using tSpawner = std::function<int(const std::vector<std::string>& argv)>;

struct cInstaller
{
    cInstallPaths paths;
    tSpawner spawn;
    std::string self = "/proc/self/exe"; // the executable to install
};

// posix_spawn and waitpid: argv[0] is the program's full path, never looked up in PATH.
tSpawner systemSpawner();
// Starts nothing: appends each argument vector as one line (arguments separated by blanks) to file, and answers 0.
tSpawner recordingSpawner(std::string file);

// The socket unit: systemd listens for the tool and starts one tool process per connection.
std::string socketUnitText(const cInstallPaths& paths);
// The template unit of those processes.
std::string serviceUnitText(const cInstallPaths& paths);
// The tmpfiles.d entry of the shared lock folders (platform/linux/tmpfiles.d/qim-tandrel.conf).
const std::string& tmpfilesEntryText();

// The install mode: 0, or 1 with failure saying why. pkexecUid is the PKEXEC_UID variable (null when absent).
int installHelperTool(const cInstaller& installer, const char* pkexecUid, std::string& failure);

// Stops systemd listening and removes what the install wrote; every result is ignored.
void uninstallHelperTool(const cInstaller& installer);

} // namespace HelperTool

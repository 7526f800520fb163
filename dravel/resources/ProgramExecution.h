#pragma once
// Starting programs, documents and web addresses for the resource instance, and a few system services around
// installs. Nothing here runs a shell: every path and argument text reaches the started program as one argv
// element. A program started as root must first pass the registered signature verifier (platform/linux/Elevator.h).

#include <string>

// kind: "web", "file", "exe" or "exe_bg"; target and arguments as the started program sees them. "exe" and
// "exe_bg" with asRoot go through the elevator; executableName picks the program inside an ".app" bundle.
bool systemExecute(const char* kind, const std::wstring& target, const std::wstring& arguments, bool asRoot,
                   const char* executableName);

// "com." + the maker's name + "." + name, without white space and in lower case.
std::string getApplicationPackageName(const char* name);
// Folder icons have no meaning here: false.
bool setFolderIcon(const std::wstring& folder, const std::wstring& image);
// One inhibitor per process: holding twice holds once; one release ends it. Failures are silent.
void setPreventSleep(bool hold);

// The running program's own executable file.
std::string currentExecutablePath();
// Starts the running program's own executable as root with the single argument text (no signature check: it is
// the installed program, never a download). A refused authorisation shows the install alert; true when started.
bool restartExecutableAsRoot(const std::string& arguments);

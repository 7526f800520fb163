#pragma once
// The start-up steps of the application that touch the process rather than JUCE: closing inherited descriptors,
// raising the open-files limit, and taking the "user" and "logs" folders from the command line. Separate from the
// application object so that each can be driven with injected system calls.

#include <functional>
#include <string>

#include <sys/resource.h>
#include <sys/types.h>

namespace DravelStandalone {

// Closes every descriptor from 6 up to one below openMax; nothing when openMax is below 7. 0 to 5 stay open.
void closeInheritedDescriptors(long openMax);

// The calls on the open-files limit; each returns 0 or the errno of its failure.
struct cOpenFilesLimitCalls
{
    std::function<int(rlimit&)> get;
    std::function<int(const rlimit&)> set;
};
cOpenFilesLimitCalls systemOpenFilesLimitCalls();

// A helper copy, the root helper copy too, opens no connection to the display even when it inherited one: JUCE
// connects to the display named in DISPLAY as soon as a component (the editor's text fields) asks for the desktop.
// It forgets DISPLAY and WAYLAND_DISPLAY, in main before JUCE or any thread starts (the environment is changed);
// the programs it starts inherit no display either.
void forgetDisplayInHelperCopy();

// Tries 20000, 19000, ... 1000 files and stops at the first the system accepts, or at the first that would not
// raise the soft limit (a higher one is kept). Only the soft limit moves, to min(n, hard): lowering the hard limit
// could never be undone by the process or its children.
void raiseOpenFilesLimit(const cOpenFilesLimitCalls& calls);

// A folder the root helper copy may take from its command line: absolute, existing, owned by the user who asked
// for the copy (any owner when root asked), not writable by group or others, and reached without any symbolic
// link (those folders decide where root writes); the helper tool checks them the same way. A trailing "/" is
// allowed.
bool isAcceptedRootCopyFolder(const std::string& folder, uid_t requester);

// The user who asked for the root helper copy: the one pkexec names in PKEXEC_UID (whoever starts the copy as root
// sets it likewise), else the process's real user.
uid_t rootCopyRequester();

// Makes folder (from "userDir=" or "logsDir=", a "/" added when it has none at its end) the override of domain.
// A helper without one, and the root helper copy with one it may not take, throw std::runtime_error(missingText).
void overrideFolderFromCommandLine(const std::string& domain, const std::string& folder, bool helper, bool rootDaemon,
                                   const std::string& missingText);

// The root helper copy, in main before any thread starts: when both folders pass isAcceptedRootCopyFolder for
// requester, every later file access of the process is checked as the "user" folder owner's (its filesystem ids,
// QIM::adoptFileIds). False, with nothing changed, when a folder fails or the kernel refuses.
bool adoptRootCopyUser(const std::string& userDir, const std::string& logsDir, uid_t requester);

// The root helper copy's per-user locks: the lock folder of its "user" folder's owner, where that user's own
// copies take theirs, so that the copies of one user exclude each other. Without one (an ERROR line), per-user
// locks stay refused.
void overrideRootCopyLocks(const std::string& userFolder);

} // namespace DravelStandalone

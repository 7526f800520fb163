#pragma once
// Named locks that exclude other processes: open-file-description record locks on lock files, so that closing
// one descriptor never drops the lock another object holds. A lock has two halves: one in the user's own lock
// folder (the "locks" domain), one in a folder under /tmp that every user shares, root included. Lock files and
// folders are reached from their folder component by component without following links, and are never deleted.
// A shared folder that belongs to another user than root or this one is refused with an ERROR line, and that
// lock's shared half goes to a private folder beside the per-user one.

#include "dravel/resources/iIOResourceInstance.h"

#include <memory>
#include <mutex>
#include <string>

#include <juce_core/juce_core.h>

// Where a family of lock files lives and how new entries are made. Shared places must be sticky folders, so that
// nobody removes or replaces another user's lock file.
struct cLockPlace
{
    std::string fFolder;
    mode_t fFolderMode;
    mode_t fFileMode;
    bool fShared;
};

// One half: a named file lock with a count of nested entries. Its mutex serialises enter and exit, and is held
// through the whole wait of enter.
class cFileLock
{
public:
    cFileLock(std::string name, bool throwOnExtraExit);
    ~cFileLock();
    cFileLock(const cFileLock&) = delete;
    cFileLock& operator=(const cFileLock&) = delete;

    // timeout in ms: 0 tries once, negative waits without end, positive waits up to that long.
    bool enter(int timeout, const cLockPlace& place);
    void exit();

private:
    struct cHeldFile
    {
        int fDescriptor = 0; // 0: no file
        int fCount = 1;
    };

    std::string fName;
    bool fThrowOnExtraExit;
    std::mutex fMutex;
    std::unique_ptr<cHeldFile> fHeld; // guarded by fMutex
};

// The half that excludes processes of every user, through lock files that every user may open.
class cUserAgnosticInterProcessLock
{
public:
    explicit cUserAgnosticInterProcessLock(const std::string& name);
    bool enter(int timeout);
    // Throws when the lock is not held.
    void exit();

    // The shared lock folder ("/tmp/com.qimaudio.locks"); tests point it elsewhere before any lock is taken.
    static void setLockFolder(const std::string& folder);
    static std::string getLockFolder();

private:
    cFileLock fLock;
};

// The framework's named inter-process lock: the per-user half, then the user-agnostic half.
class cInterProcessLock
{
public:
    explicit cInterProcessLock(const juce::String& name);
    ~cInterProcessLock();
    cInterProcessLock(const cInterProcessLock&) = delete;
    cInterProcessLock& operator=(const cInterProcessLock&) = delete;

    // Both waits follow each other: a call may wait up to twice the timeout.
    bool enter(int timeout);
    void exit();

private:
    std::unique_ptr<cFileLock> fUserLock; // the per-user half; an exit too many is ignored
    std::unique_ptr<cUserAgnosticInterProcessLock> fUserAgnosticLock;
};

// A lock on one resource, held from its making to its destruction; made only as a shared object.
class cResourceLock
{
public:
    cResourceLock(const juce::String& name, int timeout);
    ~cResourceLock();
    bool isTaken() const { return fTaken; }

private:
    cInterProcessLock fLock;
    bool fTaken = false;
};

// The name as a safe file name: ASCII letters, digits and "-+.()_ " stay, every other byte becomes "%xx".
std::string createFileResourceId(const std::string& name);

// "QIM/" + domain + "__" + createFileResourceId(path).
std::string resourceLockName(const char* iDomain, const char* iResourceSpec);

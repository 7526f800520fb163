#pragma once
// Another process that holds an inter-process lock for a test: starts the lock-holder helper, waits for its
// answer, and releases the lock (closes the helper's input and waits for it) on release() or destruction.

#include <optional>
#include <string>

#include <sys/types.h>

namespace DravelTest {

class cLockHolder
{
public:
    // timeout as cInterProcessLock::enter takes it; uid: run the helper as that user.
    cLockHolder(const std::string& sharedFolder, const std::string& name, int timeout = 0,
                std::optional<uid_t> uid = std::nullopt);
    ~cLockHolder();
    cLockHolder(const cLockHolder&) = delete;
    cLockHolder& operator=(const cLockHolder&) = delete;

    // Whether the helper took the lock.
    bool taken() const { return fTaken; }
    void release();

private:
    pid_t fChild = -1;
    int fInput = -1;
    bool fTaken = false;
};

// Whether a fresh process takes the lock at once (and gives it back).
bool otherProcessTakes(const std::string& sharedFolder, const std::string& name);

} // namespace DravelTest

#pragma once
// Window globals that record the resource locks procs ask for, for the tests of the procs that share blocks
// between processes.

#include "tests/dravel/DravelGUI/WindowFixture.h"

#include <memory>
#include <string>
#include <vector>

namespace DravelTest {

// Records the block locks asked for; they are taken unless the test makes them busy.
class cLockingGlobals : public cWindowGlobals
{
public:
    pResourceLock lockResource(const char* domain, const char* path, bool, int timeout) override
    {
        fLockCalls.push_back(std::string(domain) + " " + path + " " + std::to_string(timeout));
        if (fBusy)
            return {};
        // The procs only test whether a lock came back: a token stands for it.
        return pResourceLock(fToken, reinterpret_cast<cResourceLock*>(fToken.get()));
    }

    std::vector<std::string> fLockCalls;
    bool fBusy = false;

private:
    std::shared_ptr<int> fToken = std::make_shared<int>(0);
};

} // namespace DravelTest

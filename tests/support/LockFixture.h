#pragma once
// A private home (cResourceFixture) and a fresh shared lock folder for one test, so that lock tests neither see
// nor leave locks of other runs.

#include "dravel/resources/cInterProcessLock.h"
#include "tests/support/ResourceFixture.h"

#include <chrono>
#include <filesystem>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>

namespace DravelTest {

using tClock = std::chrono::steady_clock;

inline long msSince(tClock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(tClock::now() - start).count());
}

class cLockFixture : public cResourceFixture
{
protected:
    cLockFixture()
    {
        char pattern[] = "/tmp/dravel-locks-XXXXXX";
        fTop = mkdtemp(pattern);
        chmod(fTop.c_str(), 0755);
        fShared = fTop + "/locks";
        cUserAgnosticInterProcessLock::setLockFolder(fShared);
    }
    ~cLockFixture() override
    {
        cUserAgnosticInterProcessLock::setLockFolder("/tmp/com.qimaudio.locks");
        std::error_code ignored;
        std::filesystem::remove_all(fTop, ignored);
    }
    std::string fTop;
    std::string fShared;
};

} // namespace DravelTest

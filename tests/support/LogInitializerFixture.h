#pragma once
// A private home and lock folder for log initializer tests, a fixed start time, and the trace state (log path,
// tracing switches) put back after each test.

#include "dravel/globals/cDravelLogInitializer.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "tests/support/LockFixture.h"

#include <functional>
#include <string>
#include <vector>

namespace DravelTest {

inline constexpr const char* kStartDate = "2024-03-05 - 14-07-09";

class cLogInitializerFixture : public cLockFixture
{
protected:
    ~cLogInitializerFixture() override
    {
        QIM::verboseTracing(false, false);
        QIM::infoTracing(false);
        QIM::clearLogPath();
    }
    // Fixed clock; the waits are recorded, and the first one runs onWait.
    cDravelLogInitializer::cHooks hooks()
    {
        return {[] { return std::string(kStartDate); },
                [this](int ms) {
                    fWaits.push_back(ms);
                    if (fOnWait)
                        fOnWait();
                }};
    }
    std::string logsPath(const std::string& name)
    {
        return ConvertToUTF8(fInstance->getResourcePath("logs", name.c_str()));
    }
    void switchFile(const std::string& name)
    {
        writeFile(ConvertToUTF8(fInstance->getResourcePath("user", ("Settings/" + name).c_str())), "");
    }

    std::vector<int> fWaits;
    std::function<void()> fOnWait;
};

} // namespace DravelTest

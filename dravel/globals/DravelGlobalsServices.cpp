#include "dravel/globals/DravelGlobalsServicesImpl.h"
#include "dravel/resources/iIOResourceInstance.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"

#include <mutex>
#include <stdexcept>

std::vector<tUserResourceFunc> g_UserResourceFuncs;
std::vector<tUserCalculationFunc> g_UserCalculationFuncs;
volatile int g_UserResourceCacheTick = 0;
volatile int g_UserResourceCacheCurrentUsage = 0;
volatile int g_UserResourceCacheMaxUsage = 0;

namespace {

const char* const kNoHTTPState = "No HTTP global state registered: HTTP is not available";

// Stands in while no network layer is registered, so that the globals always hand out a state; a client made
// over it fails with the same text as the trace.
class cEmptyHTTPGlobalState : public iDravelHTTPGlobalState
{
public:
    void setCABundle(const std::string&, const std::string&) override {}
    void openLogFile(const std::string&) override {}
    CURL* acquireEasyHandle() override { QIM_THROW(std::runtime_error(kNoHTTPState)); }
    void releaseEasyHandle(CURL*) override {}
    std::shared_ptr<iCurlBridge> createCurlBridge() override { QIM_THROW(std::runtime_error(kNoHTTPState)); }
    FILE* getLogFile() override { return nullptr; }
};

// Two globals constructed at once would otherwise fill the tables together.
std::mutex gFillLock;

} // namespace

std::shared_ptr<iDravelHTTPGlobalState> createDravelHTTPGlobalState(const std::string& curlLogPath,
                                                                    const std::string& caBundle)
{
    if (const tDravelHTTPGlobalStateFactory factory = DravelGlobalsSlots::gHTTPGlobalState.get())
        return factory(curlLogPath, caBundle);
    QIM::trace(QIM::INFO, "%s", kNoHTTPState);
    return std::make_shared<cEmptyHTTPGlobalState>();
}

std::string dravelCABundlePath(iIOResourceInstance& instance)
{
    if (instance.resourceExists("app", "cacert.pem"))
        return ConvertToUTF8(instance.getResourcePath("app", "cacert.pem"));
    return kSystemCABundle;
}

void dravelGlobals_FillUserResourceFuncs()
{
    std::lock_guard<std::mutex> lock(gFillLock);
    if (const tUserResourceFuncsInitializer initializer = DravelGlobalsSlots::gUserResourceFuncs.get()) {
        initializer(g_UserResourceFuncs, g_UserCalculationFuncs);
    } else {
        g_UserResourceFuncs.clear();
        g_UserCalculationFuncs.clear();
    }
}

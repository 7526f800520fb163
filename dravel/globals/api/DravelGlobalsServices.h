#pragma once
// What the framework globals take from neighbours that are registered at start-up rather than linked: the HTTP
// global state's factory and the filler of the user-resource loader tables. Also the process-wide tables and
// counters of the user-resource cache, and where the HTTP side finds its CA bundle.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class iIOResourceInstance;
class iUserResourceBase;
class iZVResourceInputStream;

// The process's HTTP state (connection pool, curl log, CA bundle); the globals hold one and hand out copies.
class iDravelHTTPGlobalState
{
public:
    virtual ~iDravelHTTPGlobalState() = default;
};

// Given the curl log path (empty: none) and the full path of the CA bundle.
using DravelHTTPGlobalStateFactory =
    std::function<std::shared_ptr<iDravelHTTPGlobalState>(const std::string& curlLogPath, const std::string& caBundle)>;
// An empty factory removes it; the globals then hold a state that does nothing.
void setDravelHTTPGlobalStateFactory(DravelHTTPGlobalStateFactory factory);
std::shared_ptr<iDravelHTTPGlobalState> createDravelHTTPGlobalState(const std::string& curlLogPath,
                                                                    const std::string& caBundle);

// "cacert.pem" at the top of the "app" domain, else the system's bundle. Never a file found by flat name: a
// bundle dropped into some sub-folder of the content must not become the trust anchor.
std::string dravelCABundlePath(iIOResourceInstance& instance);
inline constexpr const char* kSystemCABundle = "/etc/ssl/certs/ca-certificates.crt";

using tUserResourceFunc = std::shared_ptr<iUserResourceBase> (*)(const std::shared_ptr<iZVResourceInputStream>& stream,
                                                                 const char* path, const std::string& spec, int& size);
using tUserCalculationFunc = std::shared_ptr<iUserResourceBase> (*)(const std::string& key, int index, int& size);

// Loaders by resource letter - 'A' and calculations by letter - 'a'; refilled by every globals constructor.
extern std::vector<tUserResourceFunc> g_UserResourceFuncs;
extern std::vector<tUserCalculationFunc> g_UserCalculationFuncs;
// Used through VemiThreads::AtomicInt only.
extern volatile int g_UserResourceCacheTick;
extern volatile int g_UserResourceCacheCurrentUsage;
extern volatile int g_UserResourceCacheMaxUsage;

using UserResourceFuncsInitializer = void (*)(std::vector<tUserResourceFunc>& resourceFuncs,
                                              std::vector<tUserCalculationFunc>& calculationFuncs);
// Null removes it; without one the globals leave both tables empty.
void setUserResourceFuncsInitializer(UserResourceFuncsInitializer initializer);
// Fills the tables through the registered initializer (or empties them).
void dravelGlobals_FillUserResourceFuncs();

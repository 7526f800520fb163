#pragma once
// The side of the registered services that only the globals' implementation uses: the making of the HTTP state,
// the process-wide tables and counters of the user-resource cache, the parsing of its keys, and where the HTTP
// side finds its CA bundle.

#include "dravel/globals/api/DravelGlobalsServices.h"
#include "dravel/globals/api/iSharedUserResource.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class iIOResourceInstance;

std::shared_ptr<iDravelHTTPGlobalState> createDravelHTTPGlobalState(const std::string& curlLogPath,
                                                                    const std::string& caBundle);

// "cacert.pem" at the top of the "app" domain, else the system's bundle. Never a file found by flat name: a
// bundle dropped into some sub-folder of the content must not become the trust anchor.
std::string dravelCABundlePath(iIOResourceInstance& instance);
inline constexpr const char* kSystemCABundle = "/etc/ssl/certs/ca-certificates.crt";

// Loaders by resource letter - 'A' and calculations by letter - 'a'; refilled by every globals constructor.
extern std::vector<tUserResourceFunc> g_UserResourceFuncs;
extern std::vector<tUserCalculationFunc> g_UserCalculationFuncs;
// Used through VemiThreads::AtomicInt only.
extern volatile int g_UserResourceCacheTick;
extern volatile int g_UserResourceCacheCurrentUsage;
extern volatile int g_UserResourceCacheMaxUsage;

// Fills the tables through the registered initializer (or empties them).
void dravelGlobals_FillUserResourceFuncs();

// How a key's last group makes its resource. Keys not shaped as makeUserResourceKey and makeUserCalculationKey
// shape them, letters beyond the tables and domains over 63 bytes are refused with std::runtime_error.
struct cUserResourceKey
{
    bool calculation = false;
    int index = 0; // into g_UserCalculationFuncs or g_UserResourceFuncs
    std::string spec;
    std::string domain; // resource keys only
    std::string path;   // resource keys only
};
cUserResourceKey parseUserResourceKey(const std::string& key, size_t resourceFuncs, size_t calculationFuncs);

// The source entry of a calculation key (empty when its last group begins the key) and the words of its spec.
void dravelGlobalsHelper_specToSingleSourceCalc(const std::string& key, std::shared_ptr<iSharedUserResource>& source,
                                                std::vector<std::string>& words);

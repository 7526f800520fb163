#pragma once
// What the framework globals take from neighbours that are registered at start-up rather than linked: the HTTP
// global state's factory and the filler of the user-resource loader tables.

#include "platform/kits/registered/RegisteredFactory.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class iCurlBridge;
class iUserResourceBase;
class iZVResourceInputStream;

// libcurl's own declaration of an easy handle, repeated so that this header needs no libcurl.
typedef void CURL;

// The process's HTTP state (connection pool, curl log, CA bundle); the globals hold one and hand out copies.
class iDravelHTTPGlobalState
{
public:
    virtual ~iDravelHTTPGlobalState() = default;
    // The named file at the top of the domain, else the system's bundle; empty names: libcurl's default.
    virtual void setCABundle(const std::string& domain, const std::string& fileName) = 0;
    // Replaces the curl log file, appending to path; a file that does not open leaves none.
    virtual void openLogFile(const std::string& path) = 0;
    // A handle without options of an earlier user, lent until releaseEasyHandle takes it back.
    virtual CURL* acquireEasyHandle() = 0;
    virtual void releaseEasyHandle(CURL* handle) = 0;
    // A scriptable handle of its own, borrowed from this state's pool.
    virtual std::shared_ptr<iCurlBridge> createCurlBridge() = 0;
    // The open curl log file, or null.
    virtual FILE* getLogFile() = 0;
};

// Given the curl log path (empty: none) and the full path of the CA bundle.
using tDravelHTTPGlobalStateFactory =
    std::function<std::shared_ptr<iDravelHTTPGlobalState>(const std::string& curlLogPath, const std::string& caBundle)>;

using tUserResourceFunc = std::shared_ptr<iUserResourceBase> (*)(const std::shared_ptr<iZVResourceInputStream>& stream,
                                                                 const char* path, const std::string& spec, int& size);
using tUserCalculationFunc = std::shared_ptr<iUserResourceBase> (*)(const std::string& key, int index, int& size);

using tUserResourceFuncsInitializer = void (*)(std::vector<tUserResourceFunc>& resourceFuncs,
                                               std::vector<tUserCalculationFunc>& calculationFuncs);

namespace DravelGlobalsSlots {
inline QIM::cRegisteredFactory<tDravelHTTPGlobalStateFactory> gHTTPGlobalState;
inline QIM::cRegisteredHook<tUserResourceFuncsInitializer> gUserResourceFuncs;
} // namespace DravelGlobalsSlots

// An empty factory removes it; the globals then hold a state that does nothing.
inline void setDravelHTTPGlobalStateFactory(tDravelHTTPGlobalStateFactory factory)
{
    DravelGlobalsSlots::gHTTPGlobalState.set(std::move(factory));
}

// Null removes it; without one the globals leave both tables empty.
inline void setUserResourceFuncsInitializer(tUserResourceFuncsInitializer initializer)
{
    DravelGlobalsSlots::gUserResourceFuncs.set(initializer);
}

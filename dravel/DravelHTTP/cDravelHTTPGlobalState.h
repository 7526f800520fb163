#pragma once
// The process's libcurl state, made once by the framework globals through the factory this library registers:
// libcurl's global initialisation, a pool of easy handles reused last in first out, the CA bundle every handle
// verifies servers with, and the curl log file that the debug callback writes, credentials removed.

#include "dravel/globals/api/DravelGlobalsServices.h"

#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class cDravelHTTPGlobalState : public iDravelHTTPGlobalState,
                               public std::enable_shared_from_this<cDravelHTTPGlobalState>
{
public:
    // logPath empty: no log file, else truncated; caPath empty: libcurl's default CA settings.
    cDravelHTTPGlobalState(const std::string& logPath, const std::string& caPath);
    ~cDravelHTTPGlobalState() override;
    cDravelHTTPGlobalState(const cDravelHTTPGlobalState&) = delete;
    cDravelHTTPGlobalState& operator=(const cDravelHTTPGlobalState&) = delete;

    void setCABundle(const std::string& domain, const std::string& fileName) override;
    void openLogFile(const std::string& path) override;
    CURL* acquireEasyHandle() override;
    void releaseEasyHandle(CURL* handle) override;
    // Made only through shared pointers: each bridge holds the state that lent its handle.
    std::shared_ptr<iCurlBridge> createCurlBridge() override;
    FILE* getLogFile() override;

    // The CA file handles get from now on; empty: none set.
    std::string getCAPath();
    // One line of libcurl's conversation: to the log file in one write, then to the trace.
    void writeLogLine(const std::string& line);

private:
    std::mutex fPoolMutex;
    std::string fCADomain;   // guarded by fPoolMutex
    std::string fCAFileName; // guarded by fPoolMutex
    std::string fCAPath;     // guarded by fPoolMutex
    std::deque<CURL*> fPool; // guarded by fPoolMutex; idle handles, taken and returned at the back

    // Its own lock: a log line never waits for the pool, and openLogFile never closes a file during a write.
    std::mutex fLogMutex;
    FILE* fLogFile = nullptr; // guarded by fLogMutex
};

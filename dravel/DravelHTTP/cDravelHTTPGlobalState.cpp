#include "dravel/DravelHTTP/cDravelHTTPGlobalState.h"

#include "dravel/DravelHTTP/CurlDebugRedaction.h"
#include "dravel/DravelHTTP/cCurlBridge.h"
#include "dravel/globals/DravelGlobalsServicesImpl.h"
#include "dravel/lua/iDravelGlobals.h"
#include "dravel/resources/CommandLineFlags.h"
#include "platform/common/LogUtils.h"

#include <curl/curl.h>

namespace {

int debugCallback(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    const char* prefix = nullptr;
    switch (type) {
    case CURLINFO_TEXT:
        prefix = "* ";
        break;
    case CURLINFO_HEADER_IN:
        prefix = "< ";
        break;
    case CURLINFO_HEADER_OUT:
        prefix = "> ";
        break;
    default:
        return 0; // bodies and TLS data never reach the log
    }
    if (!gLogUtilsTraceVerbose)
        return 0;
    QIM::cScopedLoggingContext context("cURL");
    std::string line = prefix;
    line.append(data, size);
    static_cast<cDravelHTTPGlobalState*>(user)->writeLogLine(redactCurlDebugText(line));
    return 0;
}

} // namespace

cDravelHTTPGlobalState::cDravelHTTPGlobalState(const std::string& logPath, const std::string& caPath) : fCAPath(caPath)
{
    if (!logPath.empty())
        fLogFile = std::fopen(logPath.c_str(), "w");
    curl_global_init(CURL_GLOBAL_ALL);
}

cDravelHTTPGlobalState::~cDravelHTTPGlobalState()
{
    {
        std::lock_guard<std::mutex> lock(fPoolMutex);
        while (!fPool.empty()) {
            curl_easy_cleanup(fPool.back());
            fPool.pop_back();
        }
    }
    curl_global_cleanup();
    if (fLogFile)
        std::fclose(fLogFile);
}

void cDravelHTTPGlobalState::setCABundle(const std::string& domain, const std::string& fileName)
{
    // Resolved here, outside the pool lock, so that acquiring a handle never calls into the globals. Only the top
    // of the domain counts: a bundle dropped into a sub-folder must not become the trust anchor.
    std::string path;
    if (!domain.empty() && !fileName.empty()) {
        pDravelGlobals globals = getDravelGlobals();
        path = globals->resourceExists(domain.c_str(), fileName.c_str(), false)
                   ? globals->getFullPath(domain.c_str(), fileName.c_str(), false)
                   : std::string(kSystemCABundle);
    }
    std::lock_guard<std::mutex> lock(fPoolMutex);
    fCADomain = domain;
    fCAFileName = fileName;
    fCAPath = path;
}

std::string cDravelHTTPGlobalState::getCAPath()
{
    std::lock_guard<std::mutex> lock(fPoolMutex);
    return fCAPath;
}

void cDravelHTTPGlobalState::openLogFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(fLogMutex);
    if (fLogFile)
        std::fclose(fLogFile);
    fLogFile = std::fopen(path.c_str(), "a");
}

FILE* cDravelHTTPGlobalState::getLogFile()
{
    std::lock_guard<std::mutex> lock(fLogMutex);
    return fLogFile;
}

void cDravelHTTPGlobalState::writeLogLine(const std::string& line)
{
    {
        std::lock_guard<std::mutex> lock(fLogMutex);
        if (fLogFile) {
            std::fwrite(line.data(), 1, line.size(), fLogFile);
            std::fflush(fLogFile);
        }
    }
    QIM::trace(QIM::DEBUG, "%s", line.c_str());
}

CURL* cDravelHTTPGlobalState::acquireEasyHandle()
{
    std::lock_guard<std::mutex> lock(fPoolMutex);
    CURL* handle = nullptr;
    if (!fPool.empty()) {
        handle = fPool.back();
        fPool.pop_back();
        curl_easy_reset(handle);
    } else {
        handle = curl_easy_init();
        if (!handle)
            QIM_THROW(std::runtime_error("curl_easy_init failed"));
    }
    if (FILE* log = getLogFile())
        curl_easy_setopt(handle, CURLOPT_STDERR, log);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, gLogUtilsTraceVerbose ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, debugCallback);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, this);
    // Neither a request nor a redirect may leave HTTP(S) (file://, ftp:// ...); no signals, since transfers run on
    // threads other than the main one.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (!fCAPath.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, fCAPath.c_str());
    return handle;
}

void cDravelHTTPGlobalState::releaseEasyHandle(CURL* handle)
{
    if (!handle)
        return;
    std::lock_guard<std::mutex> lock(fPoolMutex);
    fPool.push_back(handle);
}

std::shared_ptr<iCurlBridge> cDravelHTTPGlobalState::createCurlBridge()
{
    return std::make_shared<cCurlBridge>(shared_from_this(), DravelStandalone::isRunningInRootDaemon());
}

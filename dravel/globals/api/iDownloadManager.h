#pragma once
// The download manager as the framework globals reach it: the network layer registers a factory at start-up,
// the globals make one manager on first use and serve every download of the process through it.

#include "platform/common/LogUtils.h"
#include "platform/kits/registered/RegisteredFactory.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace Model {
class iProgress;
}

// Leads the errors of downloads, file hashes and installs, which the scripts show to the user as they are.
inline constexpr const char* ERROR_MSG_GENERAL_TRANSFER =
    "An error occurred during data transfer, make sure there is enough disk space available. If this is not the "
    "problem, contact support.\n Error information:\n";

// Downloads take "https://" and "http://" addresses only; callers that make the target file check first, so a
// refused address leaves no file behind.
inline void checkDownloadURL(const std::string& url)
{
    if (url.compare(0, 8, "https://") != 0 && url.compare(0, 7, "http://") != 0)
        QIM_THROW(std::runtime_error("StartDownload URL must begin with https:// or http://"));
}

class iDownloadManager
{
public:
    virtual ~iDownloadManager() = default;

    // Downloads url ("https://" or "http://") into the file at fullPath and returns the MD5 of the whole file as
    // hex. With resume and a non-empty file there, the file is continued; otherwise it is emptied first.
    virtual std::string StartDownload(Model::iProgress& progress, const std::string& url, const std::string& fullPath,
                                      bool resume) = 0;
    // As StartDownload, into the file open at target for reading and writing (the caller keeps it), which name
    // names in errors. The caller opens it with the rights its folder needs (root's, for the root helper copy's
    // writes into system folders): the transfer needs none.
    virtual std::string StartDownloadInto(Model::iProgress& progress, const std::string& url, int target,
                                          const std::string& name, bool resume) = 0;
    // The content and its MD5 as hex.
    virtual std::pair<std::string, std::string> DownloadToString(Model::iProgress& progress,
                                                                 const std::string& url) = 0;
    // The MD5 of the file as hex.
    virtual std::string GetFileHash(const std::string& fullPath) = 0;
    virtual void ResetDownloadStats() = 0;
    // Bytes downloaded since the last reset, and the current speed.
    virtual void GetDownloadStats(unsigned long long& total, unsigned int& speed) = 0;
    // Counts bytes just delivered by a download or a hash; any thread.
    virtual void OnUpdateDownloadCounter(int64_t bytes) = 0;
};

// Given the full path of the CA bundle.
using tDownloadManagerFactory = std::function<std::shared_ptr<iDownloadManager>(const std::string& caBundle)>;

namespace DravelGlobalsSlots {
inline QIM::cRegisteredFactory<tDownloadManagerFactory> gDownloadManager;
}

// An empty factory removes it.
inline void setDownloadManagerFactory(tDownloadManagerFactory factory)
{
    DravelGlobalsSlots::gDownloadManager.set(std::move(factory));
}

// A new manager from the registered factory; std::runtime_error when none is registered.
inline std::shared_ptr<iDownloadManager> createDownloadManager(const std::string& caBundle)
{
    const tDownloadManagerFactory factory = DravelGlobalsSlots::gDownloadManager.get();
    if (!factory)
        QIM_THROW(std::runtime_error("no download manager registered: downloads are not available"));
    return factory(caBundle);
}

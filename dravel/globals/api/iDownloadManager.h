#pragma once
// The download manager as the framework globals reach it: the network layer registers a factory at start-up,
// the globals make one manager on first use and serve every download of the process through it.

#include "platform/common/LogUtils.h"
#include "platform/kits/registered/RegisteredFactory.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace Model {
class iProgress;
}

class iDownloadManager
{
public:
    virtual ~iDownloadManager() = default;

    // Downloads url ("https://" or "http://") into the file at fullPath and returns the MD5 of the whole file as
    // hex. With resume and a non-empty file there, the file is continued; otherwise it is emptied first.
    virtual std::string StartDownload(Model::iProgress& progress, const std::string& url, const std::string& fullPath,
                                      bool resume) = 0;
    virtual std::string DownloadToString(Model::iProgress& progress, const std::string& url) = 0;
    // The MD5 of the file as hex.
    virtual std::string GetFileHash(const std::string& fullPath) = 0;
    virtual void ResetDownloadStats() = 0;
    // Bytes downloaded since the last reset, and the current speed.
    virtual void GetDownloadStats(unsigned long long& total, unsigned int& speed) = 0;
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

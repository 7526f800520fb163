#include "dravel/DravelDownload/cDownloadManager.h"

#include "dravel/DravelDownload/StreamHash.h"
#include "dravel/DravelDownload/cDownloaderInputStream.h"
#include "dravel/DravelDownload/cDownloaderInputStreamCurl.h"
#include "platform/common/LogUtils.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

class cSystemCalendarClock : public iCalendarClock
{
public:
    time_t now() override { return std::time(nullptr); }
};

void checkURL(const std::string& url)
{
    if (url.compare(0, 8, "https://") != 0 && url.compare(0, 7, "http://") != 0)
        QIM_THROW(std::runtime_error("StartDownload URL must begin with https:// or http://"));
}

cHTTPRequest getRequest(const std::string& url)
{
    return cHTTPRequest(url, {}, kHTTPGet, "", false);
}

// The hash of stream, its failures thrown as prefix + their text; a stop ("Stopped") is not traced again when
// quiet is set.
std::string hashWrapped(iDravelInputStream& stream, const std::string& prefix, bool quietStop)
{
    try {
        return processStreamAndGetHash(&stream);
    } catch (const xRangeIgnored&) {
        throw;
    } catch (const std::exception& failure) {
        if (quietStop && std::string(failure.what()) == "Stopped")
            throw std::runtime_error(prefix + failure.what());
        QIM_THROW(std::runtime_error(prefix + failure.what()));
    } catch (...) {
        QIM_THROW(std::runtime_error(prefix + "unknown exception"));
    }
}

} // namespace

cDownloadManager::cDownloadManager(std::string caCertPath, std::shared_ptr<iCalendarClock> clock)
    : fCACertPath(std::move(caCertPath)), fClock(clock ? std::move(clock) : std::make_shared<cSystemCalendarClock>())
{
    ResetDownloadStats();
}

std::pair<std::string, std::string> cDownloadManager::DownloadToString(Model::iProgress& progress,
                                                                       const std::string& url)
{
    checkURL(url);
    auto memory = std::make_shared<juce::MemoryOutputStream>(256);
    cDownloaderInputStreamCurl stream(progress, getRequest(url), memory, this, nullptr);
    std::string hash = hashWrapped(stream, "download: ", false);
    // The bytes as they came: text for the caller, and what the hash covers even when it holds a NUL.
    return {std::string(static_cast<const char*>(memory->getData()), memory->getDataSize()), std::move(hash)};
}

std::string cDownloadManager::StartDownload(Model::iProgress& progress, const std::string& url,
                                            const std::string& fullPath, bool resume)
{
    checkURL(url);
    try {
        return download(progress, url, fullPath, resume);
    } catch (const xRangeIgnored&) {
        // The file is whole again only when downloaded from its start.
        return download(progress, url, fullPath, false);
    }
}

std::string cDownloadManager::download(Model::iProgress& progress, const std::string& url, const std::string& fullPath,
                                       bool resume)
{
    const std::string prefix = std::string(ERROR_MSG_GENERAL_TRANSFER) + "download: ";
    if (fullPath.empty()) {
        cDownloaderInputStreamCurl stream(progress, getRequest(url), nullptr, this, nullptr);
        return hashWrapped(stream, prefix, true);
    }
    const juce::File file(juce::String::fromUTF8(fullPath.c_str()));
    const std::string sFile = file.getFullPathName().toStdString();
    std::unique_ptr<juce::InputStream> replay;
    if (file.exists()) {
        if (resume && file.getSize() >= 1) {
            auto source = std::make_unique<juce::FileInputStream>(file);
            if (source->openedOk())
                replay = std::move(source);
        }
        // Without a replay the download starts at byte 0, so nothing old may stay before it.
        if (!replay)
            file.deleteFile();
    }
    if (!file.exists()) {
        // Downloads into one new folder run at once: a parent made by another one meanwhile is no failure, which
        // JUCE's folder creation reports as one.
        std::error_code failure;
        std::filesystem::create_directories(std::filesystem::path(sFile).parent_path(), failure);
        const std::string message = failure ? failure.message() : file.create().getErrorMessage().toStdString();
        if (!message.empty())
            QIM_THROW(std::runtime_error("cDownloadManager: could not create file: " + sFile + ", " + message));
    }
    auto output = std::make_shared<juce::FileOutputStream>(file, 32768);
    if (output->failedToOpen())
        QIM_THROW(std::runtime_error("cDownloadManager: could not create output stream for file: " + sFile));
    std::string hash;
    {
        cDownloaderInputStreamCurl stream(progress, getRequest(url), output, this, std::move(replay));
        hash = hashWrapped(stream, prefix, true);
    }
    // The last buffered bytes reach the file here, and a write cut short by a full disk sets no error status:
    // the file must be as long as what was given to it, or it is shorter than its hash says.
    output->flush();
    if (output->getStatus().failed() || file.getSize() != output->getPosition())
        QIM_THROW(std::runtime_error(prefix + "write error - disk full?"));
    return hash;
}

std::string cDownloadManager::GetFileHash(const std::string& fullPath)
{
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "hashing: %s", fullPath.c_str());
    auto source = std::make_unique<juce::FileInputStream>(juce::File(juce::String::fromUTF8(fullPath.c_str())));
    if (!source->openedOk())
        QIM_THROW(std::runtime_error("cDownloadManager::GetFileHash: could not create input stream: " + fullPath));
    cDownloaderInputStream stream(std::move(source), nullptr, this);
    return hashWrapped(stream, std::string(ERROR_MSG_GENERAL_TRANSFER) + "getFileHash: ", false);
}

void cDownloadManager::ResetDownloadStats()
{
    std::lock_guard<std::recursive_mutex> lock(fStatsMutex);
    fTotalBytes = 0;
    for (float& sample : fSpeedSamples)
        sample = -1.0f;
}

void cDownloadManager::OnUpdateDownloadCounter(int64_t bytes)
{
    std::lock_guard<std::recursive_mutex> lock(fStatsMutex);
    const time_t now = fClock->now();
    const double elapsed = static_cast<double>(now - fLastSampleTime);
    fTotalBytes += bytes;
    if (elapsed < 1.0)
        return;
    fSampleIndex = (fSampleIndex + 1) % kSampleCount;
    // The first update has no earlier time to measure a rate from: its slot stays empty.
    fSpeedSamples[fSampleIndex] =
        fLastSampleTime != 0 ? static_cast<float>(static_cast<double>(fTotalBytes - fLastSampleTotal) / elapsed)
                             : -1.0f;
    fLastSampleTime = now;
    fLastSampleTotal = fTotalBytes;
}

void cDownloadManager::GetDownloadStats(unsigned long long& total, unsigned int& speed)
{
    std::lock_guard<std::recursive_mutex> lock(fStatsMutex);
    // During a stall the samples would otherwise keep the last speed.
    if (static_cast<double>(fClock->now() - fLastSampleTime) >= 2.0)
        OnUpdateDownloadCounter(0);
    total = static_cast<unsigned long long>(fTotalBytes);
    double sum = 0;
    int count = 0;
    for (float sample : fSpeedSamples) {
        if (sample >= 0) {
            sum += sample;
            ++count;
        }
    }
    const double mean = count > 0 ? sum / count : 0.0;
    speed = static_cast<unsigned int>(mean + 0.5);
}

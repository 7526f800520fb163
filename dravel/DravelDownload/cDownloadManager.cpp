#include "dravel/DravelDownload/cDownloadManager.h"

#include "dravel/DravelDownload/StreamHash.h"
#include "dravel/DravelDownload/cDownloaderInputStream.h"
#include "dravel/DravelDownload/cDownloaderInputStreamCurl.h"
#include "dravel/DravelHTTP/BodyLimit.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class cSystemCalendarClock : public iCalendarClock
{
public:
    time_t now() override { return std::time(nullptr); }
};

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

// Closes a descriptor the manager opened itself.
struct cClosing
{
    explicit cClosing(int fd) : fFd(fd) {}
    ~cClosing() { ::close(fFd); }
    cClosing(const cClosing&) = delete;
    cClosing& operator=(const cClosing&) = delete;
    int fFd;
};

// The first length bytes of the file open at fd: the part of a download that is continued. The descriptor stays
// the caller's.
class cDescriptorReplay : public juce::InputStream
{
public:
    cDescriptorReplay(int fd, juce::int64 length) : fFd(fd), fLength(length) {}

    juce::int64 getTotalLength() override { return fLength; }
    bool isExhausted() override { return fPosition >= fLength; }
    int read(void* buffer, int maximum) override
    {
        const juce::int64 want = std::min<juce::int64>(maximum, fLength - fPosition);
        if (want <= 0)
            return 0;
        ssize_t got = 0;
        do
            got = ::pread(fFd, buffer, static_cast<size_t>(want), fPosition);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return -1;
        fPosition += got;
        return static_cast<int>(got);
    }
    juce::int64 getPosition() override { return fPosition; }
    bool setPosition(juce::int64 position) override
    {
        if (position < 0 || position > fLength)
            return false;
        fPosition = position;
        return true;
    }

private:
    const int fFd;
    const juce::int64 fLength;
    juce::int64 fPosition = 0;
};

// Writes from start on into the file open at fd, through a buffer as the file streams do. The descriptor stays
// the caller's.
class cDescriptorOutput : public juce::OutputStream
{
public:
    cDescriptorOutput(int fd, juce::int64 start) : fFd(fd), fPosition(start), fFlushed(start) {}
    ~cDescriptorOutput() override { flush(); }

    void flush() override
    {
        if (!fFailed && !fBuffer.empty())
            fFailed = !writeAt(fBuffer.data(), fBuffer.size());
        fBuffer.clear();
    }
    bool setPosition(juce::int64) override { return false; }
    juce::int64 getPosition() override { return fPosition; }
    bool write(const void* data, size_t size) override
    {
        if (fFailed)
            return false;
        if (fBuffer.size() + size > kBufferSize)
            flush();
        if (fFailed)
            return false;
        if (size >= kBufferSize)
            fFailed = !writeAt(static_cast<const char*>(data), size);
        else
            fBuffer.insert(fBuffer.end(), static_cast<const char*>(data), static_cast<const char*>(data) + size);
        fPosition += static_cast<juce::int64>(size);
        return !fFailed;
    }
    bool failed() const { return fFailed; }

private:
    static constexpr size_t kBufferSize = 32768;

    bool writeAt(const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t put = ::pwrite(fFd, data, size, fFlushed);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            data += put;
            size -= static_cast<size_t>(put);
            fFlushed += put;
        }
        return true;
    }

    const int fFd;
    juce::int64 fPosition;
    juce::int64 fFlushed;
    std::vector<char> fBuffer;
    bool fFailed = false;
};

// The bytes of a download kept as text, refusing any write that would grow them beyond the body limit. The text
// grows geometrically, so a large download is not copied once per mebibyte.
class cLimitedTextOutput : public juce::OutputStream
{
public:
    void flush() override {}
    bool setPosition(juce::int64) override { return false; }
    juce::int64 getPosition() override { return static_cast<juce::int64>(fText.size()); }
    bool write(const void* data, size_t size) override
    {
        if (size > kMaxBodyInMemory - fText.size()) {
            fTooLarge = true;
            return false;
        }
        fText.append(static_cast<const char*>(data), size);
        return true;
    }
    bool tooLarge() const { return fTooLarge; }
    std::string take() { return std::move(fText); }

private:
    std::string fText;
    bool fTooLarge = false;
};

} // namespace

cDownloadManager::cDownloadManager(std::string caCertPath, std::shared_ptr<iCalendarClock> clock)
    : fCACertPath(std::move(caCertPath)), fClock(clock ? std::move(clock) : std::make_shared<cSystemCalendarClock>())
{
    ResetDownloadStats();
}

std::pair<std::string, std::string> cDownloadManager::DownloadToString(Model::iProgress& progress,
                                                                       const std::string& url)
{
    checkDownloadURL(url);
    auto memory = std::make_shared<cLimitedTextOutput>();
    cDownloaderInputStreamCurl stream(progress, getRequest(url), memory, this, nullptr);
    std::string hash;
    try {
        hash = hashWrapped(stream, "download: ", false);
    } catch (const std::exception&) {
        if (memory->tooLarge())
            QIM_THROW(std::runtime_error("download: " + bodyTooLargeText()));
        throw;
    }
    // The bytes as they came: text for the caller, and what the hash covers even when it holds a NUL.
    return {memory->take(), std::move(hash)};
}

std::string cDownloadManager::StartDownload(Model::iProgress& progress, const std::string& url,
                                            const std::string& fullPath, bool resume)
{
    checkDownloadURL(url);
    if (fullPath.empty()) {
        cDownloaderInputStreamCurl stream(progress, getRequest(url), nullptr, this, nullptr);
        return hashWrapped(stream, std::string(ERROR_MSG_GENERAL_TRANSFER) + "download: ", true);
    }
    const juce::File file(juce::String::fromUTF8(fullPath.c_str()));
    const std::string sFile = file.getFullPathName().toStdString();
    int target = -1;
    if (file.exists()) {
        if (resume && file.getSize() >= 1)
            target = ::open(sFile.c_str(), O_RDWR | O_CLOEXEC);
        // Without a replay the download starts at byte 0, so nothing old may stay before it.
        if (target < 0)
            file.deleteFile();
    }
    if (target < 0) {
        // Downloads into one new folder run at once: a parent made by another one meanwhile is no failure, which
        // JUCE's folder creation reports as one.
        std::error_code failure;
        std::filesystem::create_directories(std::filesystem::path(sFile).parent_path(), failure);
        if (!failure)
            target = ::open(sFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        const std::string message = failure ? failure.message() : target < 0 ? std::strerror(errno) : "";
        if (!message.empty())
            QIM_THROW(std::runtime_error("cDownloadManager: could not create file: " + sFile + ", " + message));
    }
    const cClosing closing(target);
    return StartDownloadInto(progress, url, target, sFile, resume);
}

std::string cDownloadManager::StartDownloadInto(Model::iProgress& progress, const std::string& url, int target,
                                                const std::string& name, bool resume)
{
    checkDownloadURL(url);
    try {
        return download(progress, url, target, name, resume);
    } catch (const xRangeIgnored&) {
        // The file is whole again only when downloaded from its start.
        return download(progress, url, target, name, false);
    }
}

std::string cDownloadManager::download(Model::iProgress& progress, const std::string& url, int target,
                                       const std::string& name, bool resume)
{
    const std::string prefix = std::string(ERROR_MSG_GENERAL_TRANSFER) + "download: ";
    struct stat status
    {};
    if (::fstat(target, &status) != 0)
        QIM_THROW(std::runtime_error("cDownloadManager: could not create output stream for file: " + name));
    std::unique_ptr<juce::InputStream> replay;
    if (resume && status.st_size >= 1)
        replay = std::make_unique<cDescriptorReplay>(target, status.st_size);
    else if (status.st_size != 0 && ::ftruncate(target, 0) != 0)
        QIM_THROW(std::runtime_error("cDownloadManager: could not create output stream for file: " + name));
    auto output = std::make_shared<cDescriptorOutput>(target, replay ? status.st_size : 0);
    std::string hash;
    {
        cDownloaderInputStreamCurl stream(progress, getRequest(url), output, this, std::move(replay));
        hash = hashWrapped(stream, prefix, true);
    }
    // The last buffered bytes reach the file here, and a write cut short by a full disk sets no error status:
    // the file must be as long as what was given to it, or it is shorter than its hash says.
    output->flush();
    if (output->failed() || ::fstat(target, &status) != 0 || status.st_size != output->getPosition())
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

/*
 * Both file downloads and DownloadToString look the URL up in the table, read the local file
 * afresh, report progress once and then record the byte count. StartDownload only opens and closes
 * the target and leaves the transfer to StartDownloadInto, which works on a descriptor its caller
 * owns. Failures of lookup, opening or writing leave as std::runtime_error, before anything is
 * counted. The totals and samples sit behind one mutex, while the table is const and read without
 * it.
 */
#pragma once
// Test double of the download manager: serves "http://" and "https://" URLs from a table of local files, with
// resume, the MD5 of the whole file and the manager's error texts; no network. A scope registers it as the
// process's download manager factory and records the CA bundle each manager was made with.

#include "dravel/globals/api/iDownloadManager.h"
#include "platform/common/model/iProgress.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <juce_cryptography/juce_cryptography.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DravelTest {

// The table manager reports once per successful download, so reports then equals the number of
// downloads. checkForStop returns without throwing, so this progress never cancels anything.
class cCountingProgress : public Model::iProgress
{
public:
    void reportProgress(int64_t, int64_t, const std::string&, int, int, float, const std::string&) override
    {
        ++reports;
    }
    void checkForStop() override {}

    int reports = 0;
};

class cTableDownloadManager : public iDownloadManager
{
public:
    explicit cTableDownloadManager(std::map<std::string, std::filesystem::path> files) : fFiles(std::move(files)) {}

    std::string StartDownload(Model::iProgress& progress, const std::string& url, const std::string& fullPath,
                              bool resume) override
    {
        // Looked up for its exceptions alone: an unknown URL must fail before open creates an
        // empty target file. The content is read again in StartDownloadInto.
        contentOf(url);
        // Opened for reading too, because the hash is taken from the file itself, and without
        // O_TRUNC, because a resume needs the bytes already there.
        const int target = ::open(fullPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (target < 0)
            throw std::runtime_error("cDownloadManager: could not create file: " + fullPath + ", " +
                                     std::strerror(errno));
        std::string hash;
        try {
            hash = StartDownloadInto(progress, url, target, fullPath, resume);
        } catch (...) {
            ::close(target);
            throw;
        }
        ::close(target);
        return hash;
    }
    std::string StartDownloadInto(Model::iProgress& progress, const std::string& url, int target,
                                  const std::string& name, bool resume) override
    {
        const std::string content = contentOf(url);
        struct stat status
        {};
        if (::fstat(target, &status) != 0)
            throw std::runtime_error("cDownloadManager: could not create output stream for file: " + name);
        // A resume trusts the file's length and does not compare its bytes. With 4 bytes on disk
        // and 10 in the table, offset is 4 and count 6; with 10 or more on disk, count is 0 and
        // the file stays as it is.
        const size_t offset = resume ? static_cast<size_t>(status.st_size) : 0;
        const size_t count = offset < content.size() ? content.size() - offset : 0;
        if ((!resume && ::ftruncate(target, 0) != 0) ||
            ::pwrite(target, content.data() + offset, count, static_cast<off_t>(offset)) != static_cast<ssize_t>(count))
            throw std::runtime_error("write error - disk full?");
        progress.reportProgress(0, 1, url, 0, 1, 1.0f, "download");
        record(count);
        // The old size plus the content size is an upper bound for the file now, so one read can
        // take it all: 4 + 10 gives room for 14, pread returns 10 and the resize trims the rest.
        // Hashing the file rather than the content makes a wrong prefix kept by a resume show in
        // the MD5.
        std::string whole(static_cast<size_t>(std::max<off_t>(status.st_size, 0)) + content.size(), '\0');
        const ssize_t length = ::pread(target, whole.data(), whole.size(), 0);
        whole.resize(length > 0 ? static_cast<size_t>(length) : 0);
        return md5(whole);
    }
    std::pair<std::string, std::string> DownloadToString(Model::iProgress& progress, const std::string& url) override
    {
        std::string content = contentOf(url);
        progress.reportProgress(0, 1, url, 0, 1, 1.0f, "download");
        record(content.size());
        std::string hash = md5(content);
        return {std::move(content), std::move(hash)};
    }
    std::string GetFileHash(const std::string& fullPath) override { return md5(read(fullPath)); }
    void ResetDownloadStats() override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fTotal = 0;
        fSamples.clear();
    }
    // Each download counts as one second's sample.
    void GetDownloadStats(unsigned long long& total, unsigned int& speed) override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        total = fTotal;
        unsigned long long sum = 0;
        for (size_t sample : fSamples)
            sum += sample;
        // Mean bytes per sample: downloads of 100 and 300 bytes give a total of 400 and a speed of
        // 200. A resume that had nothing to write still counts as a sample of 0.
        speed = fSamples.empty() ? 0 : static_cast<unsigned int>(sum / fSamples.size());
    }
    void OnUpdateDownloadCounter(int64_t bytes) override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // Raises the total only; without a sample the speed stays unchanged.
        fTotal += static_cast<unsigned long long>(bytes);
    }

private:
    static std::string md5(const std::string& bytes)
    {
        return juce::MD5(bytes.data(), bytes.size()).toHexString().toStdString();
    }
    static std::string read(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error("no such file " + path.string());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string contentOf(const std::string& url) const
    {
        checkDownloadURL(url);
        // The whole URL is the key, so a differing query or trailing slash is a 404.
        const auto found = fFiles.find(url);
        if (found == fFiles.end())
            throw std::runtime_error("HTTP 404: " + url);
        return read(found->second);
    }
    void record(size_t bytes)
    {
        // Takes the mutex itself, and std::mutex is not recursive, so callers must not hold it.
        std::lock_guard<std::mutex> lock(fMutex);
        fTotal += bytes;
        fSamples.push_back(bytes);
    }

    const std::map<std::string, std::filesystem::path> fFiles;
    std::mutex fMutex;
    unsigned long long fTotal = 0; // guarded by fMutex
    std::vector<size_t> fSamples;  // guarded by fMutex
};

// Registers managers over files for one scope; caBundles lists the bundle path of each manager made.
class cScopedDownloadManager
{
public:
    explicit cScopedDownloadManager(std::map<std::string, std::filesystem::path> files)
    {
        // The factory keeps a pointer to this scope, so the scope must not be copied and must
        // outlive the factory's use. The table is captured by value, and each manager gets its own
        // copy and its own counters.
        setDownloadManagerFactory([this, files](const std::string& caBundle) {
            caBundles.push_back(caBundle);
            return std::make_shared<cTableDownloadManager>(files);
        });
    }
    // Sets an empty factory instead of the former one, so these scopes do not nest.
    ~cScopedDownloadManager() { setDownloadManagerFactory({}); }
    cScopedDownloadManager(const cScopedDownloadManager&) = delete;
    cScopedDownloadManager& operator=(const cScopedDownloadManager&) = delete;

    std::vector<std::string> caBundles;
};

} // namespace DravelTest

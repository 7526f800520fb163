#pragma once
// The process's download manager: GETs into files (continuing partial ones) or into memory, MD5s of files, and
// the download statistics (bytes since the last reset and a speed averaged over up to 12 one-second-or-longer
// samples). The framework globals make one through the factory registerDravelNetwork installs; any thread may
// call it, the statistics under one lock.

#include "dravel/globals/api/iDownloadManager.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

// The calendar clock of the speed samples, in whole seconds; tests give their own.
class iCalendarClock
{
public:
    virtual ~iCalendarClock() = default;
    virtual time_t now() = 0;
};

class cDownloadManager : public iDownloadManager
{
public:
    // caCertPath is kept for the record: transfers check certificates through the pooled handles. No clock: the
    // system's.
    explicit cDownloadManager(std::string caCertPath, std::shared_ptr<iCalendarClock> clock = nullptr);

    std::pair<std::string, std::string> DownloadToString(Model::iProgress& progress, const std::string& url) override;
    std::string StartDownload(Model::iProgress& progress, const std::string& url, const std::string& fullPath,
                              bool resume) override;
    std::string StartDownloadInto(Model::iProgress& progress, const std::string& url, int target,
                                  const std::string& name, bool resume) override;
    std::string GetFileHash(const std::string& fullPath) override;
    void ResetDownloadStats() override;
    void GetDownloadStats(unsigned long long& total, unsigned int& speed) override;
    void OnUpdateDownloadCounter(int64_t bytes) override;

    const std::string& getCACertPath() const { return fCACertPath; }

private:
    static constexpr int kSampleCount = 12;

    // One attempt into the file open at target; resume continues it when it is not empty.
    std::string download(Model::iProgress& progress, const std::string& url, int target, const std::string& name,
                         bool resume);

    std::recursive_mutex fStatsMutex; // GetDownloadStats samples through OnUpdateDownloadCounter
    int64_t fTotalBytes = 0;          // guarded by fStatsMutex, as are the four below
    time_t fLastSampleTime = 0;
    int64_t fLastSampleTotal = 0;
    float fSpeedSamples[kSampleCount];
    int fSampleIndex = kSampleCount - 1;
    const std::string fCACertPath;
    const std::shared_ptr<iCalendarClock> fClock;
};

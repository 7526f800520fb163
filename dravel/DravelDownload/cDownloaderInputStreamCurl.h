#pragma once
// A stream fed by an HTTP GET that runs on a thread of its own ("DL stream curl") through a 1 MiB lock-free ring:
// it first replays the partial file it continues, then delivers the transferred bytes, writing each to the
// target, reporting progress and counting it in the download statistics. A response that is not the one asked
// for (a status outside 2xx, a whole body where a range was asked for) never reaches the ring; it and libcurl's
// failures end the stream with getTransferError set. A range refused because the partial file is the whole
// content already ends the stream after the replay, as a complete transfer. Owned by the caller that reads it;
// abort ends the transfer at once, and the destructor ends it and waits for its thread.

#include "dravel/DravelDownload/iDravelInputStream.h"
#include "dravel/DravelHTTP/iDravelHTTP.h"
#include "platform/common/model/cLockFreeFifo.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class iDownloadManager;
namespace Model {
class iProgress;
}

// The text of a failure that StartDownload answers by downloading the whole content once more.
inline constexpr const char* kRangeIgnoredText = "server ignored the range request";

// Test seams of the curl stream: the ring's counters start at fFifoCountersStart, fOnTransferStart runs on the
// transfer thread before the request, and fMakeClient makes the client in place of createDravelHTTP.
struct cCurlStreamHooks
{
    uint32_t fFifoCountersStart = 0;
    std::function<void()> fOnTransferStart;
    std::function<std::unique_ptr<iDravelHTTP>()> fMakeClient;
};

class cDownloaderInputStreamCurl : public iDravelInputStream, public iDravelHTTPWriter, private juce::Thread
{
public:
    static constexpr int kFifoSize = 1048576;
    static constexpr int kLowSpeedSeconds = 30;

    // Returns with the transfer running. progress and manager (which may be null) must outlive the stream; the
    // replay source, if any, is delivered before the transfer's bytes and the request asks for the content after
    // it. Throws when no HTTP client can be made.
    cDownloaderInputStreamCurl(Model::iProgress& progress, const cHTTPRequest& request,
                               std::shared_ptr<juce::OutputStream> target, iDownloadManager* manager,
                               std::unique_ptr<juce::InputStream> replaySource, cCurlStreamHooks hooks = {});
    ~cDownloaderInputStreamCurl() override;

    juce::int64 getTotalLength() override { return fTotalLength; }
    bool isExhausted() override { return !fTransferRunning; }
    int read(void* buffer, int maximum) override;
    juce::int64 getPosition() override { return static_cast<juce::int64>(fPosition.load()); }
    bool setPosition(juce::int64) override { return false; }
    void abort() override;
    bool hasWriteError() override { return fWriteError; }
    std::string getTransferError() override;

    size_t write(const char* data, size_t size, size_t count) override;
    int progress(size_t total, size_t now) override;

private:
    void run() override;
    // On the transfer thread before the first body byte: false (and the failure recorded) for a response that
    // must not be delivered.
    bool acceptResponse();
    void fail(const std::string& text);
    void reportProgress();

    std::shared_ptr<juce::OutputStream> fTarget;
    std::atomic<bool> fAbort{false};
    std::atomic<bool> fWriteError{false};
    std::atomic<bool> fTransferRunning{false};
    std::atomic<bool> fResponseAccepted{false}; // set by the transfer thread
    std::atomic<uint64_t> fPosition{0};
    std::atomic<int64_t> fTotalLength{0};
    int64_t fReplayLength = 0; // fixed before the thread starts
    int64_t fReplayed = 0;     // reader's thread
    std::unique_ptr<iDravelHTTP> fHTTP;
    cLockFreeFifo<uint8_t> fFifo{kFifoSize};
    iDownloadManager* fManager;
    cHTTPRequest fRequest;                            // transfer thread
    std::unique_ptr<juce::InputStream> fReplaySource; // reader's thread
    // Wake the reader when bytes arrive or the transfer ends, and the transfer thread when ring space frees up or
    // the stream is aborted; each side still looks again after its poll interval.
    juce::WaitableEvent fDataEvent;
    juce::WaitableEvent fSpaceEvent;
    std::mutex fProgressMutex; // serialises the reports of both threads
    Model::iProgress& fProgress;
    cCurlStreamHooks fHooks;
    std::mutex fFailureMutex;
    std::string fFailure; // guarded by fFailureMutex
};

#include "dravel/DravelDownload/cDownloaderInputStreamCurl.h"

#include "dravel/DravelDownload/DownloadTrace.h"
#include "dravel/globals/api/iDownloadManager.h"
#include "platform/common/model/iProgress.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>
#include <string_view>

namespace {

const char* const kCurlReadSignature = "virtual int cDownloaderInputStreamCurl::read(void *, int)";
const char* const kWriteSignature = "virtual size_t cDownloaderInputStreamCurl::write(const char *, size_t, size_t)";
const char* const kProgressSignature = "virtual int cDownloaderInputStreamCurl::progress(size_t, size_t)";
const int kReaderPollMs = 10;
const int kWriterPollMs = 1;

// The whole length a "Content-Range: bytes */N" names (the form that answers an unsatisfiable range), or none.
std::optional<int64_t> completeLengthOf(const std::string& range)
{
    const std::string_view prefix = "bytes */";
    if (range.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    int64_t length = 0;
    const char* end = range.data() + range.size();
    const auto [next, error] = std::from_chars(range.data() + prefix.size(), end, length);
    if (error != std::errc() || next != end || next == range.data() + prefix.size())
        return std::nullopt;
    return length;
}

} // namespace

cDownloaderInputStreamCurl::cDownloaderInputStreamCurl(Model::iProgress& progress, const cHTTPRequest& request,
                                                       std::shared_ptr<juce::OutputStream> target,
                                                       iDownloadManager* manager,
                                                       std::unique_ptr<juce::InputStream> replaySource,
                                                       cCurlStreamHooks hooks)
    : juce::Thread("DL stream curl"), fTarget(std::move(target)), fManager(manager), fRequest(request),
      fReplaySource(std::move(replaySource)), fProgress(progress), fHooks(std::move(hooks))
{
    fFifo.startCountersAt(fHooks.fFifoCountersStart);
    // In place before the caller's first read, so that the partial file always comes first and whole.
    fReplayLength = fReplaySource ? std::max<int64_t>(fReplaySource->getTotalLength(), 0) : 0;
    fPosition = static_cast<uint64_t>(fReplayLength);
    fHTTP = fHooks.fMakeClient ? fHooks.fMakeClient() : createDravelHTTP();
    fTransferRunning = true;
    startThread();
}

cDownloaderInputStreamCurl::~cDownloaderInputStreamCurl()
{
    // The next callback of the transfer refuses, and the low-speed limit bounds a transfer that makes none; the
    // thread uses this object until it ends, so it is waited for however long that takes.
    abort();
    signalThreadShouldExit();
    if (!waitForThreadToExit(5000)) {
        QIM::trace(QIM::ERROR, "~cDownloaderInputStreamCurl: Failed to cleanly stop cDownloaderInputStreamCurl within "
                               "5 seconds!");
        waitForThreadToExit(-1);
    }
}

void cDownloaderInputStreamCurl::abort()
{
    fAbort = true;
    fSpaceEvent.signal();
    fDataEvent.signal();
    // A transfer that receives nothing makes no callback that could see the flag.
    fHTTP->cancel();
}

void cDownloaderInputStreamCurl::run()
{
    if (fHooks.fOnTransferStart)
        fHooks.fOnTransferStart();
    try {
        const long status = fHTTP->makeRequest(this, fRequest, kLowSpeedSeconds,
                                               static_cast<unsigned long>(fReplayLength), gLogUtilsTraceVerbose);
        // A transfer this stream ended itself (abort, or a refused response already recorded) is no failure of
        // libcurl's.
        if (!fAbort && getTransferError().empty()) {
            const std::string failure = fHTTP->transferError();
            // A redirect that was not followed is no answer to the request: libcurl's failure says why.
            if (!failure.empty() && status >= 300 && status <= 399)
                fail(failure);
            if (status != 0)
                acceptResponse();
            if (getTransferError().empty())
                fail(failure);
        }
    } catch (const std::exception& failure) {
        fail(failure.what());
    } catch (...) {
        fail("unknown exception");
    }
    fTransferRunning = false;
    fDataEvent.signal();
}

bool cDownloaderInputStreamCurl::acceptResponse()
{
    const long status = fHTTP->responseStatus();
    // Nothing lies after a partial file that is as long as the whole: it is complete.
    if (status == 416 && fReplayLength > 0 &&
        completeLengthOf(fHTTP->responseHeader("Content-Range")) == std::optional<int64_t>(fReplayLength)) {
        fResponseAccepted = true;
        return true;
    }
    if (status < 200 || status > 299) {
        fail("HTTP status " + std::to_string(status));
        return false;
    }
    if (fReplayLength > 0 && status != 206) {
        fail(kRangeIgnoredText);
        return false;
    }
    fResponseAccepted = true;
    return true;
}

void cDownloaderInputStreamCurl::fail(const std::string& text)
{
    std::lock_guard<std::mutex> lock(fFailureMutex);
    if (fFailure.empty())
        fFailure = text;
}

std::string cDownloaderInputStreamCurl::getTransferError()
{
    std::lock_guard<std::mutex> lock(fFailureMutex);
    return fFailure;
}

size_t cDownloaderInputStreamCurl::write(const char* data, size_t size, size_t count)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", kWriteSignature);
    const size_t n = size * count;
    if (fAbort) {
        DownloadTrace::abort(kWriteSignature);
        return 0;
    }
    if (!fResponseAccepted && !acceptResponse())
        return 0;
    DownloadTrace::debug("write", static_cast<long long>(n));
    size_t done = 0;
    while (done < n) {
        const int piece = static_cast<int>(std::min<size_t>(n - done, INT_MAX));
        const int pushed = fFifo.push(piece, reinterpret_cast<const uint8_t*>(data) + done);
        done += static_cast<size_t>(pushed);
        if (pushed > 0) {
            fDataEvent.signal();
            continue;
        }
        DownloadTrace::debug("buffer full", fFifo.getCount());
        if (fAbort) {
            DownloadTrace::abort(kWriteSignature);
            return 0;
        }
        fSpaceEvent.wait(kWriterPollMs);
    }
    return n;
}

int cDownloaderInputStreamCurl::progress(size_t total, size_t now)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", kProgressSignature);
    if (fAbort) {
        DownloadTrace::abort(kProgressSignature);
        return 1;
    }
    // An error page's length is not the download's.
    if (!fResponseAccepted)
        return 0;
    DownloadTrace::debug("downld", static_cast<long long>(now));
    DownloadTrace::debug("total", static_cast<long long>(total));
    fTotalLength = static_cast<int64_t>(total) + fReplayLength;
    // The stop check on this thread looks at this thread's own stop request; nothing may be thrown through
    // libcurl, so a stop ends the transfer as an abort does, and the stream ends with its text.
    try {
        reportProgress();
    } catch (const std::exception& failure) {
        fail(failure.what());
        fAbort = true;
        return 1;
    } catch (...) {
        fail("unknown exception");
        fAbort = true;
        return 1;
    }
    return 0;
}

int cDownloaderInputStreamCurl::read(void* buffer, int maximum)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", kCurlReadSignature);
    if (fAbort) {
        DownloadTrace::abort(kCurlReadSignature);
        return 0;
    }
    DownloadTrace::debug("readmax", maximum);
    if (maximum <= 0)
        return 0;
    if (fReplayed < fReplayLength) {
        const int want = static_cast<int>(std::min<int64_t>(maximum, fReplayLength - fReplayed));
        const int got = fReplaySource->read(buffer, want);
        if (got <= 0) {
            fWriteError = true;
            fAbort = true;
            DownloadTrace::abort(kCurlReadSignature);
            return -1;
        }
        fReplayed += got;
        return got;
    }
    int available = fFifo.getCount();
    while (available == 0) {
        // The ring is looked at once more after the transfer ended, for the bytes pushed just before.
        if (!fTransferRunning) {
            available = fFifo.getCount();
            if (available == 0) {
                DownloadTrace::debug("buffer empty", 0);
                return 0;
            }
            break;
        }
        fDataEvent.wait(kReaderPollMs);
        if (fAbort) {
            DownloadTrace::abort(kCurlReadSignature);
            return 0;
        }
        available = fFifo.getCount();
    }
    DownloadTrace::debug("buffer", available);
    const int k = std::min(maximum, available);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (int taken = 0; taken < k;)
        taken += fFifo.pop(k - taken, out + taken);
    fSpaceEvent.signal();
    if (fTarget && !fTarget->write(buffer, static_cast<size_t>(k))) {
        fWriteError = true;
        fAbort = true;
        DownloadTrace::abort(kCurlReadSignature);
        return -1;
    }
    fPosition += static_cast<uint64_t>(k);
    DownloadTrace::debug("read", k);
    DownloadTrace::debug("written", static_cast<long long>(fPosition.load()));
    reportProgress();
    if (fManager)
        fManager->OnUpdateDownloadCounter(k);
    return k;
}

void cDownloaderInputStreamCurl::reportProgress()
{
    std::lock_guard<std::mutex> lock(fProgressMutex);
    const int64_t position = static_cast<int64_t>(fPosition.load());
    const int64_t total = fTotalLength;
    if (total == 0)
        return;
    fProgress.reportProgress(position, total, "", 0, 1, static_cast<float>(position) / static_cast<float>(total), "");
}

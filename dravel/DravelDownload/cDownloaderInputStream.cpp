/*
 * Passes reads through to a wrapped source, copying the bytes to an optional target before adding
 * them to the manager's download statistics.
 */
#include "dravel/DravelDownload/cDownloaderInputStream.h"

#include "dravel/DravelDownload/DownloadTrace.h"
#include "dravel/globals/api/iDownloadManager.h"

namespace {

const char* const kReadSignature = "virtual int cDownloaderInputStream::read(void *, int)";

}

cDownloaderInputStream::cDownloaderInputStream(std::unique_ptr<juce::InputStream> source,
                                               std::unique_ptr<juce::OutputStream> target, iDownloadManager* manager)
    : fSource(std::move(source)), fTarget(std::move(target)), fManager(manager)
{}

int cDownloaderInputStream::read(void* buffer, int maximum)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", kReadSignature);
    // An abort looks like an ordinary end: the caller gets 0 either way, and bytes left in the
    // source stay unread.
    if (fAbort || fSource->isExhausted()) {
        DownloadTrace::abort(kReadSignature);
        return 0;
    }
    const int n = fSource->read(buffer, maximum);
    if (fTarget && n > 0) {
        // The source has already moved past these bytes; when the write fails they also stay
        // uncounted.
        if (!fTarget->write(buffer, static_cast<size_t>(n))) {
            fWriteError = true;
            return -1;
        }
        DownloadTrace::debug("wrote", n);
    }
    if (fManager && n > 0)
        fManager->OnUpdateDownloadCounter(n);
    return n;
}

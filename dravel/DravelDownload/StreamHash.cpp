#include "dravel/DravelDownload/StreamHash.h"

#include "dravel/DravelDownload/cDownloaderInputStreamCurl.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cstring>

#include <juce_cryptography/juce_cryptography.h>

namespace {

// JUCE's MD5 asks its stream for 512 bytes at a time; each read of a download stream costs a statistics update
// and a progress report, so the stream is read in blocks of up to 64 KiB.
class cBlockReader : public juce::InputStream
{
public:
    explicit cBlockReader(juce::InputStream& source) : fSource(source) {}

    juce::int64 getTotalLength() override { return fSource.getTotalLength(); }
    bool isExhausted() override { return fNext == fEnd && fSource.isExhausted(); }
    juce::int64 getPosition() override { return fSource.getPosition() - (fEnd - fNext); }
    bool setPosition(juce::int64) override { return false; }
    int read(void* destination, int maximum) override
    {
        if (fNext == fEnd) {
            const int got = fSource.read(fBlock.getData(), kBlockSize);
            if (got <= 0)
                return got;
            fNext = 0;
            fEnd = got;
        }
        const int n = std::min(maximum, fEnd - fNext);
        std::memcpy(destination, static_cast<const char*>(fBlock.getData()) + fNext, static_cast<size_t>(n));
        fNext += n;
        return n;
    }

private:
    static constexpr int kBlockSize = 65536;
    juce::InputStream& fSource;
    juce::HeapBlock<char> fBlock{kBlockSize};
    int fNext = 0;
    int fEnd = 0;
};

} // namespace

cScopedAbortStreamListener::cScopedAbortStreamListener(juce::ThreadPoolJob* job, iDravelInputStream* stream)
    : fJob(job), fStream(stream)
{
    if (fJob)
        fJob->addListener(this);
}

cScopedAbortStreamListener::~cScopedAbortStreamListener()
{
    if (fJob)
        fJob->removeListener(this);
}

void cScopedAbortStreamListener::exitSignalSent()
{
    fStopped = true;
    fStream->abort();
}

xRangeIgnored::xRangeIgnored() : std::runtime_error(kRangeIgnoredText) {}

std::string processStreamAndGetHash(iDravelInputStream* stream)
{
    juce::ThreadPoolJob* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    cScopedAbortStreamListener listener(job, stream);
    // A stop asked for before the listener was there.
    const bool stoppedBefore = job && job->shouldExit();
    if (stoppedBefore)
        stream->abort();
    cBlockReader blocks(*stream);
    const juce::MD5 md5(blocks);
    if (stream->hasWriteError())
        QIM_THROW(std::runtime_error("write error - disk full?"));
    // Thrown as the job's own stop check throws it, so that callers treat both alike.
    if (stoppedBefore || listener.stopped())
        throw std::runtime_error("Stopped");
    const std::string failure = stream->getTransferError();
    if (failure == kRangeIgnoredText)
        QIM_THROW(xRangeIgnored());
    if (!failure.empty())
        QIM_THROW(std::runtime_error(failure));
    return md5.toHexString().toStdString();
}

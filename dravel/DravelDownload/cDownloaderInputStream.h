#pragma once
// A stream over an ordinary input stream (a file being hashed) that copies what it delivers to an optional target
// and counts it in the download statistics. Owned by the caller that reads it.

#include "dravel/DravelDownload/iDravelInputStream.h"

#include <atomic>
#include <memory>

class iDownloadManager;

class cDownloaderInputStream : public iDravelInputStream
{
public:
    // manager may be null and must outlive the stream.
    cDownloaderInputStream(std::unique_ptr<juce::InputStream> source, std::unique_ptr<juce::OutputStream> target,
                           iDownloadManager* manager);

    juce::int64 getTotalLength() override { return fSource->getTotalLength(); }
    bool isExhausted() override { return fSource->isExhausted(); }
    int read(void* buffer, int maximum) override;
    juce::int64 getPosition() override { return fSource->getPosition(); }
    bool setPosition(juce::int64 position) override { return fSource->setPosition(position); }
    void abort() override { fAbort = true; }
    bool hasWriteError() override { return fWriteError; }

private:
    std::unique_ptr<juce::InputStream> fSource;
    std::unique_ptr<juce::OutputStream> fTarget;
    std::atomic<bool> fAbort{false}; // set by any thread
    bool fWriteError = false;        // reader's thread
    iDownloadManager* fManager;
};

#pragma once
// Reading a download stream to its end for the MD5 of its bytes, stopped when the thread-pool job that reads it
// is told to exit.

#include "dravel/DravelDownload/iDravelInputStream.h"

#include <atomic>
#include <stdexcept>
#include <string>

// Aborts a stream when the thread-pool job it is registered with is told to exit, and remembers that it did;
// removes itself on destruction.
class cScopedAbortStreamListener : public juce::Thread::Listener
{
public:
    cScopedAbortStreamListener(juce::ThreadPoolJob* job, iDravelInputStream* stream);
    ~cScopedAbortStreamListener() override;
    cScopedAbortStreamListener(const cScopedAbortStreamListener&) = delete;
    cScopedAbortStreamListener& operator=(const cScopedAbortStreamListener&) = delete;

    void exitSignalSent() override;
    // The job was told to exit while the stream was read.
    bool stopped() const { return fStopped; }

private:
    juce::ThreadPoolJob* fJob;
    iDravelInputStream* fStream;
    std::atomic<bool> fStopped{false}; // set on the thread that tells the job to exit
};

// A resumed transfer answered with the whole content: the caller may download it again from the start.
class xRangeIgnored : public std::runtime_error
{
public:
    xRangeIgnored();
};

// The MD5 of every byte read, as 32 lower-case hex digits. Throws "write error - disk full?" when the stream's
// target failed, "Stopped" when the job reading it was told to exit (a stop cuts the stream short, so its hash is
// no download's), the stream's transfer error when it has one (xRangeIgnored for a range the server ignored).
std::string processStreamAndGetHash(iDravelInputStream* stream);

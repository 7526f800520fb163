#pragma once
// The input streams the download manager reads downloads and files through: a JUCE input stream that another
// thread can stop, and that says afterwards why it ended early.

#include <string>

#include <juce_core/juce_core.h>

class iDravelInputStream : public juce::InputStream
{
public:
    // Makes the stream end at its next read; any thread.
    virtual void abort() = 0;
    // Writing the delivered bytes to the target (or replaying a partial file) failed.
    virtual bool hasWriteError() = 0;
    // Why the transfer feeding the stream failed, once the stream has ended; empty when it did not fail or was
    // aborted.
    virtual std::string getTransferError() { return {}; }
};

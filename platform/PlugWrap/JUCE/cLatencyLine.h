#pragma once
// A ring of the most recent input samples of one channel, so that the bypassed output is the input delayed by the
// reported latency. Sized by prepareToPlay; read and written on the audio thread without allocation.

#include <vector>

class cLatencyLine
{
public:
    // Both rewind the line to its start and fill it with zeros; values below 1 count as 1, and the length never
    // exceeds the maximum length.
    void setMaxLength(int maxLength);
    void setLength(int length);

    int getLength() const { return fLength; }
    // The oldest sample of the line: the one written fLength writes ago.
    float current() const { return fSamples[fPosition]; }
    // Stores the sample at the current position and advances, wrapping at the length.
    void write(float sample)
    {
        fSamples[fPosition] = sample;
        if (++fPosition == fLength)
            fPosition = 0;
    }
    // The same as writing the samples one by one.
    void write(const float* samples, int count);

private:
    void rewind();

    std::vector<float> fSamples = std::vector<float>(1, 0.0f); // the maximum length
    int fLength = 1;
    int fPosition = 0;
};

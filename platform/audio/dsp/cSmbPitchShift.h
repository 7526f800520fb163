#pragma once

// Pitch shifting of one mono sample stream without changing its duration: a short-time Fourier transform phase
// vocoder over Hann-windowed frames that overlap by a factor osamp. Every array is part of the object (about
// 360 KB, sized for frames of up to 8192 samples), so it never allocates; the block that uses it owns one per
// channel and calls it from its rendering thread only.

#include <cstdint>

class cSmbPitchShift
{
public:
    static constexpr long kMaxFrameSize = 8192;

    cSmbPitchShift();

    // Sets the framing and returns the latency the caller should report (frame + step/2 + 1). A second call with
    // the same frame size and osamp keeps the running stream (only the rate changes); other sizes restart it as
    // a new object would. Throws std::invalid_argument, leaving the object as it was, for a frame size that is
    // not a power of two up to kMaxFrameSize, an osamp that gives no step, or a rate that is not positive.
    void prepare(long fftFrameSize, long osamp, float sampleRate, int& latency);

    // Phase vocoder: estimates each bin's true frequency and accumulates synthesis phases. Input and output may
    // be the same buffer. A ratio that is not finite counts as 1; before prepare the output is silence.
    void process(float pitchShift, long numSamples, const float* input, float* output);
    // Moves only magnitudes; every output bin keeps its own input phase plus phaseOffset cycles.
    void process2(float pitchShift, float phaseOffset, long numSamples, const float* input, float* output);

    // In-place complex FFT of frameSize interleaved real/imaginary pairs; sign -1 forward, +1 inverse; no scaling.
    // frameSize must be a power of two up to kMaxFrameSize.
    static void smbFft(float* buffer, long frameSize, long sign);

private:
    enum class eMode
    {
        vocoder,
        keepPhase
    };

    void run(eMode mode, float pitchShift, float phaseOffset, long numSamples, const float* input, float* output);
    void processFrame(eMode mode, float pitchShift, float phaseOffset);
    void clear();

    // The shifted-bin arrays are the only ones written at a computed index, so they come first: an index below 0
    // would then leave the object, where the address checker of the test build sees it.
    float mSynMagn[kMaxFrameSize];
    float mSynFreq[kMaxFrameSize];
    float mInFIFO[kMaxFrameSize];
    float mOutFIFO[kMaxFrameSize];
    float mFFTworksp[2 * kMaxFrameSize];
    float mLastPhase[kMaxFrameSize / 2 + 1];
    float mSumPhase[kMaxFrameSize / 2 + 1];
    float mOutputAccum[2 * kMaxFrameSize];
    float mAnaFreq[kMaxFrameSize];
    float mAnaMagn[kMaxFrameSize];
    float mWindow[kMaxFrameSize]; // Hann window of the prepared frame size

    int64_t mRover = 0; // fill position of the input FIFO; 0 = never prepared
    bool mInitialised = false;
    double mFreqPerBin = 0.0;
    double mExpct = 0.0; // expected phase advance of bin 1 per hop
    int64_t mFftFrameSize = 0;
    int64_t mOsamp = 0;
    int64_t mHalf = 0;
    int64_t mStepSize = 0;
    int64_t mInFifoLatency = 0;
};

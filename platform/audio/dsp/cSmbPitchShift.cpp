#include "platform/audio/dsp/cSmbPitchShift.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

double hann(long k, long frameSize)
{
    return 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(k) / static_cast<double>(frameSize));
}

// The phase difference less whole turns, so that it lies within -pi..pi: d/pi truncated and moved away from zero
// to the next even number. Kept in double so that a NaN from broken input stays a NaN instead of an integer.
double wrapPhase(double d)
{
    double q = std::trunc(d / kPi);
    if (std::fmod(q, 2.0) != 0.0)
        q += q >= 0.0 ? 1.0 : -1.0;
    return d - kPi * q;
}

} // namespace

cSmbPitchShift::cSmbPitchShift()
{
    clear();
}

void cSmbPitchShift::clear()
{
    std::fill(std::begin(mInFIFO), std::end(mInFIFO), 0.0f);
    std::fill(std::begin(mOutFIFO), std::end(mOutFIFO), 0.0f);
    std::fill(std::begin(mFFTworksp), std::end(mFFTworksp), 0.0f);
    std::fill(std::begin(mLastPhase), std::end(mLastPhase), 0.0f);
    std::fill(std::begin(mSumPhase), std::end(mSumPhase), 0.0f);
    std::fill(std::begin(mOutputAccum), std::end(mOutputAccum), 0.0f);
    std::fill(std::begin(mAnaFreq), std::end(mAnaFreq), 0.0f);
    std::fill(std::begin(mAnaMagn), std::end(mAnaMagn), 0.0f);
    std::fill(std::begin(mSynFreq), std::end(mSynFreq), 0.0f);
    std::fill(std::begin(mSynMagn), std::end(mSynMagn), 0.0f);
    mRover = 0;
}

void cSmbPitchShift::prepare(long fftFrameSize, long osamp, float sampleRate, int& latency)
{
    if (fftFrameSize < 1 || fftFrameSize > kMaxFrameSize || (fftFrameSize & (fftFrameSize - 1)) != 0)
        throw std::invalid_argument("cSmbPitchShift::prepare: frame size " + std::to_string(fftFrameSize) +
                                    " is not a power of two up to " + std::to_string(kMaxFrameSize));
    if (osamp < 1 || fftFrameSize / osamp == 0)
        throw std::invalid_argument("cSmbPitchShift::prepare: osamp " + std::to_string(osamp) +
                                    " gives no step for frame size " + std::to_string(fftFrameSize));
    // A rate of 0 or NaN would make every synthesis phase NaN, for good.
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate))
        throw std::invalid_argument("cSmbPitchShift::prepare: sample rate " + std::to_string(sampleRate) +
                                    " is not a positive number");

    // The fill position of other sizes can lie outside the new frame, so they start a new stream.
    const bool keepStream = mInitialised && fftFrameSize == mFftFrameSize && osamp == mOsamp;
    if (!keepStream && mInitialised)
        clear();

    mFftFrameSize = fftFrameSize;
    mOsamp = osamp;
    mHalf = fftFrameSize / 2;
    mStepSize = fftFrameSize / osamp;
    mFreqPerBin = static_cast<double>(sampleRate) / static_cast<double>(fftFrameSize);
    mExpct = kTwoPi * static_cast<double>(mStepSize) / static_cast<double>(fftFrameSize);
    mInFifoLatency = fftFrameSize - mStepSize;
    if (!keepStream)
        mRover = mInFifoLatency;
    mInitialised = true;
    latency = static_cast<int>(fftFrameSize + mStepSize / 2 + 1);
}

void cSmbPitchShift::process(float pitchShift, long numSamples, const float* input, float* output)
{
    run(eMode::vocoder, pitchShift, 0.0f, numSamples, input, output);
}

void cSmbPitchShift::process2(float pitchShift, float phaseOffset, long numSamples, const float* input, float* output)
{
    run(eMode::keepPhase, pitchShift, phaseOffset, numSamples, input, output);
}

void cSmbPitchShift::run(eMode mode, float pitchShift, float phaseOffset, long numSamples, const float* input,
                         float* output)
{
    if (!mInitialised) {
        std::fill(output, output + std::max(numSamples, 0L), 0.0f);
        return;
    }
    if (!std::isfinite(pitchShift))
        pitchShift = 1.0f;
    for (long i = 0; i < numSamples; ++i) {
        mInFIFO[mRover] = input[i];
        output[i] = mOutFIFO[mRover - mInFifoLatency];
        ++mRover;
        if (mRover >= mFftFrameSize) {
            mRover = mInFifoLatency;
            processFrame(mode, pitchShift, phaseOffset);
        }
    }
}

void cSmbPitchShift::processFrame(eMode mode, float pitchShift, float phaseOffset)
{
    const long n = static_cast<long>(mFftFrameSize);
    const long half = static_cast<long>(mHalf);
    const double osamp = static_cast<double>(mOsamp);

    for (long k = 0; k < n; ++k) {
        mFFTworksp[2 * k] = static_cast<float>(mInFIFO[k] * hann(k, n));
        mFFTworksp[2 * k + 1] = 0.0f;
    }
    smbFft(mFFTworksp, n, -1);

    for (long k = 0; k <= half; ++k) {
        const double re = mFFTworksp[2 * k];
        const double im = mFFTworksp[2 * k + 1];
        const double magn = 2.0 * std::sqrt(re * re + im * im);
        const double phase = std::atan2(im, re);
        if (mode == eMode::vocoder) {
            double d = phase - mLastPhase[k];
            mLastPhase[k] = static_cast<float>(phase);
            d = wrapPhase(d - static_cast<double>(k) * mExpct);
            d = osamp * d / kTwoPi;
            mAnaFreq[k] = static_cast<float>(static_cast<double>(k) * mFreqPerBin + d * mFreqPerBin);
        } else {
            mLastPhase[k] = static_cast<float>(phase);
        }
        mAnaMagn[k] = static_cast<float>(magn);
    }

    std::fill(mSynMagn, mSynMagn + n, 0.0f);
    std::fill(mSynFreq, mSynFreq + n, 0.0f);
    const float lastIndex = static_cast<float>(half);
    for (long k = 0; k <= half; ++k) {
        // Compared as a float first: a negative or huge ratio gives indexes that are no bin, or no integer.
        const float position = static_cast<float>(k) * pitchShift;
        if (!(position >= 0.0f && position < lastIndex + 1.0f))
            continue;
        const long index = static_cast<long>(position);
        mSynMagn[index] += mAnaMagn[k];
        if (mode == eMode::vocoder)
            mSynFreq[index] = mAnaFreq[k] * pitchShift;
    }

    const float offset = static_cast<float>(static_cast<double>(phaseOffset) * kTwoPi);
    for (long k = 0; k <= half; ++k) {
        const double magn = mSynMagn[k];
        double phase;
        if (mode == eMode::vocoder) {
            double d = (mSynFreq[k] - static_cast<double>(k) * mFreqPerBin) / mFreqPerBin;
            d = kTwoPi * d / osamp + static_cast<double>(k) * mExpct;
            mSumPhase[k] = static_cast<float>(mSumPhase[k] + d);
            phase = mSumPhase[k];
        } else {
            phase = mLastPhase[k] + offset;
        }
        mFFTworksp[2 * k] = static_cast<float>(magn * std::cos(phase));
        mFFTworksp[2 * k + 1] = static_cast<float>(magn * std::sin(phase));
    }
    // The negative frequencies; a frame of one sample has none.
    std::fill(mFFTworksp + std::min(n + 2, 2 * n), mFFTworksp + 2 * n, 0.0f);
    smbFft(mFFTworksp, n, 1);

    const double gain = mode == eMode::vocoder ? 2.0 : 1.25;
    const double scale = static_cast<double>(half) * osamp;
    for (long k = 0; k < n; ++k)
        mOutputAccum[k] += static_cast<float>(gain * hann(k, n) * mFFTworksp[2 * k] / scale);

    const long step = static_cast<long>(mStepSize);
    std::copy(mOutputAccum, mOutputAccum + step, mOutFIFO);
    std::copy(mOutputAccum + step, mOutputAccum + step + n, mOutputAccum);
    std::copy(mInFIFO + step, mInFIFO + step + static_cast<long>(mInFifoLatency), mInFIFO);
}

void cSmbPitchShift::smbFft(float* buffer, long frameSize, long sign)
{
    const long size = 2 * frameSize;
    for (long i = 2; i < size - 2; i += 2) {
        long j = 0;
        for (long bit = 2; bit < size; bit <<= 1) {
            if (i & bit)
                ++j;
            j <<= 1;
        }
        if (i < j) {
            std::swap(buffer[i], buffer[j]);
            std::swap(buffer[i + 1], buffer[j + 1]);
        }
    }

    const long stages = static_cast<long>(std::log(static_cast<double>(frameSize)) / std::log(2.0) + 0.5);
    long le = 2;
    for (long s = 0; s < stages; ++s) {
        le <<= 1;
        const long le2 = le >> 1;
        float ur = 1.0f;
        float ui = 0.0f;
        const float arg = static_cast<float>(kPi) / static_cast<float>(le2 >> 1);
        const float wr = std::cos(arg);
        const float wi = static_cast<float>(sign) * std::sin(arg);
        for (long j = 0; j < le2; j += 2) {
            for (long i = j; i < size; i += le) {
                float* p1 = buffer + i;
                float* p2 = buffer + i + le2;
                const float tr = p2[0] * ur - p2[1] * ui;
                const float ti = p2[0] * ui + p2[1] * ur;
                p2[0] = p1[0] - tr;
                p2[1] = p1[1] - ti;
                p1[0] += tr;
                p1[1] += ti;
            }
            const float nextUr = ur * wr - ui * wi;
            ui = ur * wi + ui * wr;
            ur = nextUr;
        }
    }
}

#include "platform/audio/dsp/cSpectralFingerprintMaker.h"

#include <algorithm>
#include <cmath>

cSpectralFingerprintMaker::cSpectralFingerprintMaker() : fBuffer(new float[3 * kFrame]()), fFFT(kFrame)
{
    fWritePos = fBuffer.get();
    fFrameEnd = fBuffer.get() + kFrame;
    fSpectrum = fFrameEnd;
    fWindow = fBuffer.get() + 2 * kFrame;
    // A 1025-point Hann window without its zero end, in float as the prints were always made.
    const float step = 0.0061299372f; // 2 pi / 1025
    for (int n = 0; n < kFrame / 2; ++n) {
        const float w = 0.5f * (1.0f - std::cos(step * static_cast<float>(n + 1)));
        fWindow[n] = w;
        fWindow[kFrame - 1 - n] = w;
    }
}

void cSpectralFingerprintMaker::Prepare(float sampleRate, int channels)
{
    const bool mono = channels == 1;
    if (sampleRate < 36000.0f) {
        fDecimation = 1;
        fAddSamples =
            mono ? &cSpectralFingerprintMaker::AddMonoSamples1x : &cSpectralFingerprintMaker::AddStereoSamples1x;
    } else if (sampleRate < 72000.0f) {
        fDecimation = 2;
        fAddSamples =
            mono ? &cSpectralFingerprintMaker::AddMonoSamples2x : &cSpectralFingerprintMaker::AddStereoSamples2x;
    } else if (sampleRate < 144000.0f) {
        fDecimation = 4;
        fAddSamples =
            mono ? &cSpectralFingerprintMaker::AddMonoSamples4x : &cSpectralFingerprintMaker::AddStereoSamples4x;
    } else {
        fDecimation = 8;
        fAddSamples =
            mono ? &cSpectralFingerprintMaker::AddMonoSamples8x : &cSpectralFingerprintMaker::AddStereoSamples8x;
    }
    for (int s = 0; (2 << s) <= fDecimation; ++s)
        fStages[s].clear();
}

template <int Factor> void cSpectralFingerprintMaker::decimate(const float* in, int count)
{
    cHalfBandStage& first = fStages[0];
    const int groups = count / Factor;
    for (int g = 0; g < groups; ++g, in += Factor) {
        if constexpr (Factor == 2) {
            *fWritePos++ = first.process(in[0], in[1]);
        } else if constexpr (Factor == 4) {
            const float a = first.process(in[0], in[1]);
            const float b = first.process(in[2], in[3]);
            *fWritePos++ = fStages[1].process(a, b);
        } else {
            const float a = first.process(in[0], in[1]);
            const float b = first.process(in[2], in[3]);
            const float c = first.process(in[4], in[5]);
            const float d = first.process(in[6], in[7]);
            const float e = fStages[1].process(a, b);
            const float f = fStages[1].process(c, d);
            *fWritePos++ = fStages[2].process(e, f);
        }
    }
}

const float* cSpectralFingerprintMaker::sumStereo(const float* left, const float* right, int count)
{
    for (int i = 0; i < count; ++i)
        fSpectrum[i] = left[i] + right[i];
    return fSpectrum;
}

void cSpectralFingerprintMaker::AddMonoSamples1x(const float* left, const float*, int count)
{
    fWritePos = std::copy_n(left, count, fWritePos);
}

void cSpectralFingerprintMaker::AddMonoSamples2x(const float* left, const float*, int count)
{
    decimate<2>(left, count);
}

void cSpectralFingerprintMaker::AddMonoSamples4x(const float* left, const float*, int count)
{
    decimate<4>(left, count);
}

void cSpectralFingerprintMaker::AddMonoSamples8x(const float* left, const float*, int count)
{
    decimate<8>(left, count);
}

void cSpectralFingerprintMaker::AddStereoSamples1x(const float* left, const float* right, int count)
{
    for (int i = 0; i < count; ++i)
        fWritePos[i] = left[i] + right[i];
    fWritePos += count;
}

void cSpectralFingerprintMaker::AddStereoSamples2x(const float* left, const float* right, int count)
{
    decimate<2>(sumStereo(left, right, count), count);
}

void cSpectralFingerprintMaker::AddStereoSamples4x(const float* left, const float* right, int count)
{
    decimate<4>(sumStereo(left, right, count), count);
}

void cSpectralFingerprintMaker::AddStereoSamples8x(const float* left, const float* right, int count)
{
    decimate<8>(sumStereo(left, right, count), count);
}

void cSpectralFingerprintMaker::StartPrint(int32_t position)
{
    fWritePos = fBuffer.get();
    fPrintPosition = position;
}

void cSpectralFingerprintMaker::FinishPrint(cSpectralFingerprint& print)
{
    float* frame = fBuffer.get();
    for (int i = 0; i < kFrame; ++i)
        frame[i] *= fWindow[i];
    fFFT.do_fft(fSpectrum, frame);
    for (int i = 0; i < kFrame; ++i)
        fSpectrum[i] *= fSpectrum[i];
    const float* re2 = fSpectrum;
    const float* im2 = fSpectrum + kFrame / 2;
    float total = 0.0f;
    for (int band = 0; band < 9; ++band) {
        float power = 0.0f;
        for (int k = 1 << band; k < 2 << band; ++k)
            power += re2[k] + im2[k];
        print.fBands[band] = std::sqrt(power);
        total += power;
    }
    print.fValid = total > 0.0f;
    if (print.fValid) {
        const float scale = 1.0f / std::sqrt(total);
        for (float& band : print.fBands)
            band *= scale;
    }
    print.fEnergy = std::sqrt(total) / 512.0f;
    print.fPosition = fPrintPosition;
}

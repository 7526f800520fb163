#pragma once

// Turns one frame of audio into a spectral fingerprint: band magnitudes of a Hann-windowed 1024-point spectrum,
// nine octave bands (cSpectralFingerprint) or bands of chosen widths (cSpectralFingerprintVariableLength). Input
// above 36 kHz is first halved (up to three times) by half-band decimators, so every print analyses 1024 samples at
// 18 to 36 kHz. Per print: StartPrint, exactly 1024 x fDecimation input frames through AddSamples (callers pad with
// silence; each call's count a multiple of fDecimation, a remainder is dropped; a stereo call above factor 1 at most
// 1024 frames), then FinishPrint. Frames past the room left in the print, or past 1024 in such a stereo call, are
// dropped: counts that come from file data never write beyond the frame. Prepare comes before the first add. A
// plain object without locks: each user owns its maker and uses it on one thread; nothing allocates after
// construction.

#include "platform/audio/dsp/cSpectralFingerprint.h"
#include "platform/audio/dsp/cSpectralFingerprintVariableLength.h"
#include "platform/kits/FFTReal/FFTReal.h"

#include <cstdint>
#include <memory>

class cSpectralFingerprintMaker
{
public:
    using tAddSamples = void (cSpectralFingerprintMaker::*)(const float* left, const float* right, int count);

    cSpectralFingerprintMaker();
    cSpectralFingerprintMaker(const cSpectralFingerprintMaker&) = delete;
    cSpectralFingerprintMaker& operator=(const cSpectralFingerprintMaker&) = delete;

    // Factor 1 below 36000 Hz, 2 below 72000, 4 below 144000, else 8; one channel takes the mono form, any other
    // count the stereo one (left + right, summed). Clears the decimators the factor uses.
    void Prepare(float sampleRate, int channels);

    // The add operation Prepare chose.
    void AddSamples(const float* left, const float* right, int count) { (this->*fAddSamples)(left, right, count); }
    void AddMonoSamples1x(const float* left, const float* right, int count);
    void AddMonoSamples2x(const float* left, const float* right, int count);
    void AddMonoSamples4x(const float* left, const float* right, int count);
    void AddMonoSamples8x(const float* left, const float* right, int count);
    void AddStereoSamples1x(const float* left, const float* right, int count);
    void AddStereoSamples2x(const float* left, const float* right, int count);
    void AddStereoSamples4x(const float* left, const float* right, int count);
    void AddStereoSamples8x(const float* left, const float* right, int count);

    // Restarts the frame and keeps the tag for the print; the decimators go on from the previous input.
    void StartPrint(int32_t position);
    // Window, forward transform and octave-band powers of bins 1 .. 511 (band l: bins 2^l .. 2^(l+1) - 1), bands
    // normalised to unit length when there was energy. Overwrites the frame.
    void FinishPrint(cSpectralFingerprint& print);
    // Window and forward transform, the autocorrelation measure, then bands of consecutive bins from bin 1: band i
    // takes min(max(1, whole part of its width), bins left) bins (the last band all bins left) and has the value
    // sqrt(width x mean power of its bins). A band that finds no bins gives 0 / 0 and an invalid print. Values are
    // normalised, and fEnergy written, only when the print is valid and normalise is set. Overwrites the frame.
    void FinishPrint(cSpectralFingerprintVariableLength& print, bool normalise);
    // The mean magnitude of the cyclic autocorrelation of a packed 1024-point spectrum: the power spectrum (the DC
    // and Nyquist real parts together at bin 0) read back by the unscaled inverse transform. Works in the frame
    // area and leaves the spectrum as it was.
    float CyclicAutoCorr(const float* spectrum);

    // One half-band decimation step: the 11-tap linear-phase lowpass (c3, 0, c2, 0, c1, c0, c1, 0, c2, 0, c3), one
    // output per input pair (first, second), in the transposed form whose five state values carry the taps.
    struct cHalfBandStage
    {
        float fS0 = 0.0f, fS1 = 0.0f, fS2 = 0.0f, fS3 = 0.0f, fS4 = 0.0f;
        float fC0 = 0.5f, fC1 = 0.30057803f, fC2 = -0.06358381f, fC3 = 0.01300578f;

        float process(float first, float second)
        {
            const float out = fS4 + fC3 * first;
            fS4 = fS3 + fC2 * first;
            fS3 = fS2 + fC1 * first;
            fS2 = fS1 + fC1 * first + fC0 * second;
            fS1 = fS0 + fC2 * first;
            fS0 = fC3 * first;
            return out;
        }
        void clear() { fS0 = fS1 = fS2 = fS3 = fS4 = 0.0f; }
    };

private:
    static constexpr int kFrame = 1024;

    // The frames of a call that fit: its count within the room left in the print (and within the stereo sum area),
    // less the remainder modulo the factor; 0 for a negative count.
    int framesThatFit(int count, bool stereo) const;
    template <int Factor> void decimate(const float* in, int count);
    // Windows the frame and transforms it into the spectrum area.
    void transformFrame();
    // The stereo sum of count frames, formed in the spectrum area.
    const float* sumStereo(const float* left, const float* right, int count);

    float* fWritePos = nullptr;
    std::unique_ptr<float[]> fBuffer; // frame, spectrum (and stereo scratch), window: 1024 floats each
    float* fFrameEnd = nullptr;
    float* fSpectrum = nullptr;
    float* fWindow = nullptr;
    int32_t fPrintPosition = 0;
    ffft::FFTReal<float> fFFT;
    tAddSamples fAddSamples = nullptr;
    cHalfBandStage fStages[3];

public:
    // Input frames per print are 1024 x fDecimation; callers read it to size their input.
    int32_t fDecimation = 1;
};

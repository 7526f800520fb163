#pragma once
// The loop slicer: cuts a mono or stereo buffer into slices at its transients, each slice starting on a nearby
// zero crossing and described by its peak, transient strength, spectral fingerprint, centroid, energy and
// loudness, and reduces the buffer to a peak and a transient envelope for drawing. The GUI window owns one; the
// results stay until the next run. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One slice, published byte for byte as a model value: the layout is fixed. The padding is spelt out so that equal
// slices publish equal bytes.
struct SpliceSlice
{
    int32_t samplePos = 0;
    int32_t padding0 = 0;
    double samplePosFrac = 0.0;
    float spectralCentroid = 0.0f;
    float fpEnergy = 0.0f;
    float transVal = 0.0f;
    float peakVal = 0.0f;
    float LUFS = 0.0f;
    int32_t padding1 = 0;
};
static_assert(sizeof(SpliceSlice) == 40);
static_assert(offsetof(SpliceSlice, samplePos) == 0);
static_assert(offsetof(SpliceSlice, samplePosFrac) == 8);
static_assert(offsetof(SpliceSlice, spectralCentroid) == 16);
static_assert(offsetof(SpliceSlice, fpEnergy) == 20);
static_assert(offsetof(SpliceSlice, transVal) == 24);
static_assert(offsetof(SpliceSlice, peakVal) == 28);
static_assert(offsetof(SpliceSlice, LUFS) == 32);

class cWaveSplicer
{
public:
    static constexpr int kMaxEnvelopePoints = 1048576;

    cWaveSplicer();

    // channels must hold two pointers; with channelCount 1 the second is not read as samples. Replaces every result.
    // Non-finite samples count as 0. Throws std::runtime_error for fewer than 2 bands or an envelope length outside
    // 1 .. kMaxEnvelopePoints, before any result changes.
    void processAudio(const float* const* channels, int channelCount, int sampleRate, int frameCount,
                      int envelopePoints, float cutoff, float sensitivity, float minSpacing, float loudnessWindow,
                      int bands);

    // Frames from the slice start until the peak envelope falls to half its peak; 0 outside the slices.
    float getTransientHalfAmpPos(int slice) const;
    // ln(half-amplitude position in seconds + 1e-6).
    float getTransientLengthMeasure(int slice) const;

    std::vector<SpliceSlice> slices;
    int frameCount = 0;
    int sampleRate = 0;
    std::vector<float> peakEnvelope;
    std::vector<float> transientEnvelope;
    std::vector<std::vector<float>> fingerprints; // parallel to slices
    int envelopePoints = 0;

    // Envelope followers: coefficient, 1 - coefficient, state.
    float fastCoeff = 0.0f, fastCoeffInv = 1.0f, fastState = 0.0f;
    float slowCoeff = 0.0f, slowCoeffInv = 1.0f, slowState = 0.0f;

    // State-variable high-pass, per channel.
    struct cFilterState
    {
        float low = 0.0f, band = 0.0f, high = 0.0f, input = 0.0f;
    };
    cFilterState filterStates[2];

    double cachedCutoff = -1.0;
    double maxCutoff = 0.45;
    double maxDamping = 1.0;
    float F = 0.0f;
    float twoMinusF = 2.0f;
    float q = 0.0f;
    double minCutoffHz = 200.0;
    double maxCutoffHz = 1200.0;
    std::unique_ptr<float[]> scratch; // 128 floats, 64 used: the block's high-pass levels

    double thresholdLow = 0.8;
    double thresholdHigh = 1.0;
    double fastRate = 1250.0;
    double slowRate = 30.0;
};

// The Lua table constructor text of the slices of the splicer's last run, one entry per slice with its values,
// half-amplitude position, transient length and fingerprint; "{}" without slices. Numbers in the "C" locale.
std::string spliceSlicesText(const cWaveSplicer& splicer);

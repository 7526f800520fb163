#pragma once
// The level data of one waveform picture: peak histories and curves read from model values that the audio engine
// keeps writing, or the bar overview of a whole sample. A value object: the window keeps them by key, draws them
// and moves them through archives. Model values come from scripts and the engine, so every read is bounded: a
// short descriptor, an id outside the store or a position out of range reads as 0 or wraps, never astray.

#include "dravel/WaveformDrawing/WaveformStyle.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Model {
class iStore;
}
namespace QIM {
class cAudioSample;
}

namespace WaveformDrawing {

// The most points (columns) a waveform has; more is no picture but a script's or a file's mistake.
inline constexpr int32_t kMaxPoints = 1 << 20;

class cWaveformData
{
public:
    // What to read from the model store.
    struct cDataSpec
    {
        int32_t fCount = 0;                  // points
        int32_t fArrayIds[3] = {-1, -1, -1}; // array descriptors; the third -1 when there are no markers
        int32_t fGainId = -1;                // a float gain, -1 none
        int32_t fPhaseId = -1;               // the float phase of the newest value, -1 none
        bool fUseDecibels = false;
        float fDecibelFloor = -60.0f;
        float fCurve = 0.5f; // bias of the response curve; 0.5 is linear
        eWaveformStyle fStyle = eWaveformStyle_mix;
    };

    cWaveformData() = default;
    // An array descriptor is a model value of 32-bit ids: element 1 names the float point count (style 10),
    // element 2 the float newest position (first descriptor only), elements 3 ... the values. A point count
    // below 0 or above kMaxPoints throws std::runtime_error. A null store reads as all zeros.
    cWaveformData(const std::shared_ptr<Model::iStore>& store, const cDataSpec& spec);
    // The peaks of the whole sample in count bars; style 10 only (others throw std::runtime_error), count as
    // above.
    cWaveformData(const QIM::cAudioSample& sample, eWaveformStyle style, int count);

    // The archive's fields (the archive module defines this for its two archives).
    template <typename tArchive> void serialize(tArchive& archive, unsigned int version);

    std::vector<float> fPeaks;   // one value per point
    std::vector<float> fPeaks2;  // as long as fPeaks; empty for sample data
    std::vector<float> fMarkers; // integer part the marker kind, fraction its level 0 .. 0.9999; empty for none
    int32_t fPosition = 0;       // index of the newest value: drawing walks backwards from it
    float fPhase = 0.5f;         // sub-column phase of the newest value (style 10); -1 for sample data
};

// Throws std::runtime_error for a point count below 0 or above kMaxPoints.
void checkPointCount(int count);

// Schlick's bias: c t / ((2c - 1) t + 1 - c); c = 0.5 is the identity.
float schlickBias(float c, float t);

} // namespace WaveformDrawing

/*
 * Builds the level arrays of a waveform, either from model values or from a whole audio sample.
 * The model path reads descriptors through cStoreReader, follows their ids to floats, applies the
 * gain and wraps the position; only then does it map levels through decibels and the bias curve.
 * The sample path collects absolute peaks into bars and applies neither gain nor mapping.
 */
#include "dravel/WaveformDrawing/cWaveformData.h"

#include "platform/audio/api/cAudioSample.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelStore.h"
#include "raster/VectorShapes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace WaveformDrawing {

namespace {

int truncated(float v, int lo, int hi)
{
    return sdTruncLimited(v, lo, hi).value_or(0);
}

// Reads of one store that never leave it: an id it does not hold reads as 0 or as an empty list.
class cStoreReader
{
public:
    explicit cStoreReader(Model::iStore* store) : fStore(store) {}

    float value(int32_t id) const { return holds(id) ? fStore->getFloat(id) : 0.0f; }

    // The descriptor's ids: size query, copy of whole ids, until the size stays put between the two (the engine
    // may replace the value meanwhile; a few tries, then what the last copy gave).
    std::vector<int32_t> ids(int32_t id) const
    {
        std::vector<int32_t> out;
        if (!holds(id))
            return out;
        for (int attempt = 0; attempt < 4; ++attempt) {
            // Masking drops a partial id at the end: 14 bytes become 12, which is three ids.
            const int size = fStore->getDataSize(id) & ~3;
            if (size <= 0)
                return {};
            out.assign(size_t(size) / 4, 0);
            const int copied = fStore->copyData(id, out.data(), size);
            // A negative copy result leaves the list empty, and a short copy drops the zeros that
            // were not filled.
            out.resize(size_t(std::clamp(copied, 0, size)) / 4);
            if ((fStore->getDataSize(id) & ~3) == size)
                break;
        }
        return out;
    }

    // The float named by element k of a descriptor; a missing element reads as 0.
    float element(const std::vector<int32_t>& ids, size_t k) const { return k < ids.size() ? value(ids[k]) : 0.0f; }

private:
    bool holds(int32_t id) const { return fStore != nullptr && id >= 0 && id < fStore->getObjectCount(); }

    Model::iStore* fStore;
};

// A marker's kind with its level scaled by gain.
float scaledMarker(float v, float gain)
{
    float kind = std::trunc(v);
    float fraction = v - kind;
    if (v < 0) {
        kind = std::fabs(std::trunc(v));
        fraction = std::trunc(v) + 1 - v;
    }
    // The cap keeps a loud level from carrying into the kind: 2.5 with gain 4 gives 2.9999, not 4,
    // while gain 0.5 gives 2.25.
    return kind + std::min(0.9999f, std::max(0.0f, fraction * gain));
}

} // namespace

void checkPointCount(int count)
{
    if (count < 0 || count > kMaxPoints)
        QIM_THROW(std::runtime_error("cWaveformData: point count " + std::to_string(count) + " outside 0 .. " +
                                     std::to_string(kMaxPoints)));
}

// The ends 0 and 1 stay put and t = 0.5 maps to c: with c = 0.75 it is 0.375 / 0.5 = 0.75.
float schlickBias(float c, float t)
{
    return c * t / ((2 * c - 1) * t + 1 - c);
}

cWaveformData::cWaveformData(const std::shared_ptr<Model::iStore>& store, const cDataSpec& spec)
{
    // Checked before the cast to size_t, where a negative count would become a huge allocation.
    checkPointCount(spec.fCount);
    const cStoreReader reader(store.get());
    const eWaveformStyle style = spec.fStyle;
    const bool hasMarkers = spec.fArrayIds[2] != -1;
    size_t count = size_t(spec.fCount);
    fPeaks.assign(count, 0.0f);
    fPeaks2.assign(count, 0.0f);
    if (hasMarkers)
        fMarkers.assign(count, 0.0f);
    if (spec.fPhaseId != -1)
        fPhase = reader.value(spec.fPhaseId);
    const bool withGain = spec.fGainId != -1;
    // An id that is given but not in the store reads as gain 0, which zeroes the scaled values; -1
    // leaves them unscaled.
    const float gain = withGain ? reader.value(spec.fGainId) : 0.0f;

    std::vector<float>* arrays[3] = {&fPeaks, &fPeaks2, &fMarkers};
    for (int j = 0; j < (hasMarkers ? 3 : 2); ++j) {
        // Skipped arrays keep the zeros assigned above; the overview uses the first descriptor
        // alone.
        if ((j == 1 && style == eWaveformStyle_left) || (j > 0 && style == eWaveformStyle_overview))
            continue;
        const std::vector<int32_t> ids = reader.ids(spec.fArrayIds[j]);
        // Elements 0 .. 2 are not values; the test keeps the unsigned subtraction from wrapping on
        // a short descriptor.
        const size_t named = ids.size() > 3 ? ids.size() - 3 : 0;
        if (style == eWaveformStyle_overview) {
            // The count the descriptor gives, within the values it names.
            count = size_t(std::clamp(truncated(reader.element(ids, 1), 0, kMaxPoints), 0, int(named)));
            fPeaks.assign(count, 0.0f);
            fPeaks2.clear();
            fMarkers.clear();
        }
        if (j == 0)
            fPosition = truncated(reader.element(ids, 2), -kMaxPoints, kMaxPoints);
        std::vector<float>& array = *arrays[j];
        for (size_t k = 0; k < count; ++k) {
            const float v = reader.element(ids, 3 + k);
            // The second array of the transient style is left unscaled here and is also skipped by
            // the level mapping below.
            if (!withGain || (j == 1 && style == eWaveformStyle_transient))
                array[k] = v;
            else if (j == 2)
                array[k] = scaledMarker(v, gain);
            else
                array[k] = v * gain;
        }
    }
    // The newest value lies within the arrays.
    fPosition = count > 0 ? int32_t(((int64_t(fPosition) % int64_t(count)) + int64_t(count)) % int64_t(count)) : 0;

    const bool mapped = spec.fUseDecibels || spec.fCurve != 0.5f;
    if (!mapped)
        return;
    const float floor = spec.fDecibelFloor;
    const auto level = [&](float v) {
        if (!spec.fUseDecibels)
            return schlickBias(spec.fCurve, v);
        // 0 and negative values lie at the floor.
        const float db = v > 0 ? 20.0f * std::log10(v) : floor;
        // The floor maps to 0 and 0 dB to 1: with a floor of -60, v = 0.1 is -20 dB and gives 40 /
        // 60 = 0.667. Levels up to +10 dB go above 1.
        const float t = (std::min(10.0f, std::max(floor, db)) + std::fabs(floor)) / std::fabs(floor);
        return schlickBias(spec.fCurve, t);
    };
    for (float& v : fPeaks)
        v = level(v);
    if (style != eWaveformStyle_transient)
        for (float& v : fPeaks2)
            v = level(v);
    // Only the fraction is mapped, and it stays below 1 so that the kind survives: with decibels,
    // floor -60 and curve 0.5, 2.5 becomes about 2.8997.
    for (float& m : fMarkers) {
        const float kind = std::trunc(m);
        m = kind + std::clamp(level(m - kind), 0.0f, 0.9999f);
    }
}

cWaveformData::cWaveformData(const QIM::cAudioSample& sample, eWaveformStyle style, int count)
{
    checkPointCount(count);
    if (style != eWaveformStyle_overview)
        QIM_THROW(std::runtime_error(
            std::string("cWaveformData: cAudioSample constructor does not support the waveform style: ") +
            waveformStyleToString(style)));
    const std::vector<float> mono = sample.GetMonoData(0, -1);
    // A count of 0 is harmless here: the float division gives infinity or NaN, and the size test
    // in the loop keeps bars from being added.
    const float step = float(mono.size()) / float(count);
    fPeaks.reserve(size_t(count));
    float peak = 0.0f;
    float elapsed = 0.0f;
    for (const float x : mono) {
        elapsed += 1.0f;
        peak = std::max(peak, std::fabs(x));
        if (elapsed > step && fPeaks.size() < size_t(count)) {
            fPeaks.push_back(peak);
            peak = 0.0f;
            // Subtracting the step instead of resetting carries the remainder over, so fractional
            // steps do not drift: 10 samples in 4 bars give step 2.5, the first bar closes after
            // sample 3 and the second after sample 6.
            elapsed -= step;
        }
    }
    // Bars the loop did not close read 0, so the length is count even for an empty sample.
    fPeaks.resize(size_t(count), 0.0f);
    fPosition = 0;
    fPhase = -1.0f;
}

} // namespace WaveformDrawing

// The transport values blocks follow: from the host's reports, or from the engine's own running position while
// "OverrideHostTransport" is on. Positions are ticks, 1920 per quarter note; at T beats per minute the position
// moves T x 32 / sampleRate ticks per frame.

#include "dravel/DravelAudioEngine/cDravelAudioEngine.h"
#include "platform/common/LogUtils.h"
#include "platform/kits/Diluculum/LuaValue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

void cDravelAudioEngine::updateTransport(float tempo, int32_t numerator, int32_t denominator, bool isPlaying,
                                         double ppqPosition, bool resync)
{
    if (fStore->getFloat(fIdOverrideHostTransport) != 0.0f)
        return;
    fStore->setFloat(fIdHostTempo, tempo);
    fStore->setFloat(fIdHostIsPlaying, isPlaying ? 1.0f : 0.0f);

    if (numerator < 1)
        numerator = 4;
    if (denominator < 1)
        denominator = 4;
    const float ratio = static_cast<float>(numerator) / static_cast<float>(denominator);
    // Equal ratios (2/4 after 4/8) keep the text.
    if (fStore->getFloat(fIdHostTimeSignRatio) != ratio) {
        char text[32];
        std::snprintf(text, sizeof text, "%d/%d", static_cast<int>(numerator), static_cast<int>(denominator));
        fStore->setData(fIdHostTimeSign, text, -1);
        fStore->setFloat(fIdHostTimeSignRatio, ratio);
    }

    const float position = static_cast<float>(1920.0 * ppqPosition);
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "new ppqPosition: %f", static_cast<double>(position));
    fStore->setFloat(fIdHostPosition, position);

    if (resync) {
        // An equal write would notify nobody: first write a different value, so that every resync notifies.
        // Past 2^24 ticks position + 1 rounds back to position; the next float up differs then.
        if (fStore->getFloat(fIdHostResyncPosition) == position) {
            const float other = position + 1.0f;
            fStore->setFloat(fIdHostResyncPosition,
                             other != position ? other : std::nextafter(position, -std::numeric_limits<float>::max()));
        }
        fStore->setFloat(fIdHostResyncPosition, position);
        fStore->setFloat(fIdHostResyncBeatPosition, static_cast<float>(ppqPosition));
        // The frame at which the next host frame enters the graph.
        fStore->setFloat(fIdHostResyncTimeStamp, static_cast<float>(fBatchTimeStamp) + static_cast<float>(fFillCount));
        if (fStore->getFloat(fIdHostMarkFirstBeat) != 0.0f) {
            fStore->setFloat(fIdHostFirstBeatOffset, position);
            fStore->setFloat(fIdHostMarkFirstBeat, 0.0f);
        }
    }

    const double beat = std::floor(ppqPosition);
    fStore->setFloat(fIdHostPositionBeat, static_cast<float>(beat));
    fStore->setFloat(fIdHostPositionFrac, static_cast<float>(ppqPosition - beat));
}

void cDravelAudioEngine::stopTransport()
{
    fStore->setFloat(fIdHostIsPlaying, 0.0f);
}

bool cDravelAudioEngine::stepTransport(int32_t frames)
{
    bool playing = fStore->getFloat(fIdHostIsPlaying) != 0.0f;
    const float override = fStore->getFloat(fIdOverrideHostTransport);
    // NaN counts as equal to itself, so that it does not restart the transport on every call.
    const bool same =
        override == fLastOverrideHostTransport || (std::isnan(override) && std::isnan(fLastOverrideHostTransport));
    if (!same) {
        if (override != 0.0f) {
            fTransportFraction = fStore->getFloat(fIdHostPosition);
            fTransportWhole = 0;
            fStore->setFloat(fIdHostIsPlaying, 1.0f);
            playing = true;
        } else {
            fStore->setFloat(fIdForceResync, 1.0f);
        }
        fLastOverrideHostTransport = override;
    }

    const double tempo = fStore->getFloat(fIdHostTempo);
    // Before the first prepare the rate is 0: no position moves.
    const double ticksPerFrame = fSampleRate > 0.0f ? (1.0 / fSampleRate) * tempo * 32.0 : 0.0;
    if (override != 0.0f && playing) {
        // Whole ticks and the fraction apart, in double precision: no float rounding builds up over a long run.
        const double x = ticksPerFrame * frames + fTransportFraction;
        if (std::isfinite(x)) {
            const double whole = std::floor(x);
            fTransportWhole = static_cast<int32_t>(
                std::clamp<int64_t>(int64_t{fTransportWhole} + Diluculum::truncateToInteger(whole),
                                    std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
            fTransportFraction = x - whole;
            fStore->setFloat(fIdHostPosition, static_cast<float>(fTransportWhole + fTransportFraction));
        }
    }

    if (fStore->getFloat(fIdForceResync) != 0.0f) {
        fStore->setFloat(fIdHostResyncPosition, fStore->getFloat(fIdHostPosition));
        fStore->setFloat(fIdForceResync, 0.0f);
    }

    fTicksPerFrame = playing ? ticksPerFrame : 0.0;
    return playing;
}

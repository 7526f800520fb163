#include "platform/audio/KDSampler/cAEEnvelope.h"

#include <cstddef>

namespace Block {

cAEEnvelope::cAEEnvelope(int points)
    : fLevels(static_cast<std::size_t>(points)), fRates(static_cast<std::size_t>(points - 1)),
      fCurves(static_cast<std::size_t>(points - 1))
{}

void cAEEnvelope::LeaveLoop(cCurvedEnvelopeState& state, int segment)
{
    if (!state.fLoop || state.fSegment < 0)
        return;
    state.fSegment = segment;
    state.fSegmentStartLevel = state.fLastLevel;
    state.fPhase = 0.0f;
    state.fCurveState = 1.0;
    state.fLoop = false;
}

} // namespace Block

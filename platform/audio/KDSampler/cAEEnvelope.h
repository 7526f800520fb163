#pragma once
// One envelope of a drum voice (pitch 3 points, EQ 2, amplitude and filter 5): its levels, one rate and one curve
// per segment, and its loop points, stepped by the curved-envelope stepper shared with the basic sampler. The point
// arrays are allocated once at their exact sizes; the running state is the voice's. Rendering thread only.

#include "platform/audio/dsp/CurvedEnvelope.h"

#include <vector>

namespace Block {

class cAEEnvelope
{
public:
    static constexpr int kPitchPoints = 3;
    static constexpr int kEQPoints = 2;
    static constexpr int kAmpPoints = 5;
    static constexpr int kFilterPoints = 5;

    // points >= 2: levels of points, rates and curves of points - 1 segments, all 0; no loop.
    explicit cAEEnvelope(int points);

    int GetPointCount() const { return static_cast<int>(fLevels.size()); }
    void Start(cCurvedEnvelopeState& state, bool loop) const { state.start(fLevels[0], loop); }
    float Step(float rateScale, cCurvedEnvelopeState& state) const
    {
        float level, phase;
        int segment;
        return StepCurvedEnvelope(rateScale, state, GetPointCount(), fLoopStart, fLoopEnd, fLevels.data(),
                                  fRates.data(), fCurves.data(), level, phase, segment);
    }

    // As Step, with a voice's own attack rate in place of the first segment's.
    float StepWithAttack(float attackRate, float rateScale, cCurvedEnvelopeState& state) const;

    // The note-off exit of a looping envelope: it goes on from its current level at segment, from that segment's
    // start, with the loop off. An envelope that is not looping is left as it is.
    static void LeaveLoop(cCurvedEnvelopeState& state, int segment);

    std::vector<float> fLevels;
    std::vector<float> fRates;
    std::vector<float> fCurves;
    // Loop start equal to loop end while looping: a sustain point.
    int fLoopStart = 0;
    int fLoopEnd = 0;
};

} // namespace Block

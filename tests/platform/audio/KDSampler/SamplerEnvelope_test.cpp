// The drum voices' envelopes through the shared curved-envelope stepper: point arrays at their exact sizes (so that
// AddressSanitizer sees a read past a segment's rate or curve), holding at the last point and at a sustain point,
// and the note-off exit from a loop.

#include "platform/audio/KDSampler/cAEEnvelope.h"

#include <cmath>

#include <gtest/gtest.h>

using Block::cAEEnvelope;

namespace {

// Levels rising 0.1 per point from 0.1, rate 0.25 and a straight line per segment: four steps a segment.
cAEEnvelope rampEnvelope(int points)
{
    cAEEnvelope envelope(points);
    for (int p = 0; p < points; ++p)
        envelope.fLevels[size_t(p)] = 0.1f * float(p + 1);
    for (int s = 0; s < points - 1; ++s) {
        envelope.fRates[size_t(s)] = 0.25f;
        envelope.fCurves[size_t(s)] = 0.5f;
    }
    return envelope;
}

TEST(SamplerEnvelopeTest, EachKindStepsIntoItsLastPointAndHolds)
{
    for (const int points :
         {cAEEnvelope::kPitchPoints, cAEEnvelope::kEQPoints, cAEEnvelope::kAmpPoints, cAEEnvelope::kFilterPoints}) {
        const cAEEnvelope envelope = rampEnvelope(points);
        EXPECT_EQ(envelope.fRates.size(), size_t(points - 1));
        EXPECT_EQ(envelope.fCurves.size(), size_t(points - 1));
        cCurvedEnvelopeState state;
        envelope.Start(state, false);
        float level = 0.0f;
        for (int step = 0; step < 4 * (points - 1); ++step)
            level = envelope.Step(1.0f, state);
        EXPECT_FLOAT_EQ(level, envelope.fLevels.back()) << points;
        for (int step = 0; step < 20; ++step)
            EXPECT_EQ(envelope.Step(1.0f, state), envelope.fLevels.back()) << points;
        // A rate scale that crosses every segment in one step lands on the last point too.
        envelope.Start(state, false);
        EXPECT_EQ(envelope.Step(100.0f, state), envelope.fLevels.back()) << points;
    }
}

TEST(SamplerEnvelopeTest, SustainPointHoldsUntilTheLoopFlagClears)
{
    cAEEnvelope envelope = rampEnvelope(cAEEnvelope::kAmpPoints);
    envelope.fLoopStart = envelope.fLoopEnd = 2;
    cCurvedEnvelopeState state;
    envelope.Start(state, true);
    for (int step = 0; step < 200; ++step)
        envelope.Step(1.0f, state);
    EXPECT_FLOAT_EQ(envelope.Step(1.0f, state), envelope.fLevels[2]);
    state.fLoop = false;
    float level = 0.0f;
    for (int step = 0; step < 8; ++step)
        level = envelope.Step(1.0f, state);
    EXPECT_FLOAT_EQ(level, envelope.fLevels[4]);
}

TEST(SamplerEnvelopeTest, NoteOffLeavesTheLoopFromTheCurrentLevel)
{
    cAEEnvelope envelope = rampEnvelope(cAEEnvelope::kAmpPoints);
    // Looping over points 1 to 3 on a falling segment back, so that the level is between points mid-loop.
    envelope.fLevels = {0.0f, 1.0f, 0.6f, 0.9f, 0.0f};
    envelope.fLoopStart = 1;
    envelope.fLoopEnd = 3;
    cCurvedEnvelopeState state;
    envelope.Start(state, true);
    float level = 0.0f;
    for (int step = 0; step < 4 * 7 + 2; ++step)
        level = envelope.Step(1.0f, state);
    ASSERT_TRUE(state.fLoop);
    ASSERT_GT(state.fPhase, 0.0f);
    ASSERT_GT(std::fabs(level - envelope.fLevels[3]), 0.05f);

    cAEEnvelope::LeaveLoop(state, 3);
    EXPECT_FALSE(state.fLoop);
    const float next = envelope.Step(1.0f, state);
    // One step of the segment from the held level towards point 4, no jump to a point's level.
    EXPECT_NEAR(next, level + (0.0f - level) * 0.25f, 1e-6f);
    float last = next;
    for (int step = 0; step < 3; ++step)
        last = envelope.Step(1.0f, state);
    EXPECT_FLOAT_EQ(last, 0.0f);

    // An envelope that is not looping keeps its course.
    cCurvedEnvelopeState plain;
    envelope.Start(plain, false);
    envelope.Step(1.0f, plain);
    const cCurvedEnvelopeState before = plain;
    cAEEnvelope::LeaveLoop(plain, 3);
    EXPECT_EQ(plain.fSegment, before.fSegment);
    EXPECT_EQ(plain.fPhase, before.fPhase);
}

} // namespace

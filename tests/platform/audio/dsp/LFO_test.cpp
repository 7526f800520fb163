/*
 * Drives the oscillator through its phase, increment, shape and state fields and compares the
 * results with a fixture file, the library sine or hand-worked numbers. A shape is a function
 * pointer taking a phase and a wave state; sample() evaluates the chosen one at the current phase,
 * and step() moves the phase on by the increment. Random shapes also depend on the seed and on
 * earlier calls, so their tests rely on a fixed order of seeding, sampling and stepping.
 */
#include "platform/audio/dsp/LFO.h"

#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The keys must spell the names in the first field of the fixture rows. A new shape needs an entry
// here, a row in the fixture and a higher row count at the end of the test that reads it.
const std::map<std::string, cLFO::tShape> kShapes = {
    {"Sine", &cLFO::Sine},
    {"Cosine", &cLFO::Cosine},
    {"CosineInv", &cLFO::CosineInv},
    {"Square", &cLFO::Square},
    {"SquareInv", &cLFO::SquareInv},
    {"Triangle90", &cLFO::Triangle90},
    {"Triangle270", &cLFO::Triangle270},
    {"SawtoothUp", &cLFO::SawtoothUp},
    {"SawtoothDown", &cLFO::SawtoothDown},
    {"Steps3Down", &cLFO::Steps3Down},
    {"Steps3Up", &cLFO::Steps3Up},
    {"Steps4Down", &cLFO::Steps4Down},
    {"Steps4Up", &cLFO::Steps4Up},
    {"Steps6Down", &cLFO::Steps6Down},
    {"Steps6Up", &cLFO::Steps6Up},
    {"SampleNHold", &cLFO::SampleNHold},
    {"Random", &cLFO::Random},
};

// The fixture is numpy's float32 evaluation of the shape formulas (scripts/gen-dsp-fixtures.sh); Random's row is
// an oscillator seeded with 1.
TEST(cLFO, EveryShapeMatchesTheFixtureAtTheTablePhases)
{
    // Must follow the column order of the fixture. Random's value depends on how many were drawn
    // since the seed, so its row holds for this sequence of calls only.
    const float phases[] = {0.0f, 0.25f, 0.333f, 0.5f, 0.75f, 0.999f};
    std::ifstream in(DRAVEL_DSP_FIXTURES "/lfo_shapes.txt");
    ASSERT_TRUE(in) << DRAVEL_DSP_FIXTURES;
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        SCOPED_TRACE(name);
        // Fatal, because at() below would throw on a name that is missing from the map.
        ASSERT_EQ(kShapes.count(name), 1u);
        cLFO lfo;
        lfo.seed(1);
        lfo.shape = kShapes.at(name);
        for (float x : phases) {
            float want = 0;
            fields >> want;
            lfo.phase = x;
            EXPECT_EQ(lfo.sample(), want) << "phase " << x;
        }
        ++rows;
    }
    // Catches a file that opens but is cut short or holds only comments, which the loop alone
    // would accept.
    EXPECT_EQ(rows, 17);
}

TEST(cLFO, SineFollowsTheSineFunction)
{
    cLFO::wavestate state;
    for (int i = 0; i < 100000; ++i) {
        const float x = static_cast<float>(i) / 100000.0f;
        ASSERT_NEAR(cLFO::Sine(x, state), std::sin(2.0 * std::numbers::pi * x), 1e-3) << x;
    }
}

TEST(cLFO, SampleAndHoldKeepsAValueForACycleAndTakesANewOneAfterTheWrap)
{
    cLFO lfo;
    lfo.shape = &cLFO::SampleNHold;
    lfo.increment = 0.01f;
    std::vector<float> perCycle;
    float previous = lfo.sample();
    lfo.step();
    for (int i = 1; i < 1000; ++i) {
        // Has to be read before sample(), while lastPhase still belongs to the previous sample.
        // With an increment of 0.01 the phase falls back about every 100 steps, so the loop meets
        // wraps near i = 100, 200 and on to 900: the nine values required below.
        const bool wrapped = lfo.phase < lfo.state.lastPhase;
        const float v = lfo.sample();
        if (wrapped) {
            perCycle.push_back(v);
        } else {
            ASSERT_EQ(v, previous) << i;
        }
        previous = v;
        lfo.step();
    }
    ASSERT_GE(perCycle.size(), 9u);
    for (size_t i = 1; i < perCycle.size(); ++i) {
        EXPECT_NE(perCycle[i], perCycle[i - 1]);
        EXPECT_GE(perCycle[i], -1.0f);
        EXPECT_LE(perCycle[i], 1.0f);
    }
}

// Oscillators made one after another do not repeat each other's random values, and a seed repeats a sequence.
TEST(cLFO, RandomSequencesDifferPerOscillatorAndRepeatPerSeed)
{
    cLFO a, b;
    a.shape = b.shape = &cLFO::Random;
    EXPECT_NE(a.sample(), b.sample());
    // Both oscillators have already drawn a value, so equal sequences from here show that seeding
    // replaces the earlier generator state.
    a.seed(77);
    b.seed(77);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(a.sample(), b.sample());
    }
    a.seed(0); // 0 would stall the generator
    EXPECT_NE(a.sample(), a.sample());
}

// Scripts may set negative or absurd rates: the phase must stay in [0, 1) and the step must end.
TEST(cLFO, StepWrapsTheWayTheIncrementGoes)
{
    struct Case
    {
        float start, increment, want;
    };
    // Ordinary wraps keep the fraction: 0.25 + 2.5 = 2.75 gives 0.75, and 0.25 - 2.5 = -2.25 gives
    // 0.75 too. Floats near 1e30 are whole numbers, so no fraction is left and the phase is 0.
    const Case cases[] = {
        {0.95f, 0.1f, 0.05f},  {0.05f, -0.1f, 0.95f}, {0.0f, -1e-9f, 0.0f}, // rounds to 1: restarts at 0
        {0.5f, 1e30f, 0.0f},   {0.5f, -1e30f, 0.0f},  {0.25f, 2.5f, 0.75f},
        {0.25f, -2.5f, 0.75f}, {0.5f, NAN, 0.0f},     {0.5f, INFINITY, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " + " << c.increment);
        cLFO lfo;
        lfo.phase = c.start;
        lfo.increment = c.increment;
        lfo.step();
        EXPECT_NEAR(lfo.phase, c.want, 1e-6f);
        // The tolerance above would accept a phase a hair below 0, so the half-open range is
        // checked separately.
        EXPECT_GE(lfo.phase, 0.0f);
        EXPECT_LT(lfo.phase, 1.0f);
    }
}

TEST(cLFO, NegativeRateRunsTheShapesBackwardsInRange)
{
    cLFO lfo;
    lfo.setSampleRate(48000.0f);
    lfo.setRate(-3.0f);
    EXPECT_FLOAT_EQ(lfo.increment, -3.0f / 48000.0f);
    // Each step is -3 / 48000 = -0.0000625, so 48000 steps make three full cycles downwards, and
    // rounding errors add up over all of them.
    for (int i = 0; i < 48000; ++i) {
        lfo.step();
        ASSERT_GE(lfo.phase, 0.0f);
        ASSERT_LT(lfo.phase, 1.0f);
        ASSERT_LE(std::fabs(lfo.sample()), 1.0f);
    }
    // Three cycles backwards end where they began.
    EXPECT_NEAR(lfo.phase < 0.5f ? lfo.phase : lfo.phase - 1.0f, 0.0f, 1e-3f);
}

TEST(cLFO, ShapeNumbersPickTheTableShapes)
{
    struct Case
    {
        int number;
        bool inverted;
        int count;
        cLFO::tShape want;
    };
    // The count limits which numbers are valid: 4 is refused when there are 4 shapes but picks
    // Steps3Down when there are 8. SampleNHold has no inverted partner, so both flags give the
    // same function.
    const Case cases[] = {
        {0, false, 4, &cLFO::Triangle90},
        {0, true, 4, &cLFO::Triangle270},
        {1, false, 4, &cLFO::Cosine},
        {1, true, 4, &cLFO::CosineInv},
        {2, false, 4, &cLFO::Square},
        {2, true, 4, &cLFO::SquareInv},
        {3, false, 4, &cLFO::SawtoothDown},
        {3, true, 4, &cLFO::SawtoothUp},
        {4, false, 4, nullptr},
        {4, false, 8, &cLFO::Steps3Down},
        {4, true, 8, &cLFO::Steps3Up},
        {5, true, 8, &cLFO::Steps4Up},
        {6, false, 8, &cLFO::Steps6Down},
        {7, false, 8, &cLFO::SampleNHold},
        {7, true, 8, &cLFO::SampleNHold},
        {8, false, 8, nullptr},
        {-1, false, 8, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cLFO::shapeForNumber(c.number, c.inverted, c.count), c.want)
            << c.number << (c.inverted ? " inverted" : "") << " of " << c.count;
    }
}

} // namespace

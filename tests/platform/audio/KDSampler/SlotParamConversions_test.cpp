// The slot parameters' names table and the conversions from script-written model values: the values the table
// anchors, hostile inputs that must stay finite, and the channel placement against a direct evaluation.
#include "platform/audio/KDSampler/KPSlotParamTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

using namespace Block;

// The enumerators index the table, so a row that moves against its enumerator silently changes
// which name and default a parameter gets. Anchors spread over the table, its last row included,
// expose such a shift.
TEST(KPSlotParamTable, NamesDefaultsAndIndicesAgree)
{
    std::set<std::string> seen;
    for (const cKDSamplerParamName& p : KDSamplerParamNames)
        EXPECT_TRUE(seen.insert(p.fName).second) << p.fName;
    // 127 distinct names match the indices 0 to 126, the last of which is pinned below as
    // kKP_EQ_Env_Curve.
    EXPECT_EQ(seen.size(), 127u);
    const struct
    {
        eZVKPSlotParam index;
        const char* name;
        float value;
    } anchors[] = {{kKP_KPSelection, "KPSelection", 0.0f},
                   {kKP_Level, "Level", 0.7579823f},
                   {kKP_PitchEnv_Curve, "PitchEnv_Curve", 0.0311228f},
                   {kKP_MuteTime, "MuteTime", 0.06f},
                   {kKP_RateShift, "RateShift", 0.5f},
                   {kKP_DisableReleaseFromKey, "DisableReleaseFromKey", 128.0f},
                   {kKP_UseAlts, "UseAlts", 1.0f},
                   {kKP_EQ_Band1_Freq, "EQ_Band1_Freq", 0.0f},
                   {kKP_EQ_Band12_Q, "EQ_Band12_Q", 0.7f},
                   {kKP_EQ_Env_Curve, "EQ_Env_Curve", 0.5f}};
    for (const auto& a : anchors) {
        EXPECT_STREQ(KDSamplerParamNames[a.index].fName, a.name);
        EXPECT_EQ(KDSamplerParamNames[a.index].fDefault, a.value) << a.name;
    }
    // Band 12's Q at 121 leaves 122 to 126 for the five EQ envelope parameters, so a row added or
    // dropped before them moves both numbers.
    EXPECT_EQ(kKP_EQ_Band12_Q, 121);
    EXPECT_EQ(kKP_EQ_Env_Curve, 126);
    // ChannelMixer is the one text parameter; a number flagged as a string, or the reverse, would
    // be registered with the wrong model type.
    for (int n = 0; n < kKPSlotParamCount; ++n)
        EXPECT_EQ(KDSamplerParamNames[n].fIsString, n == kKP_ChannelMixer) << n;
    EXPECT_STREQ(KDSamplerParamNames[kKP_ChannelMixer].fName, "ChannelMixer");
}

TEST(KPSlotParamTable, ConversionsAtTheirAnchorsAndLimits)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A tolerance of 0 asks for the exact float, used for cut-offs, clamps and values that pass
    // through. Level at 0.01 is about -128.6 dB, or 3.7e-7, so only a tolerance as small as 1e-12
    // tells it from the 0 given just below. T 0.5 is 0.35 * 0.25 / (0.65 - 0.3 * 0.25) = 0.0875 /
    // 0.575, about 0.152.
    const struct
    {
        const char* what;
        float got, expected, tolerance;
    } cases[] = {
        {"Level 0 dB", KPdB40(0.7579823f), 1.0f, 1e-5f},
        {"Level +10 dB", KPdB40(1.0f), 3.1622777f, 1e-5f},
        {"Level below 0.01", KPdB40(0.0099f), 0.0f, 0.0f},
        {"Level at 0.01", KPdB40(0.01f), float(std::pow(10.0, (0.4 - 29 - 100) / 20)), 1e-12f},
        {"dB18 0.5", KPdB18(0.5f), 1.0f, 1e-6f},
        {"dB18 1", KPdB18(1.0f), 3.1622777f, 1e-5f},
        {"dB18 below 0.005", KPdB18(0.0049f), 0.0f, 0.0f},
        {"dB18 negative", KPdB18(-3.0f), 0.0f, 0.0f},
        {"dB25 1", KPdB25(1.0f), 1.0f, 1e-6f},
        {"dB25 below 0.02", KPdB25(0.0199f), 0.0f, 0.0f},
        {"Hz 0", KPHz(0.0f), 20.0f, 1e-4f},
        {"Hz 1", KPHz(1.0f), 20000.0f, 1e-1f},
        {"curve 0", KPCurve(0.0f), 1e-5f, 0.0f},
        {"curve 1", KPCurve(1.0f), 0.99999f, 0.0f},
        {"curve 0.3", KPCurve(0.3f), 0.3f, 0.0f},
        {"T 0", KPEnvTime(0.0f), 0.0f, 0.0f},
        {"T 1", KPEnvTime(1.0f), 1.0f, 1e-6f},
        {"T 0.5", KPEnvTime(0.5f), float(0.0875 / 0.575), 1e-6f},
        // Past 1.472 the unclamped shape divides by zero and turns negative.
        {"T 1.472", KPEnvTime(1.472f), 1.0f, 1e-6f},
        {"T 5", KPEnvTime(5.0f), 1.0f, 1e-6f},
        {"T -2", KPEnvTime(-2.0f), 0.0f, 0.0f},
        {"NaN reads as the default", KPSlotValue(kKP_Level, nan), 0.7579823f, 0.0f},
        {"-inf reads as the default", KPSlotValue(kKP_MuteTime, -inf), 0.06f, 0.0f},
        {"finite values pass", KPSlotValue(kKP_MuteTime, 1e30f), 1e30f, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.got, c.expected, c.tolerance) << c.what;

    // Here only finiteness counts: an exponential or a quotient fed such a value without a clamp
    // would overflow or divide its way to infinity.
    for (float x : {1e30f, 1e6f, 100.0f, -1e30f})
        for (float v : {KPdB18(x), KPdB40(x), KPdB25(x), KPHz(x), KPCurve(x), KPEnvTime(x)})
            EXPECT_TRUE(std::isfinite(v)) << x;

    // The range 0 to 1 spans 24 semitones around 0.5. For 0.54 that is 0.04 * 24 = 0.96, and the
    // expected 1 shows rounding where truncation would give 0. Huge inputs end at the limits of
    // -12 and 12.
    const struct
    {
        float x;
        int semitones;
    } shifts[] = {{0.0f, -12}, {0.5f, 0}, {1.0f, 12}, {0.54f, 1}, {-1e30f, -12}, {1e30f, 12}};
    for (const auto& s : shifts)
        EXPECT_EQ(KPRateShiftSemitones(s.x), s.semitones) << s.x;
    // The two switches differ at exactly 0.5: KPUseAltsOn needs more than half, while KPOn already
    // counts half as on.
    EXPECT_FALSE(KPUseAltsOn(0.5f));
    EXPECT_TRUE(KPUseAltsOn(0.51f));
    EXPECT_TRUE(KPOn(0.5f));
    EXPECT_FALSE(KPOn(0.49f));
}

// A rate is the share of a segment covered in one step, the reciprocal of its step count. For x =
// 1 the time is 7 s, which at 44100 Hz and 8 frames a step makes 38587.5 steps and a rate of about
// 2.59e-5.
TEST(KPSlotParamTable, EnvelopeRatesFollowTheTimeShapeAndJumpWhenTooShort)
{
    for (float rate : {44100.0f, 48000.0f})
        for (int framesPerStep : {1, 2, 3, 8})
            for (float x : {0.25f, 0.5f, 1.0f}) {
                const double seconds = double(KPEnvTime(x)) * 7.0;
                EXPECT_NEAR(KPEnvRate(float(seconds), rate, framesPerStep), 1.0 / (seconds * rate / framesPerStep),
                            1e-9)
                    << rate << " " << framesPerStep << " " << x;
            }
    // Zero times (every default of Hold and Release) and non-rates jump instead of giving infinity or NaN.
    for (float seconds : {0.0f, 1e-9f, -1.0f})
        EXPECT_EQ(KPEnvRate(seconds, 44100.0f, 8), 100.0f) << seconds;
    EXPECT_EQ(KPEnvRate(1.0f, std::numeric_limits<float>::quiet_NaN(), 2), 100.0f);
}

// The reference computes the two sides separately with the placement curve, which gives 1 at the
// near edge, 0.75 in the centre and 0 at the far edge. Negative widths in the grid cover swapped
// sides.
TEST(KPSlotParamTable, ChannelMatrixMatchesADirectPlacementOverAGrid)
{
    // Each side placed on its own: left at pan - w', right at pan + w', the width narrowed so neither leaves -1..1.
    const auto place = [](double t, bool toRight) { return toRight ? (1 + t) * (3 - t) / 4 : (1 - t) * (3 + t) / 4; };
    for (int ip = -4; ip <= 4; ++ip)
        for (int iw = -4; iw <= 4; ++iw)
            for (double gain : {1.0, -0.5}) {
                const double pan = ip / 4.0, width = iw / 4.0;
                // At pan 0.5 and width -1 the room left is 0.5, so w becomes -0.5: the left side
                // lands at 1 and the right side at 0.
                double w = std::min(std::fabs(width), 1 - std::fabs(pan));
                if (width < 0)
                    w = -w;
                else if (width == 0)
                    w = 0;
                // Matrix order is output by input: left from left, left from right, right from
                // left, right from right.
                const std::array<double, 4> expected = {gain * place(pan - w, false), gain * place(pan + w, false),
                                                        gain * place(pan - w, true), gain * place(pan + w, true)};
                float m[4];
                KPChannelMatrix(float(gain), float(pan), float(width), m);
                for (int i = 0; i < 4; ++i)
                    EXPECT_NEAR(m[i], expected[size_t(i)], 1e-6) << pan << " " << width << " " << i;
            }
    // At pan 1 no width is left, so both inputs sit at the right edge and give {0, 0, 1, 1}.
    const struct
    {
        const char* what;
        float gain, pan, width;
        std::array<float, 4> matrix;
    } anchors[] = {{"defaults: identity", KPdB18(0.5f), 0.0f, 1.0f, {1, 0, 0, 1}},
                   {"pan 1 width 1: right only", 1.0f, 1.0f, 1.0f, {0, 0, 1, 1}},
                   {"inverted", -KPdB18(0.5f), 0.0f, 1.0f, {-1, 0, 0, -1}},
                   {"width 0: both centred", 1.0f, 0.0f, 0.0f, {0.75f, 0.75f, 0.75f, 0.75f}}};
    for (const auto& a : anchors) {
        float m[4];
        KPChannelMatrix(a.gain, a.pan, a.width, m);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(m[i], a.matrix[size_t(i)], 1e-6f) << a.what << " " << i;
    }
}

// Course and offset count in octaves and apply only with both switches on, while semitones always
// apply. In the third row direct is 2^(1 + 1) = 4, and the offset of -1 brings OH and Room back to
// 2.
TEST(KPSlotParamTable, PitchRatiosAndHiLoFollowTheirSwitches)
{
    const struct
    {
        bool sections, pitch;
        float semitones, course, offset, direct, ohRoom;
    } pitches[] = {{false, true, 12.0f, 1.0f, -1.0f, 2.0f, 2.0f},
                   {true, false, -12.0f, 1.0f, 1.0f, 0.5f, 0.5f},
                   {true, true, 12.0f, 1.0f, -1.0f, 4.0f, 2.0f},
                   {true, true, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f},
                   {true, true, 0.0f, -1.0f, 2.0f, 0.5f, 2.0f}};
    for (const auto& p : pitches) {
        const cKPPitchRatios r = KPPitchRatios(p.sections, p.pitch, p.semitones, p.course, p.offset);
        EXPECT_FLOAT_EQ(r.fDirect, p.direct) << p.sections << p.pitch << p.semitones;
        EXPECT_FLOAT_EQ(r.fOHRoom, p.ohRoom) << p.sections << p.pitch << p.semitones;
    }
    // An unlimited 2^(1e30 / 12) would be infinite, so the semitones must be bounded before the
    // power is taken.
    for (float semitones : {1e30f, -1e30f}) {
        const cKPPitchRatios r = KPPitchRatios(true, true, semitones, 1.0f, 1.0f);
        EXPECT_TRUE(std::isfinite(r.fDirect) && std::isfinite(r.fOHRoom)) << semitones;
    }

    const auto onePole = [](double hz, double rate) {
        return 1.0 - std::exp(-2.0 * M_PI * std::min(hz / rate, 0.49999));
    };
    // Off means a low-pass of 1 and a high-pass of 0, which leave the signal as it is. A high
    // corner below the low one is raised to it, so 3000 and 200 both use 3000. The last row passes
    // 0.49999 at rate 1 to name the cap itself.
    const struct
    {
        const char* what;
        bool on;
        float lo, hi, rate;
        double lowPass, highPass;
    } hilos[] = {{"off", false, 100.0f, 5000.0f, 48000.0f, 1.0, 0.0},
                 {"on", true, 100.0f, 5000.0f, 48000.0f, onePole(5000, 48000), onePole(100, 48000)},
                 {"hi below lo", true, 3000.0f, 200.0f, 44100.0f, onePole(3000, 44100), onePole(3000, 44100)},
                 {"rate 0 counts as 44100", true, 100.0f, 5000.0f, 0.0f, onePole(5000, 44100), onePole(100, 44100)},
                 {"corner above Nyquist", true, 20.0f, 30000.0f, 44100.0f, onePole(0.49999, 1), onePole(20, 44100)}};
    for (const auto& h : hilos) {
        const cKPHiLo c = KPHiLoCoefficients(h.on, h.lo, h.hi, h.rate);
        EXPECT_NEAR(c.fLowPass, h.lowPass, 1e-6) << h.what;
        EXPECT_NEAR(c.fHighPass, h.highPass, 1e-6) << h.what;
    }
}

#include "platform/audio/dsp/cSpectralFingerprintMaker.h"

#include "tests/support/alloc/AllocationHook.h"
#include "tests/support/dsp_ref/Noise.h"
#include "tests/support/dsp_ref/Spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr double kHalfBand[11] = {0.01300578, 0, -0.06358381, 0, 0.30057803, 0.5,
                                  0.30057803, 0, -0.06358381, 0, 0.01300578};

// The half-band lowpass written out as the 11-tap filter, in double: out[n] = sum h[k] in[2n - k], from silence.
std::vector<double> halfBandDirect(const std::vector<double>& in)
{
    std::vector<double> out(in.size() / 2);
    for (size_t n = 0; n < out.size(); ++n) {
        for (size_t k = 0; k < 11; ++k) {
            if (2 * n >= k)
                out[n] += kHalfBand[k] * in[2 * n - k];
        }
    }
    return out;
}

// The print of 1024 analysed samples computed from the definitions in double: window, DFT, octave-band powers of
// bins 1 .. 511.
cSpectralFingerprint referencePrint(const std::vector<double>& frame, int32_t position)
{
    std::vector<double> windowed(1024);
    for (size_t n = 0; n < 1024; ++n)
        windowed[n] = frame[n] * 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(n + 1) / 1025.0));
    const auto spectrum = DspRef::dft(windowed);
    cSpectralFingerprint print;
    double powers[9] = {};
    double total = 0.0;
    for (int band = 0; band < 9; ++band) {
        for (int k = 1 << band; k < 2 << band; ++k)
            powers[band] += std::norm(spectrum[static_cast<size_t>(k)]);
        total += powers[band];
    }
    print.fValid = total > 0.0;
    for (int band = 0; band < 9; ++band)
        print.fBands[band] = static_cast<float>(std::sqrt(powers[band] / (print.fValid ? total : 1.0)));
    print.fEnergy = static_cast<float>(std::sqrt(total) / 512.0);
    print.fPosition = position;
    return print;
}

// The analysed stream of an input stream: log2(factor) half-band stages, one after the other.
std::vector<double> decimated(const std::vector<float>& input, int factor)
{
    std::vector<double> stream(input.begin(), input.end());
    for (int f = factor; f > 1; f /= 2)
        stream = halfBandDirect(stream);
    return stream;
}

void expectPrintNear(const cSpectralFingerprint& actual, const cSpectralFingerprint& expected)
{
    EXPECT_EQ(actual.fValid, expected.fValid);
    EXPECT_EQ(actual.fPosition, expected.fPosition);
    EXPECT_NEAR(actual.fEnergy, expected.fEnergy, 1e-3 * expected.fEnergy + 1e-9);
    for (int band = 0; band < 9; ++band)
        EXPECT_NEAR(actual.fBands[band], expected.fBands[band], 2e-4) << "band " << band;
}

TEST(cSpectralFingerprintMaker, HalfBandStageIsTheElevenTapFilterTakenPairByPair)
{
    const std::vector<float> in = DspRef::noise(400, 5);
    cSpectralFingerprintMaker::cHalfBandStage stage;
    const std::vector<double> expected = halfBandDirect(std::vector<double>(in.begin(), in.end()));
    for (size_t n = 0; n < expected.size(); ++n)
        ASSERT_NEAR(stage.process(in[2 * n], in[2 * n + 1]), expected[n], 1e-6) << n;

    // DC passes with gain 1 once the taps are full.
    stage.clear();
    float out = 0.0f;
    for (int i = 0; i < 8; ++i)
        out = stage.process(1.0f, 1.0f);
    EXPECT_NEAR(out, 1.0f, 1e-6f);
}

TEST(cSpectralFingerprintMaker, PrepareChoosesTheFactorByRateAndPrintsMatchTheDefinitionsFedInRandomCalls)
{
    struct Case
    {
        float rate;
        int channels;
        int factor;
    };
    // Every factor in mono and stereo, the rate limits on both sides, channel counts other than 1 as stereo.
    const Case cases[] = {{8000, 1, 1},  {35999, 2, 1}, {36000, 1, 2},  {44100, 1, 2},  {48000, 2, 2},  {71999, 6, 2},
                          {72000, 1, 4}, {96000, 2, 4}, {143999, 1, 4}, {144000, 2, 8}, {192000, 1, 8}, {384000, 0, 8}};
    std::mt19937 rng(17);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        cSpectralFingerprintMaker maker;
        maker.Prepare(c.rate, c.channels);
        ASSERT_EQ(maker.fDecimation, c.factor);
        const bool stereo = c.channels != 1;
        // Three prints in a row: the decimators carry on across prints, so the reference decimates the whole stream.
        const size_t frames = static_cast<size_t>(3 * 1024 * c.factor);
        const std::vector<float> left = DspRef::noise(frames, rng());
        const std::vector<float> right = DspRef::noise(frames, rng());
        std::vector<float> summed(frames);
        for (size_t i = 0; i < frames; ++i)
            summed[i] = stereo ? left[i] + right[i] : left[i];
        const std::vector<double> analysed = decimated(summed, c.factor);
        size_t at = 0;
        for (int p = 0; p < 3; ++p) {
            maker.StartPrint(1000 + p);
            const size_t end = at + static_cast<size_t>(1024 * c.factor);
            while (at < end) {
                // Random call sizes, multiples of the factor (0 included); stereo calls above factor 1 take at most
                // 1024 frames. Mono calls get a right channel of noise that they must ignore.
                const size_t limit = stereo && c.factor > 1 ? 1024 : 3000;
                size_t n = std::min<size_t>(rng() % (limit + 1), end - at);
                n -= n % static_cast<size_t>(c.factor);
                maker.AddSamples(left.data() + at, right.data() + at, static_cast<int>(n));
                at += n;
            }
            cSpectralFingerprint print;
            maker.FinishPrint(print);
            const std::vector<double> frame(analysed.begin() + 1024 * p, analysed.begin() + 1024 * (p + 1));
            SCOPED_TRACE(p);
            expectPrintNear(print, referencePrint(frame, 1000 + p));
        }
    }
}

TEST(cSpectralFingerprintMaker, ACallDropsTheRemainderOfItsCountInsteadOfCarryingIt)
{
    cSpectralFingerprintMaker maker;
    maker.Prepare(44100.0f, 1);
    const std::vector<float> in = DspRef::noise(2 * 1023 + 4, 23);
    maker.StartPrint(7);
    maker.AddSamples(in.data(), nullptr, 1023);
    maker.AddSamples(in.data() + 1023, nullptr, 1023);
    maker.AddSamples(in.data() + 2046, nullptr, 4); // 511 + 511 + 2 analysed samples
    cSpectralFingerprint print;
    maker.FinishPrint(print);

    std::vector<float> kept(in.begin(), in.begin() + 1022);
    kept.insert(kept.end(), in.begin() + 1023, in.begin() + 2045);
    kept.insert(kept.end(), in.begin() + 2046, in.end());
    expectPrintNear(print, referencePrint(decimated(kept, 2), 7));
}

TEST(cSpectralFingerprintMaker, SilenceGivesAnEmptyInvalidPrintAndASineOnBinFortyFillsBandFive)
{
    for (float rate : {32000.0f, 44100.0f, 96000.0f, 192000.0f}) {
        SCOPED_TRACE(rate);
        cSpectralFingerprintMaker maker;
        maker.Prepare(rate, 2);
        const int frames = 1024 * maker.fDecimation;
        const std::vector<float> silence(static_cast<size_t>(frames), 0.0f);
        cSpectralFingerprint print;
        print.fBands[2] = 0.5f; // a print is overwritten whole
        maker.StartPrint(3);
        for (int at = 0; at < frames; at += 512)
            maker.AddSamples(silence.data() + at, silence.data() + at, 512);
        maker.FinishPrint(print);
        EXPECT_FALSE(print.fValid);
        EXPECT_EQ(print.fEnergy, 0.0f);
        EXPECT_EQ(print.fPosition, 3);
        for (float band : print.fBands)
            EXPECT_EQ(band, 0.0f);

        // Full scale at 40 x the analysed rate / 1024, on the left channel only.
        const double frequency = 40.0 * rate / maker.fDecimation / 1024.0;
        std::vector<float> sine(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
            sine[static_cast<size_t>(i)] = static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i / rate));
        maker.StartPrint(4);
        for (int at = 0; at < frames; at += 512)
            maker.AddSamples(sine.data() + at, silence.data() + at, 512);
        maker.FinishPrint(print);
        EXPECT_TRUE(print.fValid);
        EXPECT_GT(print.fBands[5], 0.99f);
        // A unit sine under the window: |X| 256 on its bin and 128 on each neighbour.
        EXPECT_NEAR(print.fEnergy, std::sqrt(98304.0f) / 512.0f, 0.01f);
    }
}

TEST(cSpectralFingerprintMaker, APrintAllocatesNothing)
{
    cSpectralFingerprintMaker maker;
    maker.Prepare(96000.0f, 2);
    const std::vector<float> in = DspRef::noise(4096, 29);
    cSpectralFingerprint print;
    DravelTest::cAllocationTally tally;
    {
        DravelTest::cScopedAllocationCount count(tally);
        maker.StartPrint(0);
        for (int at = 0; at < 4096; at += 64)
            maker.AddSamples(in.data() + at, in.data() + at, 64);
        maker.FinishPrint(print);
    }
    EXPECT_EQ(tally.fAllocations.load(), 0);
    EXPECT_TRUE(print.fValid);
}

cSpectralFingerprint singleBand(int band, float energy, int32_t position)
{
    cSpectralFingerprint print;
    print.fValid = true;
    print.fBands[band] = 1.0f;
    print.fEnergy = energy;
    print.fPosition = position;
    return print;
}

TEST(cSpectralFingerprint, CorrelationAndAssignment)
{
    cSpectralFingerprint shaped;
    shaped.fValid = true;
    const float bands[9] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.4f, 0.3f, 0.3f, 0.3162278f};
    std::copy_n(bands, 9, shaped.fBands);
    const cSpectralFingerprint invalid;
    const cSpectralFingerprint low = singleBand(0, 0.1f, 64);
    const cSpectralFingerprint high = singleBand(8, 0.2f, 128);
    EXPECT_EQ(shaped.Correlation(shaped), 1.0f);
    EXPECT_EQ(shaped.Correlation(invalid), 0.0f);
    EXPECT_EQ(invalid.Correlation(shaped), 0.0f);
    EXPECT_EQ(invalid.Correlation(invalid), 0.0f);
    EXPECT_EQ(low.Correlation(high), static_cast<float>(1.0 - std::sqrt(2.0)));
    EXPECT_NEAR(low.Correlation(shaped), 1.0 - std::sqrt(0.81 + 0.98), 1e-6);

    // From an invalid print: flag, energy and position, but the bands stay.
    cSpectralFingerprint target = high;
    cSpectralFingerprint silent;
    silent.fEnergy = 0.0f;
    silent.fPosition = 192;
    target = silent;
    EXPECT_FALSE(target.fValid);
    EXPECT_EQ(target.fBands[8], 1.0f);
    EXPECT_EQ(target.fEnergy, 0.0f);
    EXPECT_EQ(target.fPosition, 192);
    // From a valid one: everything.
    target = low;
    EXPECT_TRUE(target.fValid);
    EXPECT_EQ(target.fBands[0], 1.0f);
    EXPECT_EQ(target.fBands[8], 0.0f);
    EXPECT_EQ(target.fEnergy, 0.1f);
    EXPECT_EQ(target.fPosition, 64);
}

} // namespace

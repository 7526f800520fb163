#include "platform/audio/dsp/cSpectralFingerprintMaker.h"

#include "tests/support/alloc/AllocationHook.h"
#include "tests/support/dsp_ref/Noise.h"
#include "tests/support/dsp_ref/Spectrum.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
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

// The spectrum of 1024 analysed samples under the print's window, in double.
std::vector<std::complex<double>> windowedSpectrum(const std::vector<double>& frame)
{
    std::vector<double> windowed(1024);
    for (size_t n = 0; n < 1024; ++n)
        windowed[n] = frame[n] * 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(n + 1) / 1025.0));
    return DspRef::dft(windowed);
}

// The print of 1024 analysed samples computed from the definitions in double: window, DFT, octave-band powers of
// bins 1 .. 511.
cSpectralFingerprint referencePrint(const std::vector<double>& frame, int32_t position)
{
    const auto spectrum = windowedSpectrum(frame);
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

// The variable print from the definitions in double: bands of consecutive bins from bin 1, each min(max(1, whole
// part of its width), bins left) wide, the last one taking all bins left; value sqrt(width x mean power).
struct cVariableReference
{
    std::vector<double> fValues; // unnormalised
    double fTotal = 0.0;
};

cVariableReference referenceVariable(const std::vector<std::complex<double>>& spectrum,
                                     const std::vector<double>& widths)
{
    cVariableReference reference;
    int taken = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
        const int left = 511 - taken;
        const int n = i + 1 == widths.size() ? left : std::min(std::max(1, static_cast<int>(widths[i])), left);
        double sum = 0.0;
        for (int k = 1 + taken; k < 1 + taken + n; ++k)
            sum += std::norm(spectrum[static_cast<size_t>(k)]);
        const double t = n > 0 ? static_cast<float>(widths[i]) * sum / n : std::nan("");
        reference.fValues.push_back(std::sqrt(t));
        reference.fTotal += t;
        taken += n;
    }
    return reference;
}

// The cyclic autocorrelation measure of a packed spectrum, in double: the power spectrum (DC and Nyquist real parts
// together at 0) read back to the time domain by the unscaled inverse, then the mean magnitude.
double referenceAutoCorrelation(const float* spectrum)
{
    std::vector<double> power(512);
    for (size_t k = 0; k < 512; ++k)
        power[k] =
            static_cast<double>(spectrum[k]) * spectrum[k] + static_cast<double>(spectrum[k + 512]) * spectrum[k + 512];
    std::vector<double> cosines(1024);
    for (size_t j = 0; j < 1024; ++j)
        cosines[j] = std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / 1024.0);
    double sum = 0.0;
    for (size_t n = 0; n < 1024; ++n) {
        double r = power[0];
        for (size_t k = 1; k < 512; ++k)
            r += 2.0 * power[k] * cosines[(k * n) % 1024];
        sum += std::abs(r);
    }
    return sum / 1024.0;
}

// One print of a mono input of 1024 x the factor frames, fed in 64-frame calls.
void printOf(cSpectralFingerprintMaker& maker, const std::vector<float>& in)
{
    maker.StartPrint(9);
    for (size_t at = 0; at < in.size(); at += 64)
        maker.AddSamples(in.data() + at, nullptr, static_cast<int>(std::min<size_t>(64, in.size() - at)));
}

TEST(cSpectralFingerprintVariableLength, ConstructionWidthsGrowGeometricallyAndCoverTheBinsOfAPrint)
{
    for (int n = 1; n <= 600; ++n) {
        const cSpectralFingerprintVariableLength print(n);
        ASSERT_EQ(print.fValues.size(), static_cast<size_t>(n));
        ASSERT_EQ(print.fWidths.size(), static_cast<size_t>(n));
        const double ratio = std::exp(6.238324625039508 / n);
        double sum = 0.0;
        for (size_t i = 0; i < print.fWidths.size(); ++i) {
            sum += print.fWidths[i];
            if (i > 0) {
                ASSERT_NEAR(print.fWidths[i] / print.fWidths[i - 1], ratio, 1e-12) << n << ", " << i;
            }
        }
        ASSERT_NEAR(sum, 511.0, 1e-9) << n;
        EXPECT_EQ(print.fAutoCorrelation, 0.0f);
        EXPECT_FALSE(print.fValid);
    }
    EXPECT_EQ(cSpectralFingerprintVariableLength(9).fWidths, (std::vector<double>{1, 2, 4, 8, 16, 32, 64, 128, 256}));
    EXPECT_TRUE(cSpectralFingerprintVariableLength(0).fWidths.empty());
    EXPECT_TRUE(cSpectralFingerprintVariableLength(-3).fValues.empty());
}

TEST(cSpectralFingerprintVariableLength, PrintsMatchTheDefinitionsForRandomBandCountsAtEveryFactor)
{
    std::mt19937 rng(31);
    // Band counts from none to more bands than bins (then the last band finds none and the print is invalid), and
    // random ones up to 600.
    std::vector<int> counts = {0, 1, 2, 9, 64, 255, 511, 512, 600};
    for (int i = 0; i < 6; ++i)
        counts.push_back(static_cast<int>(rng() % 601));
    for (float rate : {32000.0f, 44100.0f, 96000.0f, 192000.0f}) {
        cSpectralFingerprintMaker maker;
        maker.Prepare(rate, 1);
        for (int n : counts) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << n << " bands");
            const std::vector<float> in = DspRef::noise(static_cast<size_t>(1024 * maker.fDecimation), rng());
            // A maker of its own for each print, so that the reference decimates from silence as well.
            cSpectralFingerprintMaker fresh;
            fresh.Prepare(rate, 1);
            printOf(fresh, in);
            cSpectralFingerprintVariableLength print(n);
            print.fEnergy = 0.75f;
            fresh.FinishPrint(print, true);

            const auto spectrum = windowedSpectrum(decimated(in, maker.fDecimation));
            const cVariableReference expected = referenceVariable(spectrum, print.fWidths);
            const bool valid = expected.fTotal > 0.0;
            ASSERT_EQ(print.fValid, valid);
            const double scale = valid ? 1.0 / std::sqrt(expected.fTotal) : 1.0;
            for (size_t i = 0; i < expected.fValues.size(); ++i) {
                const double value = expected.fValues[i] * scale;
                if (std::isnan(value))
                    EXPECT_TRUE(std::isnan(print.fValues[i])) << i;
                else
                    EXPECT_NEAR(print.fValues[i], value, 1e-4 * value + 1e-9) << i;
            }
            EXPECT_NEAR(print.fEnergy, valid ? std::sqrt(expected.fTotal) / 512.0 : 0.75, 1e-4 * print.fEnergy);

            // The packed spectrum of the frame, as the maker's transform lays it out, gives the autocorrelation.
            std::vector<float> packed(1024);
            for (size_t k = 0; k <= 512; ++k)
                packed[k] = static_cast<float>(spectrum[k].real());
            for (size_t k = 1; k < 512; ++k)
                packed[512 + k] = static_cast<float>(spectrum[k].imag());
            const double autoCorrelation = referenceAutoCorrelation(packed.data());
            EXPECT_NEAR(print.fAutoCorrelation, autoCorrelation, 1e-4 * autoCorrelation);
        }
    }
}

TEST(cSpectralFingerprintVariableLength, BandEdgesNormalisingAndEmptyPrints)
{
    const std::vector<float> in = DspRef::noise(1024, 37);
    const auto spectrum = windowedSpectrum(decimated(in, 1));

    // Nine construction bands are the fixed print's octave bands.
    {
        cSpectralFingerprintMaker fixedMaker, variableMaker;
        fixedMaker.Prepare(32000.0f, 1);
        variableMaker.Prepare(32000.0f, 1);
        printOf(fixedMaker, in);
        printOf(variableMaker, in);
        cSpectralFingerprint fixed;
        cSpectralFingerprintVariableLength variable(9);
        fixedMaker.FinishPrint(fixed);
        variableMaker.FinishPrint(variable, true);
        EXPECT_TRUE(variable.fValid);
        EXPECT_NEAR(variable.fEnergy, fixed.fEnergy, 1e-6f);
        for (int band = 0; band < 9; ++band)
            EXPECT_NEAR(variable.fValues[static_cast<size_t>(band)], fixed.fBands[band], 1e-6f) << band;
    }

    struct Case
    {
        std::vector<double> widths;
        bool normalise;
        bool valid;
    };
    // Widths short of 511 (the last band takes the rest), widths below one bin, one band, a first band that takes
    // every bin (the second finds none: invalid), unnormalised prints.
    const Case cases[] = {{{1, 2, 4}, true, true},       {{0.2, 0.7, 3}, true, true}, {{40}, true, true},
                          {{600, 5}, true, false},       {{511, 1}, true, false},     {{1, 2, 4}, false, true},
                          {{2.5, 300.9, 1}, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.widths.size() << " bands, first " << c.widths[0]);
        cSpectralFingerprintMaker maker;
        maker.Prepare(32000.0f, 1);
        printOf(maker, in);
        cSpectralFingerprintVariableLength print(static_cast<int>(c.widths.size()));
        print.fWidths = c.widths;
        print.fEnergy = 0.25f;
        maker.FinishPrint(print, c.normalise);
        EXPECT_EQ(print.fValid, c.valid);
        const cVariableReference expected = referenceVariable(spectrum, c.widths);
        const double scale = c.valid && c.normalise ? 1.0 / std::sqrt(expected.fTotal) : 1.0;
        for (size_t i = 0; i < c.widths.size(); ++i) {
            const double value = expected.fValues[i] * scale;
            if (std::isnan(value))
                EXPECT_TRUE(std::isnan(print.fValues[i])) << i;
            else
                EXPECT_NEAR(print.fValues[i], value, 1e-4 * value) << i;
        }
        EXPECT_NEAR(print.fEnergy, c.valid && c.normalise ? std::sqrt(expected.fTotal) / 512.0 : 0.25, 1e-6);
    }

    // No bands: invalid, and nothing else of the record changes but the autocorrelation measure of the frame.
    cSpectralFingerprintMaker maker;
    maker.Prepare(32000.0f, 1);
    printOf(maker, in);
    cSpectralFingerprintVariableLength none(0);
    none.fValid = true;
    none.fEnergy = 0.5f;
    maker.FinishPrint(none, true);
    EXPECT_FALSE(none.fValid);
    EXPECT_EQ(none.fEnergy, 0.5f);
    EXPECT_TRUE(none.fValues.empty());

    // Silence: values 0, invalid, energy kept.
    printOf(maker, std::vector<float>(1024, 0.0f));
    cSpectralFingerprintVariableLength silent(16);
    silent.fEnergy = 0.5f;
    maker.FinishPrint(silent, true);
    EXPECT_FALSE(silent.fValid);
    EXPECT_EQ(silent.fEnergy, 0.5f);
    EXPECT_EQ(silent.fAutoCorrelation, 0.0f);
    for (float value : silent.fValues)
        EXPECT_EQ(value, 0.0f);
}

TEST(cSpectralFingerprintMaker, CyclicAutoCorrReadsThePowerSpectrumAndLeavesItsArgumentAlone)
{
    cSpectralFingerprintMaker maker;
    for (unsigned seed : {41u, 42u}) {
        const std::vector<float> spectrum = DspRef::noise(1024, seed);
        std::vector<float> argument = spectrum;
        const double expected = referenceAutoCorrelation(spectrum.data());
        EXPECT_NEAR(maker.CyclicAutoCorr(argument.data()), expected, 1e-4 * expected);
        EXPECT_EQ(std::memcmp(argument.data(), spectrum.data(), 1024 * sizeof(float)), 0);
    }
    // A lone DC value: r[n] = P0 everywhere.
    std::vector<float> dc(1024, 0.0f);
    dc[0] = 3.0f;
    dc[512] = 4.0f; // Nyquist, added to P0 as written
    EXPECT_FLOAT_EQ(maker.CyclicAutoCorr(dc.data()), 25.0f);
}

TEST(cSpectralFingerprintMaker, AddCallsPastTheRoomOfAPrintAreCutThereAndWriteNothingBeyondTheFrame)
{
    // 3000 frames into one factor-2 print (room 2048): the print of the first 2048.
    {
        cSpectralFingerprintMaker maker;
        maker.Prepare(44100.0f, 1);
        const std::vector<float> in = DspRef::noise(3000, 43);
        maker.StartPrint(1);
        maker.AddSamples(in.data(), nullptr, 3000);
        cSpectralFingerprint print;
        maker.FinishPrint(print);
        expectPrintNear(print, referencePrint(decimated(std::vector<float>(in.begin(), in.begin() + 2048), 2), 1));
    }

    // Random call sizes (negative ones included) well past the room, for every factor and channel form; the
    // reference keeps exactly the frames a call has room for.
    std::mt19937 rng(47);
    const float rates[] = {32000.0f, 44100.0f, 96000.0f, 192000.0f};
    for (float rate : rates) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels");
            cSpectralFingerprintMaker maker;
            maker.Prepare(rate, channels);
            const int factor = maker.fDecimation;
            const std::vector<float> left = DspRef::noise(30000, rng());
            const std::vector<float> right = DspRef::noise(30000, rng());
            std::vector<float> accepted;
            int written = 0;
            size_t at = 0;
            maker.StartPrint(2);
            while (at < 28000) {
                const int count = static_cast<int>(rng() % 3200) - 100;
                const int fed = std::max(0, std::min<int>(count, static_cast<int>(30000 - at)));
                maker.AddSamples(left.data() + at, right.data() + at, fed);
                int n = fed;
                if (channels == 2 && factor > 1)
                    n = std::min(n, 1024);
                n = std::min(n, (1024 - written) * factor);
                n -= n % factor;
                for (int i = 0; i < n; ++i)
                    accepted.push_back(channels == 2 ? left[at + i] + right[at + i] : left[at + i]);
                written += n / factor;
                at += static_cast<size_t>(fed);
            }
            ASSERT_EQ(written, 1024);
            cSpectralFingerprint print;
            maker.FinishPrint(print);
            expectPrintNear(print, referencePrint(decimated(accepted, factor), 2));
        }
    }
}

TEST(cSpectralFingerprintVariableLength, CentroidIsTheMeanBandIndexScaledToTheBands)
{
    struct Case
    {
        std::vector<float> values;
        float centroid; // NaN: not a number
    };
    const Case cases[] = {{{1, 0, 0, 0}, 0.0f}, {{0, 0, 0, 1}, 1.0f}, {{1, 1}, 0.5f},          {{0, 0, 0}, 0.0f},
                          {{3}, std::nanf("")}, {{}, 0.0f},           {{0, 2, 0, 2, 0}, 0.5f}, {{1, -1}, 0.0f}};
    for (const Case& c : cases) {
        cSpectralFingerprintVariableLength print(0);
        print.fValues = c.values;
        const float centroid = print.CalcCentroid();
        if (std::isnan(c.centroid))
            EXPECT_TRUE(std::isnan(centroid)) << c.values.size();
        else
            EXPECT_FLOAT_EQ(centroid, c.centroid) << c.values.size();
    }
}

} // namespace

#include "platform/kits/FFTReal/FFTReal.h"

#include "tests/support/alloc/AllocationHook.h"
#include "tests/support/dsp_ref/Noise.h"
#include "tests/support/dsp_ref/Spectrum.h"

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The packed layout of a double-precision spectrum: real parts of bins 0 .. n/2, then imaginary parts of 1 .. n/2-1.
std::vector<double> packedReference(const std::vector<float>& x)
{
    const size_t n = x.size();
    const auto spectrum = DspRef::dft(std::vector<double>(x.begin(), x.end()));
    std::vector<double> packed(n);
    for (size_t k = 0; k <= n / 2; ++k)
        packed[k] = spectrum[k].real();
    for (size_t k = 1; k < n / 2; ++k)
        packed[n / 2 + k] = spectrum[k].imag();
    return packed;
}

TEST(FFTReal, ForwardMatchesADoublePrecisionDftBinByBinInThePackedLayout)
{
    // Random frames of several sizes (the 1024 points of the prints most), and frames whose answer is known: an
    // impulse, DC, the Nyquist alternation, and a sine on one bin (negative imaginary part: the e^(-i) convention).
    struct Case
    {
        long n;
        unsigned seed; // 0: the fixed frame below
        int shape;     // with seed 0: 0 impulse, 1 DC, 2 alternation, 3 sine on bin 5
    };
    const Case cases[] = {{1024, 1},    {1024, 2},    {1024, 3},    {1, 4},       {2, 5},
                          {4, 6},       {8, 7},       {64, 8},      {256, 9},     {4096, 10},
                          {1024, 0, 0}, {1024, 0, 1}, {1024, 0, 2}, {1024, 0, 3}, {16, 0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " seed " << c.seed << " shape " << c.shape);
        std::vector<float> x = DspRef::noise(static_cast<size_t>(c.n), c.seed);
        if (c.seed == 0) {
            for (long i = 0; i < c.n; ++i) {
                const double phase = 2.0 * std::numbers::pi * 5.0 * static_cast<double>(i) / static_cast<double>(c.n);
                const float values[] = {i == 0 ? 1.0f : 0.0f, 1.0f, i % 2 == 0 ? 1.0f : -1.0f,
                                        static_cast<float>(std::sin(phase))};
                x[static_cast<size_t>(i)] = values[c.shape];
            }
        }
        double energy = 0.0;
        for (float v : x)
            energy += static_cast<double>(v) * v;
        const std::vector<double> expected = packedReference(x);
        std::vector<float> f(static_cast<size_t>(c.n));
        ffft::FFTReal<float> fft(c.n);
        EXPECT_EQ(fft.get_length(), c.n);
        fft.do_fft(f.data(), x.data());
        // Bins of a size-n transform reach sqrt(n x energy); float rounding stays orders below this bound.
        const double tolerance = 1e-4 * std::sqrt(energy);
        for (long k = 0; k < c.n; ++k)
            ASSERT_NEAR(f[static_cast<size_t>(k)], expected[static_cast<size_t>(k)], tolerance) << "index " << k;
    }
}

TEST(FFTReal, InverseIsTheUnscaledSynthesisAndUndoesTheForwardTimesTheLength)
{
    for (long n : {1L, 2L, 4L, 64L, 256L, 1024L, 4096L}) {
        SCOPED_TRACE(n);
        ffft::FFTReal<float> fft(n);
        const std::vector<float> x = DspRef::noise(static_cast<size_t>(n), static_cast<unsigned>(n));
        std::vector<float> f(static_cast<size_t>(n)), y(static_cast<size_t>(n));
        fft.do_fft(f.data(), x.data());
        fft.do_ifft(f.data(), y.data());
        for (long i = 0; i < n; ++i)
            ASSERT_NEAR(y[static_cast<size_t>(i)], static_cast<double>(n) * x[static_cast<size_t>(i)], 1e-4 * n) << i;

        // A random packed spectrum of its own, against the synthesis sum written out in double: the forward
        // transform cannot cover for an error of the inverse here.
        const std::vector<float> spectrum = DspRef::noise(static_cast<size_t>(n), static_cast<unsigned>(n) + 100);
        fft.do_ifft(spectrum.data(), y.data());
        const long half = n / 2;
        for (long i = 0; i < n; ++i) {
            double sum = spectrum[0];
            if (half > 0)
                sum += (i % 2 == 0 ? 1.0 : -1.0) * spectrum[static_cast<size_t>(half)];
            for (long k = 1; k < half; ++k) {
                const double phase = 2.0 * std::numbers::pi * static_cast<double>(k * i % n) / static_cast<double>(n);
                sum += 2.0 * (spectrum[static_cast<size_t>(k)] * std::cos(phase) -
                              spectrum[static_cast<size_t>(half + k)] * std::sin(phase));
            }
            ASSERT_NEAR(y[static_cast<size_t>(i)], sum, 1e-4 * n) << i;
        }
    }
}

TEST(FFTReal, TransformsAllocateNothingAndLengthsThatAreNoPowerOfTwoAreRefused)
{
    ffft::FFTReal<float> fft(1024);
    const std::vector<float> x = DspRef::noise(1024, 11);
    std::vector<float> f(1024), y(1024);
    DravelTest::cAllocationTally tally;
    {
        DravelTest::cScopedAllocationCount count(tally);
        fft.do_fft(f.data(), x.data());
        fft.do_ifft(f.data(), y.data());
    }
    EXPECT_EQ(tally.fAllocations.load(), 0);

    for (long n : {0L, -1L, -1024L, 3L, 1000L, 1025L})
        EXPECT_THROW(ffft::FFTReal<float>{n}, std::invalid_argument) << n;
}

} // namespace

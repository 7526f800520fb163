// One spectral fingerprint at 44.1 kHz stereo (2048 input frames added in 64-frame calls, then the print) against
// the same print made around JUCE's real-only FFT: the same stereo sum and half-band stages, window, transform and
// octave-band sums, in the same run. Then the kit's 1024-point forward transform against JUCE's real-only forward
// transform; both work on a fresh copy of the same frame each round. And the variable print of 64 bands against the
// fixed print on the same frame. The ratio of each pair is the figure.

#include "platform/audio/dsp/cSpectralFingerprintMaker.h"
#include "platform/kits/FFTReal/FFTReal.h"
#include "tests/support/dsp_ref/Noise.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

namespace {

constexpr int kBatch = 64;
constexpr int kInputFrames = 2048; // one print at factor 2

using DspRef::noise;

void BM_FingerprintMaker(benchmark::State& state)
{
    const std::vector<float> left = noise(kInputFrames, 1);
    const std::vector<float> right = noise(kInputFrames, 2);
    cSpectralFingerprintMaker maker;
    maker.Prepare(44100.0f, 2);
    cSpectralFingerprint print;
    int32_t position = 0;
    for (auto _ : state) {
        maker.StartPrint(position++);
        for (int at = 0; at < kInputFrames; at += kBatch)
            maker.AddSamples(left.data() + at, right.data() + at, kBatch);
        maker.FinishPrint(print);
        benchmark::DoNotOptimize(print);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FingerprintMaker);

// The same print with JUCE's FFT, whose real-only transform works in place on 2 x 1024 floats and returns
// interleaved complex bins.
void BM_FingerprintWithJuceFft(benchmark::State& state)
{
    const std::vector<float> left = noise(kInputFrames, 1);
    const std::vector<float> right = noise(kInputFrames, 2);
    const juce::dsp::FFT fft(10);
    std::vector<float> window(1024);
    for (int n = 0; n < 512; ++n)
        window[static_cast<size_t>(n)] = window[static_cast<size_t>(1023 - n)] =
            0.5f * (1.0f - std::cos(0.0061299372f * static_cast<float>(n + 1)));
    cSpectralFingerprintMaker::cHalfBandStage stage;
    std::vector<float> sum(kBatch), work(2048);
    cSpectralFingerprint print;
    for (auto _ : state) {
        float* write = work.data();
        for (int at = 0; at < kInputFrames; at += kBatch) {
            for (int i = 0; i < kBatch; ++i)
                sum[static_cast<size_t>(i)] = left[static_cast<size_t>(at + i)] + right[static_cast<size_t>(at + i)];
            for (int i = 0; i < kBatch; i += 2)
                *write++ = stage.process(sum[static_cast<size_t>(i)], sum[static_cast<size_t>(i + 1)]);
        }
        for (int i = 0; i < 1024; ++i)
            work[static_cast<size_t>(i)] *= window[static_cast<size_t>(i)];
        fft.performRealOnlyForwardTransform(work.data(), true);
        float total = 0.0f;
        for (int band = 0; band < 9; ++band) {
            float power = 0.0f;
            for (int k = 1 << band; k < 2 << band; ++k)
                power += work[static_cast<size_t>(2 * k)] * work[static_cast<size_t>(2 * k)] +
                         work[static_cast<size_t>(2 * k + 1)] * work[static_cast<size_t>(2 * k + 1)];
            print.fBands[band] = std::sqrt(power);
            total += power;
        }
        print.fValid = total > 0.0f;
        if (print.fValid) {
            const float scale = 1.0f / std::sqrt(total);
            for (float& band : print.fBands)
                band *= scale;
        }
        print.fEnergy = std::sqrt(total) / 512.0f;
        benchmark::DoNotOptimize(print);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FingerprintWithJuceFft);

// The two ways to finish a print of the same frame (refilled each round, at factor 1): the fixed nine octave bands,
// and 64 bands of the construction widths, which also measures the frame's cyclic autocorrelation.
template <typename tFinish> void finishEachRound(benchmark::State& state, tFinish finish)
{
    const std::vector<float> frame = noise(1024, 4);
    cSpectralFingerprintMaker maker;
    maker.Prepare(32000.0f, 1);
    for (auto _ : state) {
        maker.StartPrint(0);
        maker.AddSamples(frame.data(), nullptr, 1024);
        finish(maker);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FinishFixedPrint(benchmark::State& state)
{
    cSpectralFingerprint print;
    finishEachRound(state, [&](cSpectralFingerprintMaker& maker) {
        maker.FinishPrint(print);
        benchmark::DoNotOptimize(print);
    });
}
BENCHMARK(BM_FinishFixedPrint);

void BM_FinishVariablePrint64(benchmark::State& state)
{
    cSpectralFingerprintVariableLength print(64);
    finishEachRound(state, [&](cSpectralFingerprintMaker& maker) {
        maker.FinishPrint(print, true);
        benchmark::DoNotOptimize(print.fValues.data());
        benchmark::DoNotOptimize(print.fAutoCorrelation);
    });
}
BENCHMARK(BM_FinishVariablePrint64);

void BM_OwnForwardFft1024(benchmark::State& state)
{
    const std::vector<float> input = noise(1024, 3);
    std::vector<float> work(1024), output(1024);
    ffft::FFTReal<float> fft(1024);
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), work.begin());
        fft.do_fft(output.data(), work.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OwnForwardFft1024);

void BM_JuceRealOnlyForwardFft1024(benchmark::State& state)
{
    const std::vector<float> input = noise(1024, 3);
    std::vector<float> work(2048);
    const juce::dsp::FFT fft(10);
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), work.begin());
        fft.performRealOnlyForwardTransform(work.data(), true);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JuceRealOnlyForwardFft1024);

} // namespace

BENCHMARK_MAIN();

// The pitch shifter's in-place FFT against JUCE's complex FFT of the same order (1024 points), in the same run.
// Both transform a fresh copy of the same frame each time, so neither works on values grown by earlier rounds.

#include "platform/audio/dsp/cSmbPitchShift.h"

#include <complex>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

namespace {

constexpr int kOrder = 10;
constexpr long kPoints = 1L << kOrder;

std::vector<std::complex<float>> frame()
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<std::complex<float>> values(kPoints);
    for (auto& v : values)
        v = {dist(rng), dist(rng)};
    return values;
}

void BM_SmbFftOrder10(benchmark::State& state)
{
    const std::vector<std::complex<float>> input = frame();
    std::vector<std::complex<float>> work(kPoints);
    for (auto _ : state) {
        work = input;
        // Interleaved real/imaginary pairs are the layout of std::complex<float>.
        cSmbPitchShift::smbFft(reinterpret_cast<float*>(work.data()), kPoints, -1);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmbFftOrder10);

void BM_JuceFftOrder10(benchmark::State& state)
{
    const std::vector<std::complex<float>> input = frame();
    std::vector<std::complex<float>> work(kPoints);
    std::vector<std::complex<float>> output(kPoints);
    const juce::dsp::FFT fft(kOrder);
    for (auto _ : state) {
        work = input;
        fft.perform(work.data(), output.data(), false);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JuceFftOrder10);

} // namespace

BENCHMARK_MAIN();

// The loudness of 10 s of stereo noise at 48 kHz: computeLoudness against libebur128's integrated loudness
// (ebur128_add_frames_float, then ebur128_loudness_global) on the same samples, in the same run. Both make their
// state per measurement: computeLoudness its filter buffer, libebur128 its state object. The ratio is the figure.

#include "platform/audio/dsp/Loudness.h"

#include "bench/BenchSize.h"
#include "tests/support/dsp_ref/Noise.h"

#include <vector>

#include <benchmark/benchmark.h>
#include <ebur128.h>

namespace {

constexpr unsigned kRate = 48000;

size_t frames()
{
    return static_cast<size_t>(kRate * benchSize(10.0, 0.1));
}

void BM_ComputeLoudness(benchmark::State& state)
{
    const std::vector<float> left = DspRef::noise(frames(), 1);
    const std::vector<float> right = DspRef::noise(frames(), 2);
    const float* channels[2] = {left.data(), right.data()};
    for (auto _ : state) {
        const float loudness = computeLoudness(channels, 2, static_cast<int>(frames()), kRate, 0.4f, 0.0f);
        benchmark::DoNotOptimize(loudness);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(frames()));
}
BENCHMARK(BM_ComputeLoudness)->Unit(benchmark::kMillisecond);

void BM_Ebur128Global(benchmark::State& state)
{
    const std::vector<float> left = DspRef::noise(frames(), 1);
    const std::vector<float> right = DspRef::noise(frames(), 2);
    std::vector<float> interleaved(2 * frames());
    for (size_t i = 0; i < frames(); ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    for (auto _ : state) {
        ebur128_state* meter = ebur128_init(2, kRate, EBUR128_MODE_I);
        ebur128_add_frames_float(meter, interleaved.data(), frames());
        double loudness = 0.0;
        ebur128_loudness_global(meter, &loudness);
        benchmark::DoNotOptimize(loudness);
        ebur128_destroy(&meter);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(frames()));
}
BENCHMARK(BM_Ebur128Global)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

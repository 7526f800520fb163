// Slicing a 30 s mono loop at 44.1 kHz (decaying noise hits every quarter second over quiet noise): processAudio
// against aubio's onset detector ("hfc", 1024-point window, hop 512) over the same samples, in the same run. Both
// make their state per run: the slicer its fingerprint maker, aubio its detector. The ratio is the figure; the
// slicer's items per second over 44100 give its real-time factor.

#include "bench/BenchSize.h"
#include "dravel/DravelSoundAnalysis/WaveSplicer.h"
#include "tests/support/dsp_ref/Noise.h"

#include <cmath>
#include <vector>

#include <aubio/aubio.h>
#include <benchmark/benchmark.h>

namespace {

constexpr int kSplicerBenchRate = 44100;

const std::vector<float>& splicerBenchLoop()
{
    static const std::vector<float> loop = [] {
        const size_t frames = size_t(kSplicerBenchRate * benchSize(30.0, 1.0));
        std::vector<float> x = DspRef::noise(frames, 3);
        const size_t hit = kSplicerBenchRate / 4;
        for (size_t i = 0; i < frames; ++i)
            x[i] *= 0.01f + 0.8f * std::exp(-float(i % hit) / 2000.0f);
        return x;
    }();
    return loop;
}

void BM_WaveSplicerProcessAudio(benchmark::State& state)
{
    const std::vector<float>& loop = splicerBenchLoop();
    const float* channels[2] = {loop.data(), loop.data()};
    cWaveSplicer splicer;
    for (auto _ : state) {
        splicer.processAudio(channels, 1, kSplicerBenchRate, int(loop.size()), 1000, 0.5f, 0.5f, 0.05f, 0.1f, 9);
        benchmark::DoNotOptimize(splicer.slices.data());
    }
    state.counters["slices"] = double(splicer.slices.size());
    state.SetItemsProcessed(state.iterations() * long(loop.size()));
}
BENCHMARK(BM_WaveSplicerProcessAudio)->Unit(benchmark::kMillisecond);

void BM_AubioOnsetHfc(benchmark::State& state)
{
    const std::vector<float>& loop = splicerBenchLoop();
    constexpr uint_t kHop = 512;
    fvec_t* input = new_fvec(kHop);
    fvec_t* onset = new_fvec(1);
    size_t onsets = 0;
    for (auto _ : state) {
        aubio_onset_t* detector = new_aubio_onset("hfc", 1024, kHop, kSplicerBenchRate);
        onsets = 0;
        for (size_t at = 0; at + kHop <= loop.size(); at += kHop) {
            for (uint_t i = 0; i < kHop; ++i)
                input->data[i] = loop[at + i];
            aubio_onset_do(detector, input, onset);
            onsets += onset->data[0] != 0.0f ? 1 : 0;
        }
        del_aubio_onset(detector);
        benchmark::DoNotOptimize(onsets);
    }
    del_fvec(input);
    del_fvec(onset);
    state.counters["onsets"] = double(onsets);
    state.SetItemsProcessed(state.iterations() * long(loop.size()));
}
BENCHMARK(BM_AubioOnsetHfc)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

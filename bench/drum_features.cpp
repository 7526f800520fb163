// The drum features of a 1 s drum hit at 44.1 kHz against the FFT work they contain alone (the autocorrelation
// frames' 4096-point transforms, their inverse and the band spectrogram's 512-point transforms, through the same
// kit), in the same run. The ratio is the figure: the cost of everything around the transforms.

#include "dravel/DravelSoundAnalysis/DrumFactor.h"
#include "platform/kits/FFTReal/FFTReal.h"
#include "tests/support/dsp_ref/Noise.h"

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr float kDrumBenchRate = 44100.0f;
constexpr char kDrumBenchNetwork[] = "2\n5\n2\nsoftmax\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n";

std::vector<float> drumBenchHit()
{
    std::vector<float> x = DspRef::noise(static_cast<std::size_t>(kDrumBenchRate), 1);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = i < 1000 ? 0.0f : 0.8f * x[i] * std::exp(-float(i - 1000) / (0.08f * kDrumBenchRate));
    return x;
}

void BM_ComputeDrumFeatures(benchmark::State& state)
{
    DrumFactor factor(kDrumBenchNetwork);
    const std::vector<float> x = drumBenchHit();
    for (auto _ : state) {
        const DrumFactor::FeatureSet f = factor.computeDrumFeatures(x.data(), int(x.size()), kDrumBenchRate);
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_ComputeDrumFeatures)->Unit(benchmark::kMicrosecond);

void BM_DrumFeaturesTransformsAlone(benchmark::State& state)
{
    const std::vector<float> x = drumBenchHit();
    ffft::FFTReal<float> frames(4096), bands(512);
    std::vector<float> in(4096), out(4096);
    const long hops = long(x.size()) / 256;
    for (auto _ : state) {
        for (int f = 0; f < 8; ++f) {
            std::copy(x.begin() + 1000 + f * 1365, x.begin() + 1000 + f * 1365 + 2048, in.begin());
            frames.do_fft(out.data(), in.data());
        }
        frames.do_ifft(out.data(), in.data());
        for (long j = 0; j + 2 < hops; ++j)
            bands.do_fft(out.data(), x.data() + j * 256);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DrumFeaturesTransformsAlone)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

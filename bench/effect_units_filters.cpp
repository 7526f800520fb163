// The filter units and the saturating limiter against JUCE's DSP classes, measured in the same run on 64-frame
// blocks at 48000 Hz: "lp12" on stereo blocks against two IIR filters, "lp6" on mono blocks against the first-order
// TPT filter, and "satLimit" on stereo blocks against a wave shaper running the same cubic. Each iteration copies
// the same noise into the block first, in both rows of a pair. Counters give samples per second; the ratio of the
// two rows of a pair is the figure.

#include "bench/UnitBench.h"
#include "platform/audio/EffectUnits/cAEBiQuadPlug.h"
#include "platform/audio/EffectUnits/cAELHP6Plug.h"
#include "platform/audio/EffectUnits/cAESaturatingLimiter.h"

#include <algorithm>
#include <array>

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

namespace {

using UnitBench::cStereoBlock;
using UnitBench::juceProcess;
using UnitBench::kFrames;
using UnitBench::runMono;
using UnitBench::runStereo;
constexpr double kRate = 48000.0;

void BM_Lp12Stereo(benchmark::State& state)
{
    cAEBiQuadPlug unit(kBiQuadLowPass);
    unit.SetParam(0, 1000.0f);
    unit.SetParam(1, 0.707f);
    unit.ResetAudio(float(kRate), kFrames, true);
    runStereo(state, [&](cStereoBlock& b) {
        bool silent = false;
        unit.Process(kFrames, false, silent, b.left(), b.right());
    });
}

void BM_JuceIIRStereo(benchmark::State& state)
{
    auto coefficients = juce::dsp::IIR::Coefficients<float>::makeLowPass(kRate, 1000.0f, 0.707f);
    std::array<juce::dsp::IIR::Filter<float>, 2> filters{juce::dsp::IIR::Filter<float>(coefficients),
                                                         juce::dsp::IIR::Filter<float>(coefficients)};
    runStereo(state, [&](cStereoBlock& b) {
        float* left = b.left();
        float* right = b.right();
        juceProcess(filters[0], &left, 1);
        juceProcess(filters[1], &right, 1);
    });
}

void BM_Lp6Mono(benchmark::State& state)
{
    cAELHP6Plug unit(kLHP6LowPass);
    unit.SetParam(0, 1000.0f);
    unit.ResetAudio(float(kRate), kFrames, false);
    runMono(state, [&](float* samples) {
        bool silent = false;
        unit.Process(kFrames, false, silent, samples, samples);
    });
}

void BM_JuceFirstOrderTPTMono(benchmark::State& state)
{
    juce::dsp::FirstOrderTPTFilter<float> filter;
    filter.setType(juce::dsp::FirstOrderTPTFilterType::lowpass);
    filter.setCutoffFrequency(1000.0f);
    filter.prepare({kRate, juce::uint32(kFrames), 1});
    runMono(state, [&](float* samples) { juceProcess(filter, &samples, 1); });
}

void BM_SatLimitStereo(benchmark::State& state)
{
    cAESaturatingLimiter unit;
    unit.SetParam(0, -6.0f);
    unit.ResetAudio(float(kRate), kFrames, true);
    runStereo(state, [&](cStereoBlock& b) {
        bool silent = false;
        unit.Process(kFrames, false, silent, b.left(), b.right());
    });
    benchmark::DoNotOptimize(unit.GetFeedback(0));
}

void BM_JuceWaveShaperStereo(benchmark::State& state)
{
    const auto cubic = [](float x) {
        const float v = std::clamp(x, -1.0f, 1.0f);
        return 1.54f * v - 0.54f * v * v * v;
    };
    juce::dsp::WaveShaper<float, decltype(cubic)> shaper{cubic};
    runStereo(state, [&](cStereoBlock& b) {
        float* channels[] = {b.left(), b.right()};
        juceProcess(shaper, channels, 2);
    });
}

} // namespace

BENCHMARK(BM_Lp12Stereo);
BENCHMARK(BM_JuceIIRStereo);
BENCHMARK(BM_Lp6Mono);
BENCHMARK(BM_JuceFirstOrderTPTMono);
BENCHMARK(BM_SatLimitStereo);
BENCHMARK(BM_JuceWaveShaperStereo);

BENCHMARK_MAIN();

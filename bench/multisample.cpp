// One hit of the drum sampler's multisample work: a velocity pick and the picked layer's envelope level at a time
// that grows from hit to hit, as the engine's loudness estimates ask it. The baseline in the same run is the naive
// design: the same walk over the layers with the gain by pow, and the envelope searched from its first point with
// sqrt and pow on every call. Goal: at most 0.5 times the baseline's time.

#include "platform/audio/SampleManager/scAEStack.h"
#include "tests/support/samples/NaiveAmpEnvelope.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kBenchLayers = 4;
constexpr int kBenchAlternatives = 3;
constexpr float kBenchStep = 0.0007f;

// As a stack file gives it to layer k (1-based).
int benchUpperVelocity(int k)
{
    return k * 128 / kBenchLayers - 1;
}

// Twelve points over 1.2 s with curves below, at and above straight and a step.
std::vector<cAEEnvPoint> benchEnvelope(int layer)
{
    const int16_t curves[] = {200, 500, 800, 1000};
    std::vector<cAEEnvPoint> points;
    for (int i = 0; i < cAEStackLayer::kAEMaxEnvPoints; ++i)
        points.push_back({0.1f * static_cast<float>(i + 1), static_cast<int16_t>(600 - 40 * i + 10 * layer),
                          curves[(i + layer) % 4]});
    return points;
}

struct cNaiveLayer
{
    int fUpper;
    float fRange;
    std::vector<cAEEnvPoint> fPoints;
};

// The pick of the naive design: the velocity's layer, its level, the gain by pow and a round-robin alternative.
struct cNaivePicker
{
    const cNaiveLayer* pick(int velocity, float& gain, int& alternative)
    {
        int lo = 0;
        for (const cNaiveLayer& layer : fLayers) {
            if (layer.fUpper >= velocity) {
                const float frac = layer.fUpper > lo
                                       ? static_cast<float>(velocity - lo) / static_cast<float>(layer.fUpper - lo)
                                       : 1.0f;
                gain = static_cast<float>(std::pow(10.0, -(1.0 - frac) * layer.fRange / 20.0));
                fState = scAEStack::NextRoundRobin(fState);
                alternative = 1 + static_cast<int>((fState >> 7) % (kBenchAlternatives - 1));
                return &layer;
            }
            lo = layer.fUpper + 1;
        }
        return nullptr;
    }
    std::vector<cNaiveLayer> fLayers;
    uint32_t fState = 0;
};

void BM_PickAndEnvelopeNaive(benchmark::State& state)
{
    cNaivePicker picker;
    for (int k = 1; k <= kBenchLayers; ++k)
        picker.fLayers.push_back({benchUpperVelocity(k), 6.0f, benchEnvelope(k)});
    int velocity = 1;
    float t = 0.0f;
    for (auto _ : state) {
        float gain = 0.0f;
        int alternative = 0;
        const cNaiveLayer* layer = picker.pick(velocity, gain, alternative);
        const double db = DravelTest::naiveAmpEnvDb(layer->fPoints, t);
        benchmark::DoNotOptimize(gain);
        benchmark::DoNotOptimize(alternative);
        benchmark::DoNotOptimize(db);
        velocity = velocity % 127 + 1;
        t = t < 2.4f ? t + kBenchStep : 0.0f;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PickAndEnvelope(benchmark::State& state)
{
    std::vector<cAEStackLayer> layers;
    for (int k = 1; k <= kBenchLayers; ++k)
        layers.emplace_back(benchUpperVelocity(k), 6.0f, std::vector<cAEStackLayerAlt>(kBenchAlternatives),
                            benchEnvelope(k));
    scAEStack stack(24.0f, std::vector<float>(9, 1.0f), std::move(layers), 1.0);
    int velocity = 1;
    float t = 0.0f;
    for (auto _ : state) {
        float gain = 0.0f;
        iSampleDataLayer* layer = nullptr;
        stack.GetAltByVelocity(velocity, false, gain, layer);
        const float db = layer->SampleAmpEnvRMSdB(t);
        benchmark::DoNotOptimize(gain);
        benchmark::DoNotOptimize(db);
        velocity = velocity % 127 + 1;
        t = t < 2.4f ? t + kBenchStep : 0.0f;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_PickAndEnvelopeNaive);
BENCHMARK(BM_PickAndEnvelope);

BENCHMARK_MAIN();

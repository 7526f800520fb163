// The curved envelope stepper, cost per step over bent segments (attack, decay, sustain and release of a few
// thousand steps each, restarted when done), against the naive stepper that evaluates each step's curve state in
// closed form with pow from the segment's start, in the same run. The ratio of the two rows is the figure.

#include "platform/audio/dsp/CurvedEnvelope.h"

#include <array>
#include <cmath>

#include <benchmark/benchmark.h>

namespace {

constexpr int kStepsPerIteration = 4096;

struct cBenchEnvelope
{
    std::array<float, 5> levels{0.0f, 1.0f, 0.4f, 0.3f, 0.0f};
    std::array<float, 4> rates{1.0f / 1500, 1.0f / 3000, 1.0f / 5000, 1.0f / 2500};
    std::array<float, 4> curves{0.3f, 0.8f, 0.65f, 0.2f};
};

void BM_StepCurvedEnvelope(benchmark::State& state)
{
    const cBenchEnvelope env;
    cCurvedEnvelopeState s;
    s.start(env.levels[0], false);
    float level, phase;
    int segment;
    for (auto _ : state) {
        float sum = 0.0f;
        for (int i = 0; i < kStepsPerIteration; ++i) {
            sum += StepCurvedEnvelope(1.0f, s, 5, 4, 4, env.levels.data(), env.rates.data(), env.curves.data(), level,
                                      phase, segment);
            if (segment >= 4)
                s.start(env.levels[0], false);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["time/step"] = benchmark::Counter(double(state.iterations()) * kStepsPerIteration,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same envelope: per step the level from u_m = B^m (1 + T / (B - 1)) - T / (B - 1), m the steps since the
// segment began; the constants are made once per segment.
void BM_NaivePowStepper(benchmark::State& state)
{
    const cBenchEnvelope env;
    int segment = 0;
    long m = 0;
    double base = 1.0, fixed = 0.0;
    auto enter = [&](int s) {
        segment = s;
        m = 0;
        const double f = env.rates[size_t(s)];
        const double k = env.curves[size_t(s)];
        base = std::pow(1.0 / k - 1.0, -2.0 * f);
        fixed = ((1.0 - base) * k * k / (2.0 * k - 1.0)) / (base - 1.0);
    };
    enter(0);
    for (auto _ : state) {
        float sum = 0.0f;
        for (int i = 0; i < kStepsPerIteration; ++i) {
            ++m;
            if (double(m) * env.rates[size_t(segment)] >= 1.0)
                enter(segment + 1 < 4 ? segment + 1 : 0);
            const double u = std::max(0.0, std::pow(base, double(m)) * (1.0 + fixed) - fixed);
            const float from = env.levels[size_t(segment)];
            sum += static_cast<float>((env.levels[size_t(segment) + 1] - from) * (1.0 - u) + from);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["time/step"] = benchmark::Counter(double(state.iterations()) * kStepsPerIteration,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_StepCurvedEnvelope);
BENCHMARK(BM_NaivePowStepper);

} // namespace

BENCHMARK_MAIN();

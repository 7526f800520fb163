// The reverb unit against JUCE's reverb, measured in the same run on stereo 64-frame blocks at 44100 Hz:
// "ambienceVerb", "roomVerb", "hallVerb" and "plateVerb" against juce::Reverb::processStereo with its default settings.
// Each iteration copies the same noise into the block first, so the networks never fall silent. Counters give samples
// per second; the ratio of a unit's row to JUCE's is the figure.

#include "bench/UnitBench.h"
#include "platform/audio/EffectUnits/PSPVerbPlugIn.h"

#include <memory>

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

namespace {

using UnitBench::cStereoBlock;
using UnitBench::kFrames;
using UnitBench::runStereo;
constexpr double kReverbRate = 44100.0;

void BM_VerbStereo(benchmark::State& state, int algorithm)
{
    auto unit = std::make_unique<PSPVerbPlugIn>(algorithm);
    unit->ResetAudio(float(kReverbRate), kFrames, true);
    runStereo(state, [&](cStereoBlock& b) {
        bool silent = false;
        unit->Process(kFrames, false, silent, b.left(), b.right());
    });
}

void BM_JuceReverbStereo(benchmark::State& state)
{
    juce::Reverb reverb;
    reverb.setSampleRate(kReverbRate);
    runStereo(state, [&](cStereoBlock& b) { reverb.processStereo(b.left(), b.right(), kFrames); });
}

} // namespace

BENCHMARK_CAPTURE(BM_VerbStereo, ambienceVerb, kPSPVerbAmbience);
BENCHMARK_CAPTURE(BM_VerbStereo, roomVerb, kPSPVerbRoom);
BENCHMARK_CAPTURE(BM_VerbStereo, hallVerb, kPSPVerbHall);
BENCHMARK_CAPTURE(BM_VerbStereo, plateVerb, kPSPVerbPlate);
BENCHMARK(BM_JuceReverbStereo);

BENCHMARK_MAIN();

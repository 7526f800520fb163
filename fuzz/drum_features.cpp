// The drum features of arbitrary float samples: the first byte picks the sample rate, the rest are the samples (1 to
// 20000). Either features below the bound or one of the extraction's failure texts; no read outside the samples.

#include "dravel/DravelSoundAnalysis/DrumFactor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr const char kDrumFeatFuzzNetwork[] = "2\n5\n2\nsoftmax\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n";

bool isDrumFeatureFailure(const std::string& what)
{
    for (const char* text :
         {"Too quiet audio", "Temporal masking error", "Salience out of reasonable range",
          "Late transient out of bounds", "late transient normalization error", "DrumFactor feature out of bounds"})
        if (what == text)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static DrumFactor factor(kDrumFeatFuzzNetwork);
    constexpr float kRates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f};
    if (size < 1 + sizeof(float))
        return 0;
    const float rate = kRates[data[0] % 4];
    const std::size_t count = std::min<std::size_t>((size - 1) / sizeof(float), 20000);
    // Exactly count samples on the heap, so that a read past them is seen.
    const auto samples = std::make_unique<float[]>(count);
    std::memcpy(samples.get(), data + 1, count * sizeof(float));
    try {
        const DrumFactor::FeatureSet f = factor.computeDrumFeatures(samples.get(), int(count), rate);
        for (float v : {f.salience, f.decayTime, f.pitch, f.attackTime, f.lateTransient, f.startTime, f.transientTime})
            if (!(v < 1e10f))
                std::abort();
    } catch (const std::runtime_error& e) {
        if (!isDrumFeatureFailure(e.what()))
            std::abort();
    }
    return 0;
}

// The drum factor made from arbitrary network text, then one estimate of a zero feature set: either a factor or
// one of the reader's refusals, never a read outside the text or an allocation beyond the reader's limits.

#include "dravel/DravelSoundAnalysis/DrumFactor.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exactly the bytes and their terminator, so that a read past the end is seen.
    const auto text = std::make_unique<char[]>(size + 1);
    if (size)
        std::memcpy(text.get(), data, size);
    text[size] = '\0';
    try {
        DrumFactor factor(text.get());
        const DrumFactor::FeatureSet zero{};
        float out = 0.0f;
        factor.estimateDrumFactor(&zero, 1, &out);
    } catch (const std::length_error&) {
    } catch (const std::runtime_error& e) {
        if (std::strncmp(e.what(), "drum network text: ", 19) != 0 && std::strncmp(e.what(), "DrumFactor: ", 12) != 0)
            std::abort();
    }
    return 0;
}

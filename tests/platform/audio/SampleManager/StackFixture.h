#pragma once
// Multisamples made from layer records for the multisample tests: layers with the upper velocities a stack file
// gives them, chosen velocity dynamic ranges and alternatives over in-memory sources.

#include "platform/audio/SampleManager/scAEStack.h"
#include "tests/support/MemorySampleSupplier.h"

#include <functional>
#include <memory>
#include <vector>

namespace DravelTest {

// The upper velocity of layer k (1-based) of count, as stack files give it.
inline int stackUpperVelocity(int k, int count)
{
    return k * 128 / count - 1;
}

// A stack of count layers with alternativesOf(k) alternatives and the range rangeOf(k) for layer k (1-based).
// Every alternative's channels hold sources of sources (kept alive by it) unless channelUsed says otherwise.
struct cStackFixture
{
    cStackFixture(int count, float dynamicRange, const std::function<int(int)>& alternativesOf,
                  const std::function<float(int)>& rangeOf,
                  const std::function<bool(int, int, int)>& channelUsed = nullptr)
    {
        std::vector<cAEStackLayer> layers;
        for (int k = 1; k <= count; ++k) {
            std::vector<cAEStackLayerAlt> alternatives(static_cast<size_t>(alternativesOf(k)));
            for (size_t a = 0; a < alternatives.size(); ++a)
                for (int c = 0; c < cAEStackLayerAlt::kAEChannelCount; ++c)
                    if (!channelUsed || channelUsed(k, static_cast<int>(a), c)) {
                        fSources.push_back(std::make_unique<cMemorySampleSupplier>(std::vector<float>(),
                                                                                   std::vector<float>(), 44100.0f));
                        alternatives[a].fChannels[static_cast<size_t>(c)] = fSources.back().get();
                    }
            layers.emplace_back(stackUpperVelocity(k, count), rangeOf(k), std::move(alternatives),
                                std::vector<cAEEnvPoint>());
        }
        fStack = std::make_unique<scAEStack>(dynamicRange, std::vector<float>(9, 1.0f), std::move(layers), 1.0);
    }

    static cMemorySampleSupplier& memory(iAESampleDataSupplier* supplier)
    {
        return *static_cast<cMemorySampleSupplier*>(supplier);
    }

    std::vector<std::unique_ptr<cMemorySampleSupplier>> fSources;
    std::unique_ptr<scAEStack> fStack;
};

} // namespace DravelTest

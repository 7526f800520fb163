// The map-coordinate network set up from arbitrary weight-blob bytes, then, when the blob was complete, one
// evaluation of I - 1 ones at a drum factor of 0.5: no read outside the blob or the network, and never more floats
// than the blob's own bytes can justify (every layer's weights are in the blob; its bias and output are shorter).

#include "dravel/DravelSoundAnalysis/MapNetwork.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZerarUzo net;
    const bool complete = net.setup(data, size);
    std::size_t floats = net.input.size();
    for (const NNLayer& layer : net.layers)
        floats += layer.weights.size() + layer.bias.size() + layer.output.size();
    if (floats > size)
        std::abort();
    if (complete) {
        const std::vector<float> coords = net.process(std::vector<float>(net.input.size() - 1, 1.0f), 0.5f);
        if (coords.size() != std::size_t(net.outputCount()))
            std::abort();
    }
    return 0;
}

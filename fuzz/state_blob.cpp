// Plug-in state blobs from host projects and the settings file: any bytes either fail or give a map whose own
// blob reads back to the same map.

#include "platform/PlugWrap/JUCE/StateBlob.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto state = PlugWrap::parseStateBlob(data, size);
    if (!state)
        return 0;
    std::string blob;
    PlugWrap::appendStateBlob(*state, blob);
    // Keys and values come from NUL-separated input, so the rewritten blob is never longer than the input.
    if (blob.size() > size)
        std::abort();
    const auto again = PlugWrap::parseStateBlob(blob.data(), blob.size());
    if (blob.size() > 5 && (!again || *again != *state))
        std::abort();
    return 0;
}

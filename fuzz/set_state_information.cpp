// Host project data as a plug-in state: the blob is parsed as the processor parses it, then applied to a booted
// instance over the framework globals in a private home. Nothing may escape as an exception, and when a state is
// applied its unknown entries must read back through Lua as exactly the entries given (no injected Lua).

#include "fuzz/BootedInstance.h"
#include "platform/PlugWrap/JUCE/StateBlob.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static cBootedInstance h;
    const auto state = PlugWrap::parseStateBlob(data, size);
    if (!state)
        return 0;
    h.resetProduct();
    const float before = h.counter();
    applyStateCatchingVersion(*h.instance, *state);
    if (h.counter() != before)
        h.checkUnrecognized(*state);
    return 0;
}

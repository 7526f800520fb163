// A preset server's reply, which is outside data: parsed as "loadPreset" parses it and applied to the "Set_State"
// list of a booted instance's store as "loadPreset" applies it. Only a version text that is no number may throw
// (the script sees that error); when a state is applied its unknown entries must read back through Lua as
// exactly the entries given.

#include "dravel/DravelGUI/procs/StateProcs.h"
#include "fuzz/BootedInstance.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static cBootedInstance h;
    const PlugWrap::tStateMap state = parsePresetReply(std::string(reinterpret_cast<const char*>(data), size));
    h.resetProduct();
    const float before = h.counter();
    try {
        setPlugState(h.store(), getDravelGlobals(), state, "Set_State");
    } catch (const std::invalid_argument&) {
        return 0;
    } catch (const std::out_of_range&) {
        return 0;
    }
    if (h.counter() != before)
        h.checkUnrecognized(state);
    return 0;
}

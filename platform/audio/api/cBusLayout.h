#pragma once
// The audio bus arrangements an instance offers, read once per process from "BusesLayoutStandalone.lua" (else
// "BusesLayout.lua") in the "app" domain and shared read-only by the root block, the engine and the plug-in
// wrapper.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Diluculum {
class LuaValue;
}

class cBusLayout
{
public:
    // One bus of a layout.
    class cChannelLayout
    {
    public:
        cChannelLayout() = default;
        // From a bus table {name, channel text, active by default, may be disabled}.
        explicit cChannelLayout(const std::map<Diluculum::LuaValue, Diluculum::LuaValue>& busTable);

        std::string fBusName;
        bool fActiveByDefault = false;
        bool fCanBeDisabled = false;
        int32_t fMinChannels = 0;
        // Also the bus's count in the initial arrangement.
        int32_t fMaxChannels = 0;
    };

    cBusLayout() = default;
    // From a layout table {in = {bus...}, out = {bus...}}.
    explicit cBusLayout(const std::map<Diluculum::LuaValue, Diluculum::LuaValue>& layoutTable);

    std::vector<cChannelLayout> fInputs;
    std::vector<cChannelLayout> fOutputs;
    // Sums of fMaxChannels.
    int32_t fTotalInputChannels = 0;
    int32_t fTotalOutputChannels = 0;
};

using pBusLayouts = std::shared_ptr<const std::vector<cBusLayout>>;

// The process's layouts in file order, loaded on the first successful call and never changed afterwards. A failed
// load throws and caches nothing, so the next call reads the file again. Takes its own lock before the globals'.
pBusLayouts getBusLayouts();

// The greatest input total and, separately, the greatest output total over layouts; 0 for no layouts.
struct cBusTotals
{
    int32_t fInputs = 0;
    int32_t fOutputs = 0;
};
cBusTotals getLargestBusTotals(const std::vector<cBusLayout>& layouts);

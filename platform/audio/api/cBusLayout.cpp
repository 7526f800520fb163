/*
 * Turns a Lua layout script into a shared list of cBusLayout and keeps it in one process-wide
 * cache. getBusLayouts locks the cache and, while it is empty, has loadBusLayouts find the script,
 * run it and build a cBusLayout from each entry of the table it returns. Each layout reads its
 * "in" and "out" tables through readBuses, which parses the buses and sums their channels. An
 * exception at any depth passes through to the caller before the cache is assigned.
 */
#include "platform/audio/api/cBusLayout.h"

#include "dravel/lua/iDravelGlobals.h"
#include "platform/audio/api/BusLayoutsForTesting.h"
#include "platform/audio/api/ChannelText.h"
#include "platform/common/LogUtils.h"
#include "platform/common/VemiThreads.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "platform/kits/Diluculum/LuaValue.h"

#include <algorithm>
#include <stdexcept>

using Diluculum::LuaValue;
using Diluculum::LuaValueMap;

namespace {

// The message libstdc++'s own map::at does not give, so that every caller sees the same text.
const LuaValue& at(const LuaValueMap& table, const LuaValue& key)
{
    const auto it = table.find(key);
    if (it == table.end())
        QIM_THROW(std::out_of_range("map::at:  key not found"));
    return it->second;
}

// The sum is checked because the counts come from a script: 2147483647 plus 1 throws here instead
// of wrapping to a negative total.
int32_t addChannels(int32_t total, int32_t channels)
{
    int32_t sum = 0;
    if (__builtin_add_overflow(total, channels, &sum))
        QIM_THROW(std::runtime_error("BusLayouts specification: too many channels"));
    return sum;
}

void readBuses(const LuaValueMap& buses, std::vector<cBusLayout::cChannelLayout>& into, int32_t& total)
{
    // The map is walked in key order, so the keys decide the order of the buses and are then
    // dropped.
    for (const auto& [key, bus] : buses) {
        into.emplace_back(bus.asTable());
        // back() is the bus just parsed; buses of at most 2 and 6 channels take total from 0 to 2
        // to 8.
        total = addChannels(total, into.back().fMaxChannels);
    }
}

struct cBusLayoutCache
{
    VemiThreads::Mutex mutex;
    // Guarded by mutex; empty until a load succeeds.
    pBusLayouts layouts;
};

cBusLayoutCache& cache()
{
    // Built on the first call; C++ makes that initialisation thread-safe, so the mutex inside
    // exists before anyone locks it.
    static cBusLayoutCache sCache;
    return sCache;
}

pBusLayouts loadBusLayouts()
{
    pDravelGlobals globals = getDravelGlobals();
    const char* name = "BusesLayoutStandalone.lua";
    if (!globals->resourceExists("app", name, true)) {
        name = "BusesLayout.lua";
        if (!globals->resourceExists("app", name, true))
            QIM_THROW(std::runtime_error("Could not find BusLayouts specification file!"));
    }
    std::string text;
    globals->getTextResource("app", name, true, text, false);
    const std::string fullPath = globals->getFullPath("app", name, true);

    // Without the standard libraries a layout file cannot reach os, io or require.
    Diluculum::LuaState lua(false);
    const Diluculum::LuaValueList results = lua.doString(text, fullPath);
    if (results.empty())
        QIM_THROW(std::runtime_error("BusLayouts specification is empty"));
    auto layouts = std::make_shared<std::vector<cBusLayout>>();
    // Only the script's first return value is read; further ones are ignored.
    for (const auto& [key, layout] : results.front().asTable())
        layouts->emplace_back(layout.asTable());
    return layouts;
}

} // namespace

cBusLayout::cChannelLayout::cChannelLayout(const LuaValueMap& busTable)
{
    // Lua list positions start at 1, and all four must be present, since at throws for a missing
    // one.
    fBusName = at(busTable, 1).asString();
    const std::string& channels = at(busTable, 2).asString();
    if (!readChannelText(channels, fMinChannels, fMaxChannels))
        QIM_THROW(std::runtime_error("BusLayouts specification: unknown channel text \"" + channels + "\""));
    fActiveByDefault = at(busTable, 3).asBoolean();
    fCanBeDisabled = at(busTable, 4).asBoolean();
}

cBusLayout::cBusLayout(const LuaValueMap& layoutTable)
{
    // Both keys are required: a layout without inputs still needs an empty "in" table, which gives
    // no buses and a total of 0.
    const LuaValueMap& inputs = at(layoutTable, "in").asTable();
    const LuaValueMap& outputs = at(layoutTable, "out").asTable();
    readBuses(inputs, fInputs, fTotalInputChannels);
    readBuses(outputs, fOutputs, fTotalOutputChannels);
}

pBusLayouts getBusLayouts()
{
    cBusLayoutCache& c = cache();
    // Held across the load, so concurrent first callers wait for one read; always taken before the globals' lock.
    VemiThreads::MutexLock lock(c.mutex);
    if (!c.layouts)
        c.layouts = loadBusLayouts();
    return c.layouts;
}

cBusTotals getLargestBusTotals(const std::vector<cBusLayout>& layouts)
{
    cBusTotals totals;
    for (const cBusLayout& layout : layouts) {
        // The two maxima are independent: layouts of 2 in, 8 out and 6 in, 2 out give 6 and 8, a
        // pair neither layout has.
        totals.fInputs = std::max(totals.fInputs, layout.fTotalInputChannels);
        totals.fOutputs = std::max(totals.fOutputs, layout.fTotalOutputChannels);
    }
    return totals;
}

void resetBusLayoutsForTesting()
{
    cBusLayoutCache& c = cache();
    VemiThreads::MutexLock lock(c.mutex);
    // Only the cache's reference is dropped, so lists already handed out stay valid while the next
    // getBusLayouts loads a new one.
    c.layouts.reset();
}

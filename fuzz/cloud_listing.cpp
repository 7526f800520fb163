// A cloud-text listing reply, which is outside data: parsed as "nimbrel" parses it, its stamps kept as the folder
// cache keeps them, and published as "SharedPresetsList". No kept name may leave its folder, and the published
// text, evaluated by Lua, must give back exactly the kept names and stamps, row by row, and set nothing else.

#include "dravel/DravelGUI/procs/CloudListing.h"
#include "platform/kits/Diluculum/LuaState.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<cCloudListingRow> rows =
        parseCloudListing(std::string(reinterpret_cast<const char*>(data), size));
    std::map<std::string, int> stamps;
    const std::string list = keepCloudListing(rows, stamps);
    for (const auto& [name, stamp] : stamps)
        if (!isSinglePathComponent(name) || name.find('/') != std::string::npos)
            std::abort();

    Diluculum::LuaState lua(false);
    const Diluculum::LuaValueList results = lua.doString("return " + list);
    if (results.size() != 1 || results[0].type() != LUA_TTABLE)
        std::abort();
    const Diluculum::LuaValueMap& table = results[0].asTable();
    if (table.size() != rows.size())
        std::abort();
    for (size_t k = 0; k < rows.size(); ++k) {
        const auto row = table.find(Diluculum::LuaValue(static_cast<double>(k + 1)));
        if (row == table.end() || row->second.type() != LUA_TTABLE)
            std::abort();
        const Diluculum::LuaValueMap& fields = row->second.asTable();
        if (fields.size() != 2 || fields.at(Diluculum::LuaValue(1.0)).asString() != rows[k].fName ||
            fields.at(Diluculum::LuaValue(2.0)).asNumber() != static_cast<double>(stamps.at(rows[k].fName)))
            std::abort();
    }
    return 0;
}

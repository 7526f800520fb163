#include "dravel/lua/LuaTraceIndents.h"

#include <map>
#include <mutex>

namespace {

struct cLuaTraceIndents
{
    std::mutex mutex;
    // The map's shape is guarded by mutex; its nodes never move, so an entry is used outside it.
    std::map<lua_State*, std::string> indents;
};

cLuaTraceIndents& gLuaTraceIndents()
{
    static cLuaTraceIndents sIndents;
    return sIndents;
}

} // namespace

std::string& getLuaTraceIndent(lua_State* L)
{
    cLuaTraceIndents& all = gLuaTraceIndents();
    std::lock_guard<std::mutex> lock(all.mutex);
    return all.indents[L];
}

void resetLuaTraceIndent(lua_State* L)
{
    cLuaTraceIndents& all = gLuaTraceIndents();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.indents[L].clear();
}

void eraseLuaTraceIndent(lua_State* L)
{
    cLuaTraceIndents& all = gLuaTraceIndents();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.indents.erase(L);
}

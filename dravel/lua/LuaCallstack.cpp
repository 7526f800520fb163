#include "dravel/lua/LuaCallstack.h"

#include "platform/common/LogUtils.h"

#include <map>
#include <mutex>

namespace {

struct cLuaCallstacks
{
    std::mutex mutex;
    // The map's shape is guarded by mutex; its nodes never move, so a stack is used outside it.
    std::map<lua_State*, tLuaCallstack> stacks;
};

cLuaCallstacks& gLuaCallstacks()
{
    static cLuaCallstacks sCallstacks;
    return sCallstacks;
}

} // namespace

tLuaCallstack& getLuaCallstack(lua_State* L)
{
    cLuaCallstacks& all = gLuaCallstacks();
    std::lock_guard<std::mutex> lock(all.mutex);
    return all.stacks[L];
}

void traceCallStack(lua_State* L)
{
    const tLuaCallstack& stack = getLuaCallstack(L);
    QIM::trace(QIM::ERROR, "%s", "Lua Callstack");
    for (auto frame = stack.rbegin(); frame != stack.rend(); ++frame)
        QIM::trace(QIM::ERROR, "  Lua Callstack %d: %s:%d", frame->fCurrentLine, frame->fName.c_str(),
                   frame->fEntryLine);
}

// The Lua side of the profiler layer, kept apart so that only programs that run Lua link it.

#include "platform/common/QIMMicroprofile.h"

#include <lua.hpp>

namespace {

int microprofileEnable(lua_State*)
{
    QIMMicroprofile::gEnabled.store(true);
    return 0;
}

int microprofileEnter(lua_State* L)
{
    // Without a string or number there is no name to enter: the call is ignored.
    if (const char* name = lua_tostring(L, 1))
        QIMMicroprofile::enter("lua", name);
    return 0;
}

int microprofileLeave(lua_State*)
{
    QIMMicroprofile::leave();
    return 0;
}

} // namespace

void QIMMicroprofile::registerWithLua(lua_State* L)
{
    lua_pushcfunction(L, microprofileEnable);
    lua_setglobal(L, "microprofileEnable");
    lua_pushcfunction(L, microprofileEnter);
    lua_setglobal(L, "microprofileEnter");
    lua_pushcfunction(L, microprofileLeave);
    lua_setglobal(L, "microprofileLeave");
}

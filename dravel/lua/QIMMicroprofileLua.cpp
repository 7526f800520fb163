#include "dravel/lua/QIMMicroprofileLua.h"

#include "platform/common/QIMMicroprofile.h"
#include "platform/kits/Diluculum/NativeFunction.h"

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
    lua_register(L, "microprofileEnable", Diluculum::NativeFunction<&microprofileEnable>);
    lua_register(L, "microprofileEnter", Diluculum::NativeFunction<&microprofileEnter>);
    lua_register(L, "microprofileLeave", Diluculum::NativeFunction<&microprofileLeave>);
}

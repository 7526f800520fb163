#include "dravel/lua/QIMMicroprofileLua.h"

#include "platform/common/QIMMicroprofile.h"
#include "platform/kits/Diluculum/NativeFunction.h"
#include "platform/kits/Diluculum/ProtectedCall.h"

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

// Set raw in a protected call: the state may already run scripts whose globals have metamethods, and a memory
// error must come back as an exception.
int registerFunctions(lua_State* L, void*)
{
    const struct
    {
        const char* name;
        lua_CFunction function;
    } functions[] = {{"microprofileEnable", Diluculum::NativeFunction<&microprofileEnable>},
                     {"microprofileEnter", Diluculum::NativeFunction<&microprofileEnter>},
                     {"microprofileLeave", Diluculum::NativeFunction<&microprofileLeave>}};
    for (const auto& f : functions) {
        lua_pushstring(L, f.name);
        lua_pushcfunction(L, f.function);
        lua_rawset(L, LUA_GLOBALSINDEX);
    }
    return 0;
}

} // namespace

void QIMMicroprofile::registerWithLua(lua_State* L)
{
    Diluculum::Impl::ProtectedCall(L, &registerFunctions, nullptr);
}

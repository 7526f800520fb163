/*
 * Builds one message for a failed Lua C function, logs it and returns the kit's error text made
 * from it.
 */
#include "dravel/lua/LuaCFunctionError.h"

#include "platform/common/LogUtils.h"

namespace QIM {

std::string luaCFunctionErrorText(lua_State* L, const char* name, const std::exception* e)
{
    const std::string message = std::string(name) + " exception: " + (e ? e->what() : "unknown");
    QIM::trace(QIM::ERROR, "%s", message.c_str());
    return Diluculum::errorFoundWhenCalling(L, message);
}

} // namespace QIM

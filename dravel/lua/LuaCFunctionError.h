#pragma once
// The wording of a failed global C function of a bridged Lua state: the registered name, " exception: " and
// the exception's text ("unknown" for an object not derived from std::exception), written to the log at ERROR
// and raised as the kit's "Error found when calling" error.

#include "platform/kits/Diluculum/NativeFunction.h"

#include <exception>
#include <string>

namespace QIM {

std::string luaCFunctionErrorText(lua_State* L, const char* name, const std::exception* e);

template <const char* kName> std::string luaCFunctionError(lua_State* L, const std::exception* e)
{
    return luaCFunctionErrorText(L, kName, e);
}

// The Lua C function that runs Body under that rule.
template <int (*Body)(lua_State*), const char* kName> constexpr lua_CFunction luaCFunction()
{
    return &Diluculum::NativeFunction<Body, &luaCFunctionError<kName>>;
}

} // namespace QIM

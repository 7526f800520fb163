#pragma once
// The argument check that every Lua method of cpp makes before it does anything.

#include "platform/kits/Diluculum/LuaValue.h"

#include <cstddef>
#include <initializer_list>

namespace QIM {

// Exactly the listed Lua types, the first `required` of them mandatory; nothing is converted.
inline bool hasArguments(const Diluculum::LuaValueList& params, std::initializer_list<int> types, size_t required)
{
    if (params.size() < required || params.size() > types.size())
        return false;
    size_t i = 0;
    for (const int type : types) {
        if (i == params.size())
            break;
        if (params[i++].type() != type)
            return false;
    }
    return true;
}

} // namespace QIM

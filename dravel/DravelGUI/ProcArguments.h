#pragma once
// How the window's procs read their arguments: element 0 of the list is the selector the script called with
// (the proc's name, or the table of "runProc"), the proc's own arguments start at element 1.

#include "platform/kits/Diluculum/LuaValue.h"

#include <cstddef>
#include <string>

// Argument k of the list; a list too short to hold it fails with std::runtime_error naming the proc and k, so
// no proc reads outside the list.
const Diluculum::LuaValue& procArgument(const Diluculum::LuaValueList& args, size_t k);

// Argument k as an integer: truncated toward zero, saturated at the ends of the int range, NaN as 0.
int procIntArgument(const Diluculum::LuaValueList& args, size_t k);

// Argument k as a string (the Lua value's own rules).
inline const std::string& procStringArgument(const Diluculum::LuaValueList& args, size_t k)
{
    return procArgument(args, k).asString();
}

// Whether the script passed argument k (optional trailing arguments).
inline bool hasProcArgument(const Diluculum::LuaValueList& args, size_t k)
{
    return args.size() > k;
}

/*
 * Bounds-checked access to a script call's argument list; the integer reader goes through the
 * general one, so a short list fails alike in both.
 */
#include "dravel/DravelGUI/ProcArguments.h"

#include "platform/common/LogUtils.h"

#include <stdexcept>
#include <string>

int procIntArgument(const Diluculum::LuaValueList& args, size_t k)
{
    return Diluculum::truncateToInt(procArgument(args, k).asNumber());
}

const Diluculum::LuaValue& procArgument(const Diluculum::LuaValueList& args, size_t k)
{
    if (k < args.size())
        return args[k];
    std::string name = "?";
    if (!args.empty() && args[0].type() == LUA_TSTRING)
        name = args[0].asString();
    else if (!args.empty() && args[0].type() == LUA_TTABLE)
        name = "runProc";
    // The selector is not counted: three elements asked for k = 3 report 2 given.
    QIM_THROW(std::runtime_error("proc " + name + ": argument " + std::to_string(k) + " is missing (" +
                                 std::to_string(args.empty() ? 0 : args.size() - 1) + " given)"));
}

/*
 * Lets scripts drive one analytics object per window, held in the window's proc state.
 * analyticsInitialize builds a context from an optional argument table and creates the object; the
 * session and parameter procs forward to it and do nothing while there is none. analyticsShutDown
 * empties the slot, after which analyticsInitialize can fill it again. Script arguments start at
 * index 1.
 */
#include "dravel/DravelGUI/procs/AnalyticsProcs.h"

#include "dravel/DravelAnalytics/iAnalytics.h"
#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/procs/cGUIProcsState.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OSUtils.h"

#include <stdexcept>

namespace {

using Diluculum::LuaValue;
using tList = Diluculum::LuaValueList;

// The value of key when the table holds one of the type, absent: nullptr.
const LuaValue* field(const LuaValue& table, const char* key, int type)
{
    const LuaValue& value = table[LuaValue(key)];
    if (value.type() == LUA_TNIL)
        return nullptr;
    // A present value of another type is an error, not a missing one: userId given as a string
    // throws instead of keeping the default.
    if (value.type() != type)
        QIM_THROW(std::runtime_error("Wrong type!"));
    return &value;
}

// An absent key leaves target as it was, so the context's own defaults survive a partly filled
// table.
void readNumber(const LuaValue& table, const char* key, int64_t& target)
{
    if (const LuaValue* value = field(table, key, LUA_TNUMBER))
        target = value->asInteger();
}

void readNumber(const LuaValue& table, const char* key, int32_t& target)
{
    if (const LuaValue* value = field(table, key, LUA_TNUMBER))
        target = Diluculum::truncateToInt(value->asNumber());
}

void readString(const LuaValue& table, const char* key, std::string& target)
{
    if (const LuaValue* value = field(table, key, LUA_TSTRING))
        target = value->asString();
}

void analyticsInitialize(cLuaGGUIWindow& window, const tList& args, tList&)
{
    std::unique_ptr<iAnalytics>& analytics = cGUIProcsState::of(window).analytics();
    // A second call keeps the object with its first context; new values take effect only after
    // analyticsShutDown.
    if (analytics)
        return;
    const pDravelGlobals globals = getDravelGlobals();
    // Tested before the arguments are read, so with the file present even a malformed table raises
    // no error.
    if (globals->resourceExists("user", "no_collect_usage.txt", true))
        return;
    // A missing or non-table argument counts as an empty table, and analytics still starts.
    const LuaValue table =
        hasProcArgument(args, 1) && args[1].type() == LUA_TTABLE ? args[1] : LuaValue(Diluculum::LuaValueMap());
    iAnalytics::Context context;
    // Set before the table is read, so that a "timezone" entry replaces the system's zone.
    context.timezone = QIM::getTimeZoneString();
    readNumber(table, "userId", context.userId);
    readNumber(table, "screenWidth", context.screenWidth);
    readNumber(table, "screenHeight", context.screenHeight);
    readString(table, "spliceId", context.spliceId);
    readString(table, "computerId", context.computerId);
    readString(table, "timezone", context.timezone);
    readString(table, "host", context.host);
    readString(table, "hostVersion", context.hostVersion);
    readString(table, "productName", context.productName);
    readString(table, "productVersion", context.productVersion);
    context.trace();
    // The slot is filled last: an exception above leaves it empty and the call can be repeated.
    // The trace must come before the context is moved away.
    analytics = createRegisteredAnalytics(globals->getFullPath("user", "Data/events.db", false), std::move(context));
}

void analyticsShutDown(cLuaGGUIWindow& window, const tList&, tList&)
{
    // Out of the window first, so that the window never holds an object being destroyed.
    std::unique_ptr<iAnalytics> analytics = std::move(cGUIProcsState::of(window).analytics());
}

void analyticsGuiStart(cLuaGGUIWindow& window, const tList&, tList&)
{
    if (const std::unique_ptr<iAnalytics>& analytics = cGUIProcsState::of(window).analytics())
        analytics->guiSessionStart();
}

void analyticsGuiEnd(cLuaGGUIWindow& window, const tList&, tList&)
{
    if (const std::unique_ptr<iAnalytics>& analytics = cGUIProcsState::of(window).analytics())
        analytics->guiSessionEnd();
}

void analyticsParameterChanged(cLuaGGUIWindow& window, const tList& args, tList&)
{
    const std::unique_ptr<iAnalytics>& analytics = cGUIProcsState::of(window).analytics();
    // Comes before the argument checks, so a malformed call throws only while analytics is on.
    if (!analytics)
        return;
    if (!hasProcArgument(args, 2))
        QIM_THROW(std::runtime_error("incorrect number of arguments to analyticsParameterChanged"));
    if (args[1].type() != LUA_TSTRING)
        QIM_THROW(std::runtime_error("first argument to analyticsParamterChanged should be a string"));
    const std::string& name = args[1].asString();
    const LuaValue& value = args[2];
    // The Lua type picks the overload, and the cast fixes the numeric one to double. Other types,
    // such as a table, throw rather than being dropped.
    switch (value.type()) {
    case LUA_TSTRING:
        analytics->trackParameterChanged(name, value.asString());
        break;
    case LUA_TNUMBER:
        analytics->trackParameterChanged(name, static_cast<double>(value.asNumber()));
        break;
    case LUA_TBOOLEAN:
        analytics->trackParameterChanged(name, value.asBoolean());
        break;
    default:
        QIM_THROW(std::runtime_error("invalid value type to analyticsParameterChanged"));
    }
}

} // namespace

void registerAnalyticsProcs()
{
    registerProcProvider("analyticsInitialize", &analyticsInitialize);
    registerProcProvider("analyticsShutDown", &analyticsShutDown);
    registerProcProvider("analyticsGuiStart", &analyticsGuiStart);
    registerProcProvider("analyticsGuiEnd", &analyticsGuiEnd);
    registerProcProvider("analyticsParameterChanged", &analyticsParameterChanged);
}

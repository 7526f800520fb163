// The Lua methods of cpp for log lines, alerts, assertions and the debug hooks.

#include "dravel/lua/LuaArguments.h"
#include "dravel/lua/LuaDebugHooks.h"
#include "dravel/lua/cLuaWithModelConnection.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"

#include <cmath>
#include <stdexcept>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using QIM::hasArguments;

namespace {

constexpr const char* kProfileReport = "Settings/lua_profile_report.txt";

// A null expression becomes an empty text, since std::runtime_error must not be built from a null
// pointer.
void throwingAssert(const char* expression, const char*, int, const char*)
{
    QIM_THROW(std::runtime_error(expression ? expression : ""));
}

} // namespace

namespace QIM {

tAssertFunction getLuaAssertThrowsHandler()
{
    return &throwingAssert;
}

} // namespace QIM

lua_State* cLuaWithModelConnection::luaState()
{
    // The dereference below relies on raise() not returning.
    if (!fLuaState)
        raise("The connection has no Lua state.");
    return fLuaState->getState();
}

LuaValueList cLuaWithModelConnection::trace(const LuaValueList& params)
{
    if (!hasArguments(params, {LUA_TSTRING}, 1))
        raise("trace() Bad parameters!");
    // Either flag lets the line through, while traceV needs the verbose one. The text goes in as
    // an argument of "%s", so a percent sign in a script's message is printed as it stands.
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "[lua] %s", params[0].asString().c_str());
    return {};
}

LuaValueList cLuaWithModelConnection::traceV(const LuaValueList& params)
{
    if (!hasArguments(params, {LUA_TSTRING}, 1))
        raise("traceV() Bad parameters!");
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "%s", params[0].asString().c_str());
    return {};
}

LuaValueList cLuaWithModelConnection::traceE(const LuaValueList& params)
{
    if (!hasArguments(params, {LUA_TSTRING}, 1))
        raise("traceE() Bad parameters!");
    QIM::trace(QIM::ERROR, "%s", params[0].asString().c_str());
    return {};
}

LuaValueList cLuaWithModelConnection::traceEnable(const LuaValueList& params)
{
    if (!hasArguments(params, {LUA_TBOOLEAN}, 1))
        raise("traceEnable() Bad parameters!");
    const bool on = params[0].asBoolean();
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "lua traceEnable(%d) pre", on ? 1 : 0);
    QIM::verboseTracing(on, false);
    // The flag is read again instead of being kept from before the call, because verboseTracing()
    // sits between the two lines.
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "lua traceEnable(%d) post", on ? 1 : 0);
    return {};
}

LuaValueList cLuaWithModelConnection::truncToFloat(const LuaValueList& params)
{
    if (!hasArguments(params, {LUA_TNUMBER}, 1))
        raise("truncToFloat() Bad parameters!");
    // Rounds to the nearest float, the same narrowing that fastModelSet applies to a number, so a
    // script can compare its value with a stored one: 16777217 becomes 16777216.
    return {LuaValue(static_cast<double>(static_cast<float>(params[0].asNumber())))};
}

LuaValueList cLuaWithModelConnection::luaDebugHookEnable(const LuaValueList& params)
{
    if (!hasArguments(params, {LUA_TNUMBER, LUA_TBOOLEAN}, 2))
        raise("luaDebugHookEnable() Bad parameters!");
    // Fetched before any flag changes, so a connection without a state raises and keeps its
    // settings.
    lua_State* L = luaState();
    // Compared as a number: a kind beyond the int range, or NaN, is simply no known kind.
    const double kind = std::trunc(params[0].asNumber());
    const bool on = params[1].asBoolean();
    if (kind == 1.0) {
        fTraceHookOn = on;
    } else if (kind == 2.0) {
        fCallstackHookOn = on;
    } else if (kind == 3.0) {
        fProfilerOn = on;
        // Switching the profiler off writes the report, even if it was not on. Building it removes
        // the profile keys but keeps the totals, so the percentages of a later report are taken of
        // all clocks counted so far.
        if (!on) {
            const std::string report = QIM::buildLuaProfileReport(L);
            getDravelGlobals()->saveTextResource("user", kProfileReport, false, report, false);
        }
    }
    // Also runs for an unknown kind, which changed no flag and so gets the same hook again.
    installDebugHooks();
    return {};
}

LuaValueList cLuaWithModelConnection::debug(const LuaValueList&)
{
    return {};
}

LuaValueList cLuaWithModelConnection::alert(const LuaValueList& params)
{
    if (!hasArguments(params, {LUA_TSTRING}, 1))
        raise("alert() Bad parameters!");
    return {LuaValue(QIM::alert(params[0].asString().c_str()))};
}

LuaValueList cLuaWithModelConnection::setAssertThrows(const LuaValueList& params)
{
    if (!hasArguments(params, {LUA_TBOOLEAN}, 1))
        raise("setAssertThrows() Bad parameters!");
    // The handler is set through a free function that receives neither the state nor this
    // connection, so the choice is not tied to the connection that made it.
    QIM::setAssertFunction(params[0].asBoolean() ? QIM::getLuaAssertThrowsHandler() : nullptr);
    return {};
}

LuaValueList cLuaWithModelConnection::flushCustomObserver(const LuaValueList&)
{
    if (fCustomObserverHandle)
        store().processNotifications(fCustomObserverHandle);
    return {};
}

// A Lua state has one hook, and lua_sethook replaces the previous one, so the three flags are
// reduced to a single choice here and this must run after each change to them. The profiler wins,
// yet the other flags stay set: with kinds 2 and 3 on, switching 3 off brings the call-stack hook
// back.
void cLuaWithModelConnection::installDebugHooks()
{
    lua_State* L = luaState();
    constexpr int kStepEvents = LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE;
    // The count of 1 asks for an event after every instruction, which is the profiler's clock.
    // Line events are left out, so a frame's fCurrentLine stays at its entry line while profiling.
    if (fProfilerOn)
        lua_sethook(L, &luaProfiler, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
    else if (fTraceHookOn && fCallstackHookOn)
        lua_sethook(L, &luaDebugCallbackBoth, kStepEvents, 0);
    else if (fTraceHookOn)
        lua_sethook(L, &luaDebugCallbackTrace, kStepEvents, 0);
    else if (fCallstackHookOn)
        lua_sethook(L, &luaDebugCallbackCallstack, kStepEvents, 0);
    else
        lua_sethook(L, nullptr, 0, 0);
}

// Not a plain read: the profile keys are removed, so a second call straight after gives only the
// totals.
std::string cLuaWithModelConnection::buildProfileReport()
{
    return QIM::buildLuaProfileReport(luaState());
}

void cLuaWithModelConnection::luaProfiler(lua_State* L, lua_Debug* ar)
{
    // Count events need neither name nor line, and come once per instruction.
    if (ar->event != LUA_HOOKCOUNT)
        lua_getinfo(L, "nl", ar);
    QIM::profileLua(L, ar);
}

void cLuaWithModelConnection::luaDebugCallbackBoth(lua_State* L, lua_Debug* ar)
{
    luaDebugCallbackCallstack(L, ar);
}

void cLuaWithModelConnection::luaDebugCallbackTrace(lua_State* L, lua_Debug* ar)
{
    // Lua hands the hook a record without name, and without line for calls and returns;
    // traceLuaCall reads both, so they are filled in first.
    lua_getinfo(L, "nl", ar);
    QIM::traceLuaCall(L, ar);
}

void cLuaWithModelConnection::luaDebugCallbackCallstack(lua_State* L, lua_Debug* ar)
{
    lua_getinfo(L, "nl", ar);
    QIM::recordLuaCallstack(L, ar);
}

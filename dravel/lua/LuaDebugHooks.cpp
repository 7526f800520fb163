/*
 * Turns the events of Lua's debug hooks into a recorded call stack, an indented trace and profile
 * counters, all looked up by lua_State. The profiler shares the call stack with plain recording
 * and hangs a pointer to its counters on the frame of each call. A report removes the counters
 * while calls may still be open, so a generation number tells stale pointers from live ones.
 */
#include "dravel/lua/LuaDebugHooks.h"

#include "dravel/lua/LuaCallstack.h"
#include "dravel/lua/LuaTraceIndents.h"
#include "platform/common/LogUtils.h"
#include "platform/kits/Diluculum/LuaHeaders.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>

namespace {

struct cLuaProfileState
{
    int32_t fTotalClocks = 0;
    int32_t fGlobalScopeClocks = 0;
    // Nodes never move, so frames point at their entries until a report removes them.
    std::map<std::string, cLuaProfileEntry> fScopes;
    // Starts above 0 so that frames made without the profiler never match.
    uint32_t fGeneration = 1;
};

struct cLuaProfiles
{
    std::mutex mutex;
    // The map's shape is guarded by mutex; a state's entry belongs to the thread that runs that state.
    std::map<lua_State*, cLuaProfileState> states;
};

cLuaProfileState& getProfileState(lua_State* L)
{
    static cLuaProfiles sProfiles;
    // The lock covers just the lookup; the reference stays good after it because map nodes do not
    // move.
    std::lock_guard<std::mutex> lock(sProfiles.mutex);
    return sProfiles.states[L];
}

// The counters wrap like the machine's: a long profiling run is no undefined behaviour.
void bump(int32_t& counter, int32_t by = 1)
{
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(by));
}

// Gives null for a frame pushed by plain recording (generation 0) or before the last report, whose
// entry no longer exists.
cLuaProfileEntry* entryOf(const cLuaCallstackFrame& frame, const cLuaProfileState& state)
{
    return frame.fProfileGeneration == state.fGeneration ? frame.fProfileEntry : nullptr;
}

const char* nameOr(const lua_Debug* ar, const char* none)
{
    return ar->name ? ar->name : none;
}

float percent(int32_t count, int32_t total)
{
    const float p = static_cast<float>(count) * 100.0f / static_cast<float>(total);
    // 0/0 comes out with its sign bit set on some machines; the report shows it as "nan".
    return std::isnan(p) ? std::numeric_limits<float>::quiet_NaN() : p;
}

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf, which only measures, uses up args, so the second one needs its own
    // copy.
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size > 0) {
        const size_t at = out.size();
        // One byte more than the text, for the terminator that vsnprintf writes, and cut off again
        // below: "12" grows out by 3, then leaves 2.
        out.resize(at + static_cast<size_t>(size) + 1);
        std::vsnprintf(out.data() + at, static_cast<size_t>(size) + 1, format, again);
        out.resize(at + static_cast<size_t>(size));
    }
    va_end(again);
}

} // namespace

namespace QIM {

void recordLuaCallstack(lua_State* L, const lua_Debug* ar)
{
    tLuaCallstack& stack = getLuaCallstack(L);
    switch (ar->event) {
    case LUA_HOOKCALL: {
        cLuaCallstackFrame frame;
        frame.fEntryLine = ar->currentline;
        frame.fCurrentLine = ar->currentline;
        frame.fName = nameOr(ar, "(null)");
        stack.push_back(std::move(frame));
        break;
    }
    case LUA_HOOKRET:
    case LUA_HOOKTAILRET:
        // Hooks can be installed while functions are already running; their returns come without a
        // recorded call and find the stack empty.
        if (!stack.empty())
            stack.pop_back();
        break;
    case LUA_HOOKLINE:
        if (!stack.empty())
            stack.back().fCurrentLine = ar->currentline;
        break;
    default:
        break;
    }
}

void traceLuaCall(lua_State* L, const lua_Debug* ar)
{
    std::string& indent = getLuaTraceIndent(L);
    const bool on = gLogUtilsTraceInfo || gLogUtilsTraceVerbose;
    switch (ar->event) {
    case LUA_HOOKCALL:
        if (on)
            trace(INFO, "%sLuaDebugCall %d { %s", indent.c_str(), ar->currentline, nameOr(ar, "(null)"));
        // The indent follows the calls even while logging is off, so the depth is right when it is
        // switched on. It grows after the "{" line and shrinks before the "}" line, which puts
        // both in the same column.
        indent.push_back(' ');
        break;
    case LUA_HOOKRET:
    case LUA_HOOKTAILRET:
        if (!indent.empty())
            indent.pop_back();
        if (on)
            trace(INFO, ar->event == LUA_HOOKRET ? "%sLuaDebugCalR %d } %s" : "%sLuaDebugCalT %d } %s", indent.c_str(),
                  ar->currentline, nameOr(ar, "(null)"));
        break;
    case LUA_HOOKLINE:
        if (on)
            trace(INFO, "%sLuaDebugLine %d", indent.c_str(), ar->currentline);
        break;
    default:
        break;
    }
}

void profileLua(lua_State* L, const lua_Debug* ar)
{
    cLuaProfileState& state = getProfileState(L);
    tLuaCallstack& stack = getLuaCallstack(L);
    // Must come before recordLuaCallstack, which pops the frame that holds the entry.
    if ((ar->event == LUA_HOOKRET || ar->event == LUA_HOOKTAILRET) && !stack.empty())
        if (cLuaProfileEntry* entry = entryOf(stack.back(), state))
            bump(entry->fInside, -1);

    recordLuaCallstack(L, ar);

    if (ar->event == LUA_HOOKCOUNT) {
        bump(state.fTotalClocks);
        if (stack.empty()) {
            bump(state.fGlobalScopeClocks);
            return;
        }
        if (cLuaProfileEntry* entry = entryOf(stack.back(), state))
            bump(entry->fMyClocks);
        // Charges the callers too, but only entries with a single open call, so a recursive
        // function is not charged once per frame. With A calling B calling A, A has fInside 2 and
        // only B gets this clock.
        for (const cLuaCallstackFrame& frame : stack)
            if (cLuaProfileEntry* entry = entryOf(frame, state); entry && entry->fInside == 1)
                bump(entry->fAllClocks);
    } else if (ar->event == LUA_HOOKCALL) {
        // For example "update_12"; functions that share a name and line also share one entry.
        const std::string key = std::string(nameOr(ar, "<unnamed>")) + "_" + std::to_string(ar->currentline);
        cLuaProfileEntry& entry = state.fScopes[key];
        bump(entry.fCalls);
        bump(entry.fInside);
        // recordLuaCallstack has just pushed this call's frame, so back() exists and belongs to
        // it.
        stack.back().fProfileEntry = &entry;
        stack.back().fProfileGeneration = state.fGeneration;
    }
}

std::string buildLuaProfileReport(lua_State* L)
{
    cLuaProfileState& state = getProfileState(L);
    const int32_t total = state.fTotalClocks;
    const int32_t global = state.fGlobalScopeClocks;
    std::string report = "NAME\tCALLS\tMYCLOCKS%\tMYCLOCKS\tALLCLOCKS%\tALLCLOCKS\tINSIDE\n";
    appendf(report, "\n%s\t%d\t%f\t%d\t%f\t%d", "TOTAL", 0, 100.0, total, 100.0, total);
    appendf(report, "\n%s\t%d\t%f\t%d\t%f\t%d", "GlobalScope", 0, percent(global, total), global,
            percent(global, total), global);
    for (const auto& [key, entry] : state.fScopes)
        appendf(report, "\n%s\t%d\t%f\t%d\t%f\t%d\t%d", key.c_str(), entry.fCalls, percent(entry.fMyClocks, total),
                entry.fMyClocks, percent(entry.fAllClocks, total), entry.fAllClocks, entry.fInside);
    // Open frames still point at the entries destroyed here; the new generation makes entryOf
    // refuse them. On wrap-around 0 is skipped, because it marks frames made without the profiler.
    state.fScopes.clear();
    if (++state.fGeneration == 0)
        state.fGeneration = 1;
    return report;
}

} // namespace QIM

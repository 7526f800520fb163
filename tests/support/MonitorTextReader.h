#pragma once
// Reads a resource monitor's notification text back the way the scripts do, in a Lua 5.1 state of its own without
// the "os" library: the outer table of long strings, each string a table of records. Shared by the text's tests
// and its fuzz target.

#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

namespace DravelTest {

// One record as the scripts see it.
struct cReadNotification
{
    std::string domain;
    std::string name;
    lua_Number time = 0;
    lua_Number size = 0;
    bool isDir = false;
    std::string action;
};

// False with the Lua error in error when the text or a batch does not evaluate; false as well when evaluating set
// the global "escaped" (a name that ran as code).
inline bool readMonitorText(const std::string& text, std::vector<cReadNotification>& out, size_t& batches,
                            std::string& error)
{
    const std::unique_ptr<lua_State, decltype(&lua_close)> state(luaL_newstate(), &lua_close);
    lua_State* L = state.get();
    luaL_openlibs(L);
    lua_pushnil(L);
    lua_setglobal(L, "os");
    auto run = [&](const std::string& code) {
        if (luaL_loadbuffer(L, code.data(), code.size(), "text") == 0 && lua_pcall(L, 0, 1, 0) == 0)
            return true;
        error = lua_tostring(L, -1);
        return false;
    };
    auto text_field = [&](const char* key) {
        lua_getfield(L, -1, key);
        size_t size = 0;
        const char* bytes = lua_tolstring(L, -1, &size);
        std::string value = bytes ? std::string(bytes, size) : "<not a string>";
        lua_pop(L, 1);
        return value;
    };
    auto number_field = [&](const char* key) {
        lua_getfield(L, -1, key);
        const lua_Number value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    };
    out.clear();
    if (!run("return " + text))
        return false;
    batches = lua_objlen(L, -1);
    for (size_t b = 1; b <= batches; ++b) {
        lua_rawgeti(L, -1, static_cast<int>(b));
        size_t length = 0;
        const char* batch = lua_tolstring(L, -1, &length);
        const std::string inner = "return " + std::string(batch ? batch : "", length);
        lua_pop(L, 1);
        if (!run(inner))
            return false;
        const size_t count = lua_objlen(L, -1);
        for (size_t r = 1; r <= count; ++r) {
            lua_rawgeti(L, -1, static_cast<int>(r));
            cReadNotification n;
            n.domain = text_field("domain");
            n.name = text_field("name");
            n.time = number_field("time");
            n.size = number_field("size");
            lua_getfield(L, -1, "isDir");
            n.isDir = lua_toboolean(L, -1);
            lua_pop(L, 1);
            n.action = text_field("action");
            out.push_back(std::move(n));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    lua_getglobal(L, "escaped");
    if (!lua_isnil(L, -1)) {
        error = "a name ran as code";
        return false;
    }
    return true;
}

} // namespace DravelTest

// The notification text read back by Lua itself: batches of 4095, then 4096 records, and names from watched
// folders (quotes, backslashes, line breaks, the closing bracket of the long string, other bytes) unchanged and
// never run as code.

#include "dravel/DravelGUI/procs/MonitorNotificationText.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

namespace {

// Evaluates the text as the scripts do: the outer table of strings, each string a table of records.
tResourceMonitorNotifications evaluate(const std::string& text, size_t& batches)
{
    tResourceMonitorNotifications out;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushnil(L);
    lua_setglobal(L, "os");
    const std::string outer = "return " + text;
    EXPECT_EQ(luaL_loadstring(L, outer.c_str()), 0) << lua_tostring(L, -1);
    EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    batches = lua_objlen(L, -1);
    for (size_t b = 1; b <= batches; ++b) {
        lua_rawgeti(L, -1, static_cast<int>(b));
        size_t length = 0;
        const char* batch = lua_tolstring(L, -1, &length);
        const std::string inner = "return " + std::string(batch, length);
        lua_pop(L, 1);
        EXPECT_EQ(luaL_loadstring(L, inner.c_str()), 0) << lua_tostring(L, -1);
        EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
        const size_t count = lua_objlen(L, -1);
        for (size_t r = 1; r <= count; ++r) {
            lua_rawgeti(L, -1, static_cast<int>(r));
            cResourceMonitorNotification n;
            auto text = [&](const char* key) {
                lua_getfield(L, -1, key);
                size_t size = 0;
                const char* bytes = lua_tolstring(L, -1, &size);
                std::string value = bytes ? std::string(bytes, size) : "<not a string>";
                lua_pop(L, 1);
                return value;
            };
            auto number = [&](const char* key) {
                lua_getfield(L, -1, key);
                const lua_Number value = lua_tonumber(L, -1);
                lua_pop(L, 1);
                return value;
            };
            n.domain = text("domain");
            n.name = text("name");
            n.time = static_cast<int64_t>(number("time"));
            n.size = static_cast<int64_t>(number("size"));
            lua_getfield(L, -1, "isDir");
            n.isDir = lua_toboolean(L, -1);
            lua_pop(L, 1);
            const std::string action = text("action");
            for (int a = 0; a < 6; ++a)
                if (action == monitorActionName(a))
                    n.action = a;
            out.push_back(n);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    // Nothing ran: a name that escaped would have set this.
    lua_getglobal(L, "escaped");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_close(L);
    return out;
}

bool same(const cResourceMonitorNotification& a, const cResourceMonitorNotification& b)
{
    return a.domain == b.domain && a.name == b.name && a.time == b.time && a.size == b.size && a.isDir == b.isDir &&
           a.action == b.action;
}

TEST(MonitorNotificationText, HostileNamesReadBackUnchanged)
{
    const std::string closer = "]" + std::string(57, '=') + "]";
    const std::vector<std::string> names = {
        "plain.wav",
        "quote\" and back\\slash",
        "line\nbreak\r\ttab",
        closer + " escaped = 1 --",
        "\"" + closer + ",[" + std::string(57, '=') + "[",
        "caf\xc3\xa9 \xff\xfe invalid",
        std::string("bell\x07 del\x7f [[x]] 93\\0939"),
        "",
    };
    tResourceMonitorNotifications records;
    int action = 0;
    for (const std::string& name : names)
        records.push_back({"dom\"ain]]", name, -1700000000, 1234567890123, action % 2 == 1, action++ % 6});
    size_t batches = 0;
    const tResourceMonitorNotifications back = evaluate(monitorNotificationText(records), batches);
    EXPECT_EQ(batches, 1u);
    ASSERT_EQ(back.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_TRUE(same(back[i], records[i])) << i << ": " << back[i].name;
}

TEST(MonitorNotificationText, BatchesHold4095ThenEvery4096)
{
    const std::string empty = "{\n[" + std::string(57, '=') + "[{\n}]" + std::string(57, '=') + "]\n}";
    EXPECT_EQ(monitorNotificationText({}), empty);

    for (const auto& [count, expectedBatches, lastBatch] :
         std::vector<std::tuple<size_t, size_t, size_t>>{{4095, 1, 4095}, {4096, 2, 1}, {4095 + 4096 + 1, 3, 1}}) {
        tResourceMonitorNotifications records(count, {"d", "n", 1, 2, false, 1});
        size_t batches = 0;
        const std::string text = monitorNotificationText(records);
        EXPECT_EQ(evaluate(text, batches).size(), count);
        EXPECT_EQ(batches, expectedBatches) << count;
        // The records of the last batch follow its opening bracket.
        const std::string opener = "[" + std::string(57, '=') + "[{\n";
        const std::string tail = text.substr(text.rfind(opener));
        size_t records_in_tail = 0;
        for (size_t at = tail.find("{domain="); at != std::string::npos; at = tail.find("{domain=", at + 1))
            ++records_in_tail;
        EXPECT_EQ(records_in_tail, lastBatch) << count;
    }
}

} // namespace

// The string literals of Lua text that the scripts evaluate: escapes of the bytes that could end a literal or
// open a long bracket, and every byte value read back by Lua 5.1 as itself.

#include "dravel/lua/LuaStringLiteral.h"

#include <string>

#include <gtest/gtest.h>
#include <lua.hpp>

namespace {

// What Lua 5.1 makes of "return " + literal; a load or run failure gives its message prefixed by "error: ".
std::string literalEvaluated(const std::string& literal)
{
    lua_State* L = luaL_newstate();
    const std::string chunk = "return " + literal;
    std::string out;
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "literal") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
        out = std::string("error: ") + lua_tostring(L, -1);
    } else {
        size_t size = 0;
        const char* text = lua_tolstring(L, -1, &size);
        out.assign(text, size);
    }
    lua_close(L);
    return out;
}

TEST(LuaStringLiteral, EscapesWhatCouldEndTheLiteralAndKeepsTheRest)
{
    const struct
    {
        std::string bytes;
        std::string literal;
    } rows[] = {
        {"", "\"\""},
        {"plain name.wav", "\"plain name.wav\""},
        {"a\"b\\c", "\"a\\034b\\092c\""},
        {"]] x = 1 --[[", "\"\\093\\093 x = 1 --\\091\\091\""},
        {"\r\n7", "\"\\013\\0107\""},
        {std::string("\0\x1f\x7f", 3), "\"\\000\\031\\127\""},
        {"\xc3\xa9\xff", "\"\xc3\xa9\xff\""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(luaStringLiteral(row.bytes), row.literal);
        std::string appended = "x=";
        appendLuaStringLiteral(appended, row.bytes);
        EXPECT_EQ(appended, "x=" + row.literal);
    }
}

TEST(LuaStringLiteral, EveryByteComesBackFromLua)
{
    std::string all;
    for (int b = 0; b < 256; ++b) {
        // A digit after each byte: an escape must not take it in.
        const std::string bytes = std::string(1, char(b)) + "7";
        EXPECT_EQ(literalEvaluated(luaStringLiteral(bytes)), bytes) << "byte " << b;
        all += bytes;
    }
    EXPECT_EQ(literalEvaluated(luaStringLiteral(all)), all);
}

} // namespace

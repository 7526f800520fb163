#pragma once
// A Lua value held by native code: nil, boolean, number, string (any bytes), table (an ordered map, copied
// deeply), function (a C function, or a Lua function as its precompiled chunk) or userdata (a copy of the
// block's bytes, or a light pointer). Values are plain C++ values: they belong to no Lua state.

#include "platform/kits/Diluculum/LuaHeaders.h"

#include <compare>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Diluculum {

class LuaValue;

// A number truncated toward zero, saturated at the ends of the integer range; NaN gives 0. Plain casts of
// script numbers are undefined behaviour for NaN, infinities and huge values.
lua_Integer truncateToInteger(lua_Number n) noexcept;
// The same, saturated at the ends of the int range.
int truncateToInt(lua_Number n) noexcept;
using LuaValueList = std::vector<LuaValue>;
// Keys in LuaValue order: by type (nil, boolean, light userdata, number, string, table, function, userdata),
// then by value, so the entries of an array come in index order.
using LuaValueMap = std::map<LuaValue, LuaValue>;

class LuaValue
{
public:
    LuaValue() noexcept;
    LuaValue(bool value) noexcept;
    template <typename T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) LuaValue(T number)
    noexcept : fType(LUA_TNUMBER), fNumber(static_cast<lua_Number>(number)) {}
    LuaValue(const char* text);
    LuaValue(std::string text);
    LuaValue(const LuaValueMap& table);
    LuaValue(LuaValueMap&& table);
    LuaValue(lua_CFunction function) noexcept;

    // A Lua function, given as the bytes lua_dump wrote for it (its upvalues are not kept).
    static LuaValue luaFunction(std::string bytecode);
    // A full userdata, given as a copy of its block.
    static LuaValue userData(std::string bytes);
    static LuaValue lightUserData(void* pointer) noexcept;

    LuaValue(const LuaValue& other);
    LuaValue(LuaValue&& other) noexcept;
    LuaValue& operator=(const LuaValue& other);
    LuaValue& operator=(LuaValue&& other) noexcept;
    ~LuaValue();

    // LUA_TNIL, LUA_TBOOLEAN, LUA_TLIGHTUSERDATA, LUA_TNUMBER, LUA_TSTRING, LUA_TTABLE, LUA_TFUNCTION or
    // LUA_TUSERDATA.
    int type() const noexcept { return fType; }
    // The name Lua gives the type ("nil", "number", ...).
    std::string typeName() const;

    // Typed reads: a value of another type throws LuaTypeError. Nothing is converted.
    bool asBoolean() const;
    lua_Number asNumber() const;
    // The number truncated toward zero, saturated at the ends of the range (NaN gives 0).
    lua_Integer asInteger() const;
    const std::string& asString() const;
    const LuaValueMap& asTable() const;
    LuaValueMap& asTable();
    // The C function, or nullptr for a Lua function.
    lua_CFunction asCFunction() const;
    // The precompiled chunk of a Lua function (empty for a C function).
    const std::string& asFunctionBytecode() const;
    // The copied block of a full userdata.
    const std::string& asUserData() const;
    void* asLightUserData() const;

    // Table entry; the const form reads a missing key as nil, the other inserts nil.
    const LuaValue& operator[](const LuaValue& key) const;
    LuaValue& operator[](const LuaValue& key);

    // A total order (NaN sorts after every other number and equals itself), consistent with ==.
    std::strong_ordering operator<=>(const LuaValue& other) const;
    bool operator==(const LuaValue& other) const { return (*this <=> other) == 0; }

private:
    void expect(int type) const;

    int fType;
    bool fBoolean = false;
    lua_Number fNumber = 0;
    // The text of a string, the chunk of a Lua function, the block of a full userdata.
    std::string fBytes;
    std::unique_ptr<LuaValueMap> fTable;
    lua_CFunction fFunction = nullptr;
    void* fPointer = nullptr;
};

} // namespace Diluculum

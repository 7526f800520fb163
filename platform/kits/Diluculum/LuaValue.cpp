/*
 * Holds one Lua value as a type tag plus the field that belongs to it. Constructors and factories
 * set both together, and typed reads go through expect, which compares the tag before the field is
 * used. Tables own their map through a pointer, so copying a value copies nested tables too, while
 * a move hands the map over and leaves nil behind. The comparison operator orders values of all
 * types, which is what lets a LuaValue be a key of LuaValueMap.
 */
#include "platform/kits/Diluculum/LuaValue.h"

#include "platform/kits/Diluculum/LuaError.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace Diluculum {

namespace {

const char* typeNameOf(int type)
{
    switch (type) {
    case LUA_TNIL:
        return "nil";
    case LUA_TBOOLEAN:
        return "boolean";
    case LUA_TLIGHTUSERDATA:
    case LUA_TUSERDATA:
        return "userdata";
    case LUA_TNUMBER:
        return "number";
    case LUA_TSTRING:
        return "string";
    case LUA_TTABLE:
        return "table";
    case LUA_TFUNCTION:
        return "function";
    default:
        return "no value";
    }
}

// NaN needs its own rule because every < with it is false, which would make it equal to all
// numbers and break the map's ordering. For 1 and NaN the flags compare as false <=> true, which
// is less, so NaN comes last; two NaNs are equal.
std::strong_ordering compareNumbers(lua_Number a, lua_Number b)
{
    const bool aNaN = std::isnan(a);
    const bool bNaN = std::isnan(b);
    if (aNaN || bNaN)
        return aNaN <=> bNaN;
    if (a < b)
        return std::strong_ordering::less;
    if (b < a)
        return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

// std::less orders unrelated pointers consistently, which the built-in < does not promise.
std::strong_ordering comparePointers(const void* a, const void* b)
{
    if (std::less<const void*>()(a, b))
        return std::strong_ordering::less;
    if (std::less<const void*>()(b, a))
        return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

} // namespace

LuaValue::LuaValue() noexcept : fType(LUA_TNIL) {}

LuaValue::LuaValue(bool value) noexcept : fType(LUA_TBOOLEAN), fBoolean(value) {}

// text must not be null. Without this overload a string literal would convert to bool and make a
// boolean value.
LuaValue::LuaValue(const char* text) : fType(LUA_TSTRING), fBytes(text) {}

LuaValue::LuaValue(std::string text) : fType(LUA_TSTRING), fBytes(std::move(text)) {}

LuaValue::LuaValue(const LuaValueMap& table) : fType(LUA_TTABLE), fTable(std::make_unique<LuaValueMap>(table)) {}

LuaValue::LuaValue(LuaValueMap&& table) : fType(LUA_TTABLE), fTable(std::make_unique<LuaValueMap>(std::move(table))) {}

LuaValue::LuaValue(lua_CFunction function) noexcept : fType(LUA_TFUNCTION), fFunction(function) {}

// fFunction stays null, which is how asCFunction tells a Lua function from a C function.
LuaValue LuaValue::luaFunction(std::string bytecode)
{
    LuaValue v;
    v.fType = LUA_TFUNCTION;
    v.fBytes = std::move(bytecode);
    return v;
}

LuaValue LuaValue::userData(std::string bytes)
{
    LuaValue v;
    v.fType = LUA_TUSERDATA;
    v.fBytes = std::move(bytes);
    return v;
}

LuaValue LuaValue::lightUserData(void* pointer) noexcept
{
    LuaValue v;
    v.fType = LUA_TLIGHTUSERDATA;
    // Only the address is kept; the block it points to is not owned.
    v.fPointer = pointer;
    return v;
}

LuaValue::LuaValue(const LuaValue& other)
    : fType(other.fType), fBoolean(other.fBoolean), fNumber(other.fNumber), fBytes(other.fBytes),
      fTable(other.fTable ? std::make_unique<LuaValueMap>(*other.fTable) : nullptr), fFunction(other.fFunction),
      fPointer(other.fPointer)
{}

// A moved-from value is nil, never a table without its map.
LuaValue::LuaValue(LuaValue&& other) noexcept
    : fType(std::exchange(other.fType, LUA_TNIL)), fBoolean(other.fBoolean), fNumber(other.fNumber),
      fBytes(std::move(other.fBytes)), fTable(std::move(other.fTable)), fFunction(other.fFunction),
      fPointer(other.fPointer)
{}

LuaValue& LuaValue::operator=(const LuaValue& other)
{
    if (this != &other) {
        // The copy is finished before anything here changes, so a failed allocation leaves this
        // value intact. It also allows other to be an entry of this value's own table, which the
        // assignment destroys.
        LuaValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

LuaValue& LuaValue::operator=(LuaValue&& other) noexcept
{
    if (this != &other) {
        fType = std::exchange(other.fType, LUA_TNIL);
        fBoolean = other.fBoolean;
        fNumber = other.fNumber;
        fBytes = std::move(other.fBytes);
        fTable = std::move(other.fTable);
        fFunction = other.fFunction;
        fPointer = other.fPointer;
    }
    return *this;
}

LuaValue::~LuaValue() = default;

std::string LuaValue::typeName() const
{
    return typeNameOf(fType);
}

// The tags must match exactly: a number is not accepted as a string, nor light userdata as full.
// Constructing the exception also calls the Lua error logger, so a failed read is reported even if
// the caller catches it.
void LuaValue::expect(int type) const
{
    if (fType != type)
        throw LuaTypeError(typeNameOf(type), typeNameOf(fType));
}

bool LuaValue::asBoolean() const
{
    expect(LUA_TBOOLEAN);
    return fBoolean;
}

lua_Integer truncateToInteger(lua_Number n) noexcept
{
    using Limits = std::numeric_limits<lua_Integer>;
    // NaN would fail both range tests below and reach the cast, so it is handled first.
    if (std::isnan(n))
        return 0;
    // Both bounds are powers of two, so they are exact doubles.
    if (n >= -static_cast<lua_Number>(Limits::min()))
        return Limits::max();
    // What passes both tests fits the type, and the cast drops the fraction: -2.7 gives -2.
    if (n <= static_cast<lua_Number>(Limits::min()))
        return Limits::min();
    return static_cast<lua_Integer>(n);
}

int truncateToInt(lua_Number n) noexcept
{
    // Clamped while still a lua_Integer, since narrowing first could wrap: with a 32-bit int, 3e9
    // gives 2147483647.
    return static_cast<int>(std::clamp<lua_Integer>(truncateToInteger(n), std::numeric_limits<int>::min(),
                                                    std::numeric_limits<int>::max()));
}

lua_Number LuaValue::asNumber() const
{
    expect(LUA_TNUMBER);
    return fNumber;
}

lua_Integer LuaValue::asInteger() const
{
    expect(LUA_TNUMBER);
    return truncateToInteger(fNumber);
}

const std::string& LuaValue::asString() const
{
    expect(LUA_TSTRING);
    return fBytes;
}

const LuaValueMap& LuaValue::asTable() const
{
    expect(LUA_TTABLE);
    // A value with the table tag has a map, because the constructors set both and a move resets
    // the tag of its source.
    return *fTable;
}

LuaValueMap& LuaValue::asTable()
{
    expect(LUA_TTABLE);
    return *fTable;
}

lua_CFunction LuaValue::asCFunction() const
{
    expect(LUA_TFUNCTION);
    return fFunction;
}

const std::string& LuaValue::asFunctionBytecode() const
{
    expect(LUA_TFUNCTION);
    return fBytes;
}

const std::string& LuaValue::asUserData() const
{
    expect(LUA_TUSERDATA);
    return fBytes;
}

void* LuaValue::asLightUserData() const
{
    expect(LUA_TLIGHTUSERDATA);
    return fPointer;
}

const LuaValue& LuaValue::operator[](const LuaValue& key) const
{
    // Static because the function returns a reference, which must outlive the call; all missing
    // keys share this one nil.
    static const LuaValue nil;
    const LuaValueMap& table = asTable();
    auto it = table.find(key);
    return it == table.end() ? nil : it->second;
}

LuaValue& LuaValue::operator[](const LuaValue& key)
{
    // Even a plain read through this form adds a nil entry for a missing key, which then counts in
    // iteration and comparison.
    return asTable()[key];
}

std::strong_ordering LuaValue::operator<=>(const LuaValue& other) const
{
    // The type tag decides first, so the number 10 sorts before the string "2": LUA_TNUMBER is 3
    // and LUA_TSTRING is 4.
    if (fType != other.fType)
        return fType <=> other.fType;
    switch (fType) {
    case LUA_TBOOLEAN:
        return fBoolean <=> other.fBoolean;
    case LUA_TNUMBER:
        return compareNumbers(fNumber, other.fNumber);
    case LUA_TLIGHTUSERDATA:
        return comparePointers(fPointer, other.fPointer);
    case LUA_TTABLE:
        // Entries are compared in key order, key before value, and nested tables recurse through
        // this operator. When one table runs out first it is the lesser: {[1]=5} sorts before
        // {[1]=5, [2]=0}.
        return std::lexicographical_compare_three_way(fTable->begin(), fTable->end(), other.fTable->begin(),
                                                      other.fTable->end(), [](const auto& a, const auto& b) {
                                                          if (auto c = a.first <=> b.first; c != 0)
                                                              return c;
                                                          return a.second <=> b.second;
                                                      });
    // Two Lua functions both have a null fFunction, so their bytecode decides; two C functions
    // with the same pointer both have empty bytes and are equal.
    case LUA_TFUNCTION:
        if (auto c = comparePointers(reinterpret_cast<const void*>(fFunction),
                                     reinterpret_cast<const void*>(other.fFunction));
            c != 0)
            return c;
        return fBytes <=> other.fBytes;
    case LUA_TSTRING:
    case LUA_TUSERDATA:
        return fBytes <=> other.fBytes;
    // Nil carries no data, so two nils are equal.
    default:
        return std::strong_ordering::equal;
    }
}

} // namespace Diluculum

/*
 * Turns a Lua value into a flat byte string and back, and clones a value by doing one after the
 * other. cEncoder walks the value depth first and appends to a C++ string; cDecoder reads the
 * bytes in order and builds the result directly on the Lua stack. Both number tables in the order
 * they first appear, so a change to that order on one side needs the same change on the other.
 * Failures are thrown as LuaError from the bodies that the NativeFunction wrappers run.
 */
#include "platform/kits/marshal/Marshal.h"

#include "platform/kits/Diluculum/LuaConvert.h"
#include "platform/kits/Diluculum/LuaError.h"
#include "platform/kits/Diluculum/NativeFunction.h"
#include "platform/kits/Diluculum/ProtectedCall.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

namespace Marshal {

namespace {

using Diluculum::LuaError;

enum : unsigned char
{
    kNil = 0x00,
    kFalse = 0x01,
    kTrue = 0x02,
    kNumber = 0x03,
    kString = 0x04,
    kTable = 0x05,
    kReference = 0x06,
};

constexpr const char* kStackOverflow = "marshal: Lua stack overflow";

// The encoder holds buffers, so its stack grows without a Lua error.
void reserveStack(lua_State* L, int slots)
{
    if (!Diluculum::Impl::ReserveStack(L, slots))
        throw LuaError(kStackOverflow);
}

// The decoder holds nothing that needs destroying: a memory error may pass it by.
void needStack(lua_State* L, int slots)
{
    if (!lua_checkstack(L, slots))
        throw LuaError(kStackOverflow);
}

class cEncoder
{
public:
    explicit cEncoder(lua_State* L) : fL(L) {}

    std::string encode(int index)
    {
        value(index, 0);
        return std::move(fOut);
    }

private:
    // Shifting instead of copying memory gives little-endian bytes on any host: the uint32_t 258
    // becomes 02 01 00 00.
    template <typename T> void put(T v)
    {
        for (size_t i = 0; i < sizeof(T); ++i)
            fOut.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }

    uint32_t checkedCount(size_t n)
    {
        if (n > std::numeric_limits<uint32_t>::max())
            throw LuaError("marshal: value too large to encode");
        return static_cast<uint32_t>(n);
    }

    // index must be absolute, since nested tables push keys and values while their parent's are
    // still in use.
    void value(int index, int depth)
    {
        const int type = lua_type(fL, index);
        switch (type) {
        case LUA_TNIL:
            fOut.push_back(kNil);
            return;
        case LUA_TBOOLEAN:
            fOut.push_back(lua_toboolean(fL, index) ? kTrue : kFalse);
            return;
        case LUA_TNUMBER: {
            const lua_Number number = lua_tonumber(fL, index);
            uint64_t bits = 0;
            static_assert(sizeof(bits) == sizeof(number));
            std::memcpy(&bits, &number, sizeof(bits));
            fOut.push_back(kNumber);
            put(bits);
            return;
        }
        case LUA_TSTRING: {
            size_t length = 0;
            // Reached for real strings only: on a number this call would convert the value in
            // place, which confuses lua_next when it is a key.
            const char* text = lua_tolstring(fL, index, &length);
            fOut.push_back(kString);
            put<uint32_t>(checkedCount(length));
            fOut.append(text, length);
            return;
        }
        case LUA_TTABLE:
            table(index, depth);
            return;
        default:
            throw LuaError(std::string("marshal: cannot encode ") + lua_typename(fL, type));
        }
    }

    // Writes a tag, a pair count and the pairs, or a reference if the table was met before. The
    // lookup precedes the depth test, so a cycle ends here instead of nesting. {true} takes 15
    // bytes: tag 1, count 4, key 9, value 1.
    void table(int index, int depth)
    {
        const void* identity = lua_topointer(fL, index);
        if (auto it = fTables.find(identity); it != fTables.end()) {
            fOut.push_back(kReference);
            put<uint32_t>(it->second);
            return;
        }
        if (depth >= kMaxDepth)
            throw LuaError("marshal: nesting too deep");
        const uint32_t number = checkedCount(fTables.size() + 1);
        // Registered before the pairs are visited, so a table that contains itself finds its own
        // number.
        fTables.emplace(identity, number);
        fOut.push_back(kTable);
        // An offset, not a pointer, because fOut may reallocate as pairs are appended; the zero
        // count is overwritten after the loop.
        const size_t countAt = fOut.size();
        put<uint32_t>(0);
        uint32_t pairs = 0;
        reserveStack(fL, 3);
        lua_pushnil(fL);
        while (lua_next(fL, index) != 0) {
            const int top = lua_gettop(fL);
            value(top - 1, depth + 1);
            value(top, depth + 1);
            // Drops the value but keeps the key, which the next lua_next call needs; the last call
            // pops it.
            lua_pop(fL, 1);
            pairs = checkedCount(size_t{pairs} + 1);
        }
        for (int i = 0; i < 4; ++i)
            fOut[countAt + i] = static_cast<char>((pairs >> (8 * i)) & 0xFF);
    }

    lua_State* fL;
    std::string fOut;
    std::unordered_map<const void*, uint32_t> fTables;
};

// Reads bytes it does not own, so the source string must stay on the Lua stack until decode
// returns.
class cDecoder
{
public:
    cDecoder(lua_State* L, const char* bytes, size_t size)
        : fL(L), fNext(reinterpret_cast<const unsigned char*>(bytes)), fLeft(size)
    {}

    // Pushes the decoded value.
    void decode()
    {
        needStack(fL, 2);
        // Holds the decoded tables by number, below the result, until lua_remove takes it out.
        lua_newtable(fL);
        fTables = lua_gettop(fL);
        value(0);
        if (fLeft != 0)
            throw LuaError("marshal: trailing bytes after the value");
        lua_remove(fL, fTables);
    }

private:
    void need(size_t n)
    {
        if (fLeft < n)
            throw LuaError("marshal: truncated input");
    }

    unsigned char byte()
    {
        need(1);
        --fLeft;
        return *fNext++;
    }

    template <typename T> T read()
    {
        need(sizeof(T));
        T v = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            v |= static_cast<T>(fNext[i]) << (8 * i);
        fNext += sizeof(T);
        fLeft -= sizeof(T);
        return v;
    }

    void value(int depth)
    {
        needStack(fL, 3);
        switch (byte()) {
        case kNil:
            lua_pushnil(fL);
            return;
        case kFalse:
            lua_pushboolean(fL, 0);
            return;
        case kTrue:
            lua_pushboolean(fL, 1);
            return;
        case kNumber: {
            const uint64_t bits = read<uint64_t>();
            lua_Number number = 0;
            std::memcpy(&number, &bits, sizeof(number));
            lua_pushnumber(fL, number);
            return;
        }
        case kString: {
            const uint32_t length = read<uint32_t>();
            need(length);
            lua_pushlstring(fL, reinterpret_cast<const char*>(fNext), length);
            fNext += length;
            fLeft -= length;
            return;
        }
        case kTable:
            table(depth);
            return;
        case kReference: {
            const uint32_t number = read<uint32_t>();
            // Accepts only numbers already given out; the table may still be filling, as in a
            // cycle.
            if (number == 0 || number > fTableCount)
                throw LuaError("marshal: invalid table reference");
            lua_rawgeti(fL, fTables, static_cast<int>(number));
            return;
        }
        default:
            throw LuaError("marshal: invalid tag");
        }
    }

    void table(int depth)
    {
        // The outermost table has depth 0, so 200 levels pass and the 201st is refused, as in the
        // encoder.
        if (depth >= kMaxDepth)
            throw LuaError("marshal: nesting too deep");
        const uint32_t pairs = read<uint32_t>();
        // Every pair takes two bytes at least: a count beyond that is a lie, refused before any allocation.
        if (pairs > fLeft / 2)
            throw LuaError("marshal: truncated input");
        if (fTableCount >= static_cast<uint32_t>(std::numeric_limits<int>::max()))
            throw LuaError("marshal: too many tables");
        lua_newtable(fL);
        const int table = lua_gettop(fL);
        lua_pushvalue(fL, table);
        // Numbered before its pairs are read, as in the encoder; otherwise a reference back to
        // this table would fail or hit the wrong one.
        lua_rawseti(fL, fTables, static_cast<int>(++fTableCount));
        for (uint32_t i = 0; i < pairs; ++i) {
            value(depth + 1);
            // lua_rawset would raise its own error for these keys, without the marshal prefix.
            const int keyType = lua_type(fL, -1);
            if (keyType == LUA_TNIL || (keyType == LUA_TNUMBER && std::isnan(lua_tonumber(fL, -1))))
                throw LuaError("marshal: invalid table key");
            value(depth + 1);
            // Pops key and value, so the stack does not grow with the pair count; a repeated key
            // keeps the last value.
            lua_rawset(fL, table);
        }
    }

    lua_State* fL;
    const unsigned char* fNext;
    size_t fLeft;
    int fTables = 0;
    uint32_t fTableCount = 0;
};

// Pushes the encoding of the value at index 1; the encoder's buffers are gone when it returns.
void pushEncoding(lua_State* L)
{
    Diluculum::Impl::PushLuaValue(L, Diluculum::LuaValue(cEncoder(L).encode(1)));
}

int encodeBody(lua_State* L)
{
    lua_settop(L, 1);
    pushEncoding(L);
    return 1;
}

int decodeBody(lua_State* L)
{
    // Tests the type strictly, so a number is refused rather than converted.
    if (lua_type(L, 1) != LUA_TSTRING)
        throw LuaError("marshal: decode expects a string");
    size_t size = 0;
    const char* bytes = lua_tolstring(L, 1, &size);
    cDecoder(L, bytes, size).decode();
    return 1;
}

int cloneBody(lua_State* L)
{
    // With exactly one value left, the encoding lands at index 2 and stays there while the decoder
    // reads it.
    lua_settop(L, 1);
    pushEncoding(L);
    size_t size = 0;
    const char* bytes = lua_tolstring(L, 2, &size);
    cDecoder(L, bytes, size).decode();
    return 1;
}

// The bodies throw C++ exceptions, so they are registered only through the NativeFunction wrapper.
const luaL_Reg kFunctions[] = {
    {"encode", Diluculum::NativeFunction<&encodeBody, &Diluculum::plainErrorText>},
    {"decode", Diluculum::NativeFunction<&decodeBody, &Diluculum::plainErrorText>},
    {"clone", Diluculum::NativeFunction<&cloneBody, &Diluculum::plainErrorText>},
    {nullptr, nullptr},
};

} // namespace

int luaopen_marshal(lua_State* L)
{
    luaL_register(L, "marshal", kFunctions);
    return 1;
}

void open(lua_State* L)
{
    // lua_cpcall catches Lua errors raised while registering and discards the loader's result.
    if (const int status = lua_cpcall(L, luaopen_marshal, nullptr))
        Diluculum::Impl::ThrowOnLuaError(L, status);
}

} // namespace Marshal

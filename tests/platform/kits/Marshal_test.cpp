/*
 * Tests the marshal module, which turns Lua values into bytes and back, and clones them directly.
 * The fixture opens the module in a new LuaState per test; most checks then run as Lua code and
 * return their verdicts to C++ as a value list. Some tests fix the exact bytes, some check round
 * trips including shared and cyclic tables, and the rest feed in unsupported values or damaged
 * bytes. Bad input has to end in a Lua error that pcall can catch and whose text starts with
 * "marshal: ".
 */
#include "platform/kits/marshal/Marshal.h"

#include "platform/kits/Diluculum/LuaState.h"
#include "tests/support/luakit/LuaTestPrint.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using Diluculum::LuaState;
using Diluculum::LuaValue;
using Diluculum::LuaValueList;

namespace {

class MarshalTest : public ::testing::Test
{
protected:
    void SetUp() override { Marshal::open(state.getState()); }

    // The error text of marshal.decode on bytes, or "ok".
    std::string decodeError(const std::string& bytes)
    {
        // The bytes travel through a global and not inside the source text, so NULs, quotes and
        // line breaks need no escaping.
        state.setGlobal("input", LuaValue(bytes));
        const LuaValueList r = state.doString("local ok, e = pcall(marshal.decode, input) return ok and 'ok' or e");
        return r.at(0).asString();
    }

    LuaState state;
};

// Four bytes, lowest first, as the format stores lengths, counts and table references: u32(2)
// gives 02 00 00 00.
std::string u32(uint32_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
            static_cast<char>(v >> 24)};
}

} // namespace

TEST_F(MarshalTest, TheEncodingIsTheDocumentedByteFormat)
{
    const LuaValueList r =
        state.doString("return marshal.encode(nil), marshal.encode(false), marshal.encode(true), marshal.encode(1),"
                       " marshal.encode('a\\0'), marshal.encode({7}), marshal.encode()");
    // Tag 3 is followed by the eight bytes of the double, lowest first. 1.0 has the bits
    // 3FF0000000000000, so f0 3f come last; 7.0 is 401C000000000000. The length 9 is needed
    // because of the NULs inside.
    const std::string one("\x03\x00\x00\x00\x00\x00\x00\xf0\x3f", 9);
    const std::string number7("\x03\x00\x00\x00\x00\x00\x00\x1c\x40", 9);
    // {7} is tag 5, a count of one pair, then key 1 and value 7. Calling encode without an
    // argument gives the same single zero byte as nil.
    EXPECT_EQ(
        r, (LuaValueList{LuaValue(std::string(1, '\0')), LuaValue("\x01"), LuaValue("\x02"), LuaValue(one),
                         LuaValue(std::string("\x04", 1) + u32(2) + std::string("a\0", 2)),
                         LuaValue(std::string("\x05", 1) + u32(1) + one + number7), LuaValue(std::string(1, '\0'))}));
}

TEST_F(MarshalTest, ValuesRoundTripExactly)
{
    // The helper same is stricter than ==: it accepts NaN against NaN and tells 0 from -0.0 by the
    // sign of 1 / a. It walks the pairs of both tables, since the first loop alone would miss keys
    // present just in b. The final select('#', ...) shows that decoding nil returns one value and
    // not none.
    const LuaValueList r = state.doString(R"(
        local function same(a, b)
            if type(a) ~= type(b) then return false end
            if type(a) ~= 'table' then
                if a ~= a then return b ~= b end
                if a == 0 and b == 0 then return 1 / a == 1 / b end
                return a == b
            end
            for k, v in pairs(a) do if not same(v, b[k]) then return false end end
            for k in pairs(b) do if a[k] == nil then return false end end
            return true
        end
        local values = { true, false, 0, -0.0, 1 / 0, -1 / 0, 0.1, 2 ^ 53 + 2, -5e-324, 1.7976931348623157e308,
                         '', 'a\0b\0', string.rep('\255', 1000),
                         { 1, 2, { x = 'y', [true] = { [1.5] = -0.0 } }, [-3] = 'neg', ['\0'] = {} } }
        for i = 1, #values do
            local v = values[i]
            if not same(v, marshal.decode(marshal.encode(v))) then return 'decode ' .. i end
            if not same(v, marshal.clone(v)) then return 'clone ' .. i end
        end
        local nan = marshal.decode(marshal.encode(0 / 0))
        return nan ~= nan, marshal.decode(marshal.encode(nil)) == nil, select('#', marshal.decode('\0'))
    )");
    EXPECT_EQ(r, (LuaValueList{LuaValue(true), LuaValue(true), LuaValue(1)}));
}

TEST_F(MarshalTest, SharedAndCyclicTablesStaySharedInTheCopy)
{
    // Tables are compared by identity here: the copy must be new, yet its a, b, list[1] and the
    // key that was shared must all be one table, and self must point to the copy. The second part
    // shows that clone copies the raw contents and drops the metatable.
    const LuaValueList r = state.doString(R"(
        local shared = { 'shared' }
        local t = { a = shared, b = shared, list = { shared } }
        t.self = t
        t[shared] = shared
        local results = {}
        for _, c in ipairs({ marshal.decode(marshal.encode(t)), marshal.clone(t) }) do
            local s = c.a
            results[#results + 1] = c ~= t and s ~= shared and s == c.b and s == c.list[1] and c.self == c
                and c[s] == s and s[1] == 'shared'
        end
        local m = setmetatable({ 1 }, { __index = function() return 'meta' end })
        local copy = marshal.clone(m)
        return results[1], results[2], getmetatable(copy) == nil, copy[1]
    )");
    EXPECT_EQ(r, (LuaValueList{LuaValue(true), LuaValue(true), LuaValue(true), LuaValue(1)}));
}

TEST_F(MarshalTest, ValuesThatCannotBeEncodedRaiseLuaErrors)
{
    // 200 wraps around an empty table give 201 levels, one too many. In { 1, { print } } the error
    // names the inner function, not the table around it.
    const LuaValueList r = state.doString(R"(
        local deep = {}
        for i = 1, 200 do deep = { deep } end
        local errors = {}
        for _, v in ipairs({ print, function() end, io.stdout, coroutine.create(function() end), { 1, { print } }, deep }) do
            errors[#errors + 1] = select(2, pcall(marshal.encode, v))
        end
        errors[#errors + 1] = select(2, pcall(marshal.clone, { f = print }))
        return unpack(errors)
    )");
    const LuaValueList expected = {
        LuaValue("marshal: cannot encode function"), LuaValue("marshal: cannot encode function"),
        LuaValue("marshal: cannot encode userdata"), LuaValue("marshal: cannot encode thread"),
        LuaValue("marshal: cannot encode function"), LuaValue("marshal: nesting too deep"),
        LuaValue("marshal: cannot encode function"),
    };
    EXPECT_EQ(r, expected);
    // 199 wraps give 200 levels, the deepest accepted. Each wrapping table costs 14 bytes, 1 for
    // the tag, 4 for the count and 9 for the key 1, and the empty innermost table costs 5: 199 *
    // 14 + 5 = 2791.
    EXPECT_EQ(state.doString("local t = {} for i = 1, 199 do t = { t } end"
                             " return #marshal.encode(marshal.decode(marshal.encode(t)))"),
              LuaValueList{LuaValue(199 * 14 + 5)});
}

TEST_F(MarshalTest, MalformedInputRaisesLuaErrors)
{
    // Each round opens a table with one pair whose key is true and whose value is the next table.
    // kMaxDepth + 1 rounds go one level past the limit, and the depth error must come before the
    // missing last value is noticed.
    std::string tooDeep;
    for (int i = 0; i <= Marshal::kMaxDepth; ++i)
        tooDeep += "\x05" + u32(1) + "\x02";
    const std::string nanBits("\x03\x00\x00\x00\x00\x00\x00\xf8\x7f", 9);
    struct Case
    {
        std::string bytes;
        const char* error;
    };
    // Lengths and counts far larger than the input must be reported as truncation. Table
    // references count from 1 in the order the tables open, so 0 is invalid, and so is 2 when one
    // table exists. The last case is valid: the table uses itself as a key while it is still being
    // filled.
    const std::vector<Case> cases = {
        {"", "marshal: truncated input"},
        {"\x07", "marshal: invalid tag"},
        {"\x04" + u32(3) + "ab", "marshal: truncated input"},
        {"\x04" + u32(0xFFFFFFFF), "marshal: truncated input"},
        {"\x05" + u32(0x7FFFFFFF) + "\x02\x02", "marshal: truncated input"},
        {"\x05" + u32(1) + "\x02", "marshal: truncated input"},
        {"\x06" + u32(1), "marshal: invalid table reference"},
        {"\x05" + u32(1) + "\x02\x06" + u32(2), "marshal: invalid table reference"},
        {"\x05" + u32(1) + "\x06" + u32(0) + "\x02", "marshal: invalid table reference"},
        {std::string("\x05", 1) + u32(1) + std::string(1, '\0') + "\x02", "marshal: invalid table key"},
        {"\x05" + u32(1) + nanBits + "\x02", "marshal: invalid table key"},
        {std::string(2, '\0'), "marshal: trailing bytes after the value"},
        {"\x03\x00", "marshal: truncated input"},
        {tooDeep, "marshal: nesting too deep"},
        {"\x05" + u32(1) + "\x06" + u32(1) + "\x02", "ok"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeError(c.bytes), c.error) << testing::PrintToString(c.bytes);
    EXPECT_EQ(state.doString("return select(2, pcall(marshal.decode, 5))"),
              LuaValueList{LuaValue("marshal: decode expects a string")});
}

TEST_F(MarshalTest, EveryCutOrChangedByteOfAnEncodingIsHandled)
{
    // Holds strings, numbers, a boolean, nested tables and a table met several times, so the loops
    // below also hit the bytes of table references.
    const std::string full = state
                                 .doString("local s = { 'x' } return marshal.encode({ 1, 'two', { s, s }, [s] = true,"
                                           " n = -0.0 })")[0]
                                 .asString();
    // The format carries no spare bytes at the end, so every proper prefix, the empty one
    // included, must be recognised as cut off.
    for (size_t n = 0; n < full.size(); ++n)
        EXPECT_EQ(decodeError(full.substr(0, n)), "marshal: truncated input") << n;
    for (size_t i = 0; i < full.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) {
            std::string changed = full;
            changed[i] = static_cast<char>(changed[i] ^ (1 << bit));
            // A flipped bit may still give a valid encoding, for example 'x' turning into 'y', so
            // "ok" is allowed. Otherwise the text must begin with the module's prefix, which is
            // what rfind at position 0 tests.
            const std::string result = decodeError(changed);
            EXPECT_TRUE(result == "ok" || result.rfind("marshal: ", 0) == 0) << result;
        }
}

TEST_F(MarshalTest, TheModuleIsAGlobalAndALoadedPackage)
{
    EXPECT_EQ(state.doString("return require('marshal') == marshal, package.loaded.marshal == marshal"),
              (LuaValueList{LuaValue(true), LuaValue(true)}));
    // Without the standard libraries there is no package table to register in, yet open must still
    // provide the global.
    LuaState bare(false);
    Marshal::open(bare.getState());
    EXPECT_EQ(bare.doString("return marshal.decode(marshal.encode('v'))"), LuaValueList{LuaValue("v")});
}

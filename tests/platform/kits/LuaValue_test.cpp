/*
 * Checks LuaValue as a plain C++ value, with no Lua state involved: typed reads, number
 * conversion, ordering, copying and moving. Typed reads do not coerce, so a mismatch surfaces as a
 * LuaTypeError whose text names both types. The ordering tests matter because LuaValue is the key
 * of LuaValueMap, which needs a consistent order for every key, NaN included. The last test covers
 * the logger that error constructors report to; it is shared state and has to be uninstalled
 * again.
 */
#include "platform/kits/Diluculum/LuaValue.h"

#include "platform/kits/Diluculum/LuaError.h"
#include "tests/support/luakit/LuaTestPrint.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using Diluculum::LuaValue;
using Diluculum::LuaValueMap;

TEST(LuaValue, TypedReadsOfAnotherTypeFailWithTheTypeMismatchText)
{
    struct Case
    {
        LuaValue value;
        std::function<void(const LuaValue&)> read;
        const char* text;
    };
    // Lua itself would accept "5" as a number, but these reads do not convert. The lambdas take a
    // const reference, so the last case exercises the const subscript.
    const std::vector<Case> cases = {
        {LuaValue("5"), [](const LuaValue& v) { v.asNumber(); },
         "Type mismatch: 'number' was expected but 'string' was found."},
        {LuaValue(5), [](const LuaValue& v) { v.asString(); },
         "Type mismatch: 'string' was expected but 'number' was found."},
        {LuaValue(1), [](const LuaValue& v) { v.asBoolean(); },
         "Type mismatch: 'boolean' was expected but 'number' was found."},
        {LuaValue("1"), [](const LuaValue& v) { v.asInteger(); },
         "Type mismatch: 'number' was expected but 'string' was found."},
        {LuaValue(), [](const LuaValue& v) { v.asTable(); },
         "Type mismatch: 'table' was expected but 'nil' was found."},
        {LuaValue(LuaValueMap{}), [](const LuaValue& v) { v.asString(); },
         "Type mismatch: 'string' was expected but 'table' was found."},
        {LuaValue(true), [](const LuaValue& v) { v[LuaValue(1)]; },
         "Type mismatch: 'table' was expected but 'boolean' was found."},
    };
    for (const Case& c : cases) {
        try {
            c.read(c.value);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const Diluculum::LuaTypeError& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST(LuaValue, AsIntegerTruncatesTowardZeroAndSaturates)
{
    using tLimits = std::numeric_limits<lua_Integer>;
    EXPECT_EQ(LuaValue(2.9).asInteger(), 2);
    EXPECT_EQ(LuaValue(-2.9).asInteger(), -2);
    // NaN and values outside the integer range have no defined result in a plain C++ cast, so they
    // need fixed answers: 0 for NaN, the nearest limit for the others.
    EXPECT_EQ(LuaValue(std::nan("")).asInteger(), 0);
    EXPECT_EQ(LuaValue(1e300).asInteger(), tLimits::max());
    EXPECT_EQ(LuaValue(-1e300).asInteger(), tLimits::min());
    // The literal is 2^53 + 1, which a double cannot hold. It is rounded to 9007199254740992
    // before asInteger sees it.
    EXPECT_EQ(LuaValue(9007199254740993.0).asInteger(), 9007199254740992);
}

TEST(LuaValue, MapOrderIsByTypeThenValueSoArraysComeInIndexOrder)
{
    LuaValueMap table;
    // Keys go in unsorted and come out as booleans, numbers, then strings. 2 precedes 10 because
    // numbers compare by value and not as text.
    for (const LuaValue& key :
         {LuaValue("b"), LuaValue(10), LuaValue(2), LuaValue(true), LuaValue("a"), LuaValue(-1.5), LuaValue(false)})
        table[key] = LuaValue(1);
    std::vector<LuaValue> keys;
    for (const auto& entry : table)
        keys.push_back(entry.first);
    const std::vector<LuaValue> expected = {LuaValue(false), LuaValue(true), LuaValue(-1.5), LuaValue(2),
                                            LuaValue(10),    LuaValue("a"),  LuaValue("b")};
    EXPECT_EQ(keys, expected);

    // NaN is ordered too, so a map stays consistent with it.
    EXPECT_EQ(LuaValue(std::nan("")), LuaValue(std::nan("")));
    // With the built-in <, NaN would be neither less nor greater than any number, and a map would
    // take it for equal to each of them. Placing it after the numbers avoids that.
    EXPECT_LT(LuaValue(1e308), LuaValue(std::nan("")));
}

TEST(LuaValue, TablesAreDeepValuesAndSubscriptReadsMissingKeysAsNil)
{
    LuaValueMap inner{{LuaValue(1), LuaValue(std::string("a\0b", 3))}};
    LuaValue outer(LuaValueMap{{LuaValue("inner"), LuaValue(inner)}});
    LuaValue copy = outer;
    // Writes two levels down in the copy; outer must keep its old string, which shows that nested
    // tables are not shared.
    copy["inner"][LuaValue(1)] = LuaValue("changed");
    EXPECT_EQ(outer["inner"][LuaValue(1)].asString(), std::string("a\0b", 3));
    EXPECT_NE(copy, outer);

    // Through a const reference a missing key reads as nil and the table keeps its one entry. The
    // non-const subscript below inserts the key, taking the size from 1 to 2.
    const LuaValue& constOuter = outer;
    EXPECT_EQ(constOuter["missing"].type(), LUA_TNIL);
    EXPECT_EQ(outer.asTable().size(), 1u);
    outer["missing"];
    EXPECT_EQ(outer.asTable().size(), 2u);

    LuaValue moved = std::move(copy);
    EXPECT_EQ(copy.type(), LUA_TNIL);
    EXPECT_EQ(moved["inner"][LuaValue(1)].asString(), "changed");
}

namespace {
// The logger is a plain function pointer and cannot capture anything, so the texts are collected
// in a global.
std::vector<std::string> gLogged;
void logError(const char* what)
{
    gLogged.emplace_back(what);
}
} // namespace

TEST(LuaError, EveryConstructionReachesTheInstalledLogger)
{
    gLogged.clear();
    Diluculum::setLuaErrorLogger(&logError);
    EXPECT_THROW(LuaValue(1).asString(), Diluculum::LuaTypeError);
    Diluculum::LuaRunTimeError runTime("stop");
    // Uninstalling restores silence for later tests; "quiet" is constructed after it and must be
    // absent from the log.
    Diluculum::setLuaErrorLogger(nullptr);
    Diluculum::LuaError unlogged("quiet");
    EXPECT_EQ(gLogged,
              (std::vector<std::string>{"Type mismatch: 'string' was expected but 'number' was found.", "stop"}));
}

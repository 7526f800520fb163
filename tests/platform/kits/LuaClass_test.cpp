/*
 * Checks how a C++ class is exposed to Lua: its registration, method calls, error texts and object
 * lifetime. The class macro turns a method list into wrapper functions, which a state knows once
 * the class is registered; just then can objects be pushed. A Lua call goes through a wrapper,
 * which finds the object, converts the arguments into a list, runs the C++ method and converts the
 * result back, or turns an exception into a Lua error. A global count of live objects shows what
 * Lua deletes.
 */
#include "platform/kits/Diluculum/LuaClass.h"

#include "platform/kits/Diluculum/LuaState.h"
#include "tests/support/luakit/LuaTestPrint.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

using Diluculum::LuaState;
using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

namespace {

int gCounterObjects = 0;

class cCounter
{
public:
    cCounter() { ++gCounterObjects; }
    virtual ~cCounter() { --gCounterObjects; }

    // The total lives on in the object between calls. A table adds its number of entries, other
    // values their number: 1, 2.5 and {1, 2, 3} give 1 + 2.5 + 3 = 6.5.
    LuaValueList add(const LuaValueList& params)
    {
        for (const LuaValue& p : params)
            fTotal += p.type() == LUA_TTABLE ? static_cast<double>(p.asTable().size()) : p.asNumber();
        return {LuaValue(fTotal)};
    }
    LuaValueList echo(const LuaValueList& params) { return params; }
    LuaValueList fail(const LuaValueList&) { throw std::runtime_error("fail() Bad parameters!"); }

private:
    double fTotal = 0;
};

} // namespace

// An entry with two names uses the second for both the Lua and the C++ method; a third name gives
// the C++ method to run.
#define COUNTER_METHODS(M, C) M(C, add) M(C, echo) M(C, fail) M(C, sum, add)
DILUCULUM_CLASS(cCounter, COUNTER_METHODS)

namespace {

// owned is declared before state and so outlives it: the state is closed while the object that obj
// refers to still exists.
class ClassTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Diluculum_Register_Class__cCounter(state.getState(), "cCounter");
        // Pushing needs the registration above. With false the object stays the property of the
        // fixture; lua_setglobal then takes it off the stack.
        Diluculum_Push_Object__cCounter(state.getState(), &owned, false);
        lua_setglobal(state.getState(), "obj");
    }
    // The call has to fail: pcall then returns false and the message, and select(2, ...) picks the
    // message. After a success there would be no second value to return.
    std::string failure(const std::string& call)
    {
        return state.doString("return select(2, pcall(function() " + call + " end))")[0].asString();
    }

    cCounter owned;
    LuaState state;
};

} // namespace

TEST_F(ClassTest, RegistrationMakesTheClassTableAndItsMetatable)
{
    // The sixth value is nil: the method table has no __index of its own. With __gc and delete
    // being one function, collection and an explicit delete take the same path.
    const LuaValueList r = state.doString(R"(
        local mt = __Diluculum__Class_Metatables.cCounter
        return cCounter.classname, mt.classname, getmetatable(obj) == mt, mt ~= cCounter,
               mt.__index.add == cCounter.add, cCounter.__index.__index, cCounter.__gc == cCounter.delete,
               type(cCounter.new), mt.__index == cCounter.__index)");
    EXPECT_EQ(r, (LuaValueList{LuaValue("cCounter"), LuaValue("cCounter"), LuaValue(true), LuaValue(true),
                               LuaValue(true), LuaValue(), LuaValue(true), LuaValue("function"), LuaValue(true)}));
    // The wrappers carry their names into native stack traces.
    EXPECT_EQ(state.doString("return cCounter.add")[0].asCFunction(),
              &Diluculum__cCounter__add__Method_Wrapper_Function);
    EXPECT_EQ(state.doString("return cCounter.new")[0].asCFunction(),
              &Diluculum__cCounter__Constructor_Wrapper_Function);
}

TEST_F(ClassTest, MethodsGetTheirArgumentsAsAListAndReturnTheirResults)
{
    EXPECT_EQ(state.doString("return obj:add(1, 2.5, {1, 2, 3})"), LuaValueList{LuaValue(6.5)});
    // The doubled backslash leaves the escape to Lua, which makes a zero byte of it; the expected
    // string needs its length 3 to keep what follows that byte. The nil in the middle must keep
    // its place in the list.
    const LuaValueList echoed = state.doString("return obj:echo('a\\0b', nil, {x = {y = true}}, false)");
    EXPECT_EQ(
        echoed,
        (LuaValueList{LuaValue(std::string("a\0b", 3)), LuaValue(),
                      LuaValue(LuaValueMap{{LuaValue("x"), LuaValue(LuaValueMap{{LuaValue("y"), LuaValue(true)}})}}),
                      LuaValue(false)}));
    EXPECT_EQ(state.doString("return obj:echo()"), LuaValueList{});
    EXPECT_EQ(lua_gettop(state.getState()), 0);
}

// An entry (sum, add) is the Lua method sum, run by the C++ method add, with a wrapper named after sum.
TEST_F(ClassTest, AMethodMayRunANativeMethodOfAnotherName)
{
    // Both names work on the same total: 1 + 2 gives 3, then 3 more gives 6.
    EXPECT_EQ(state.doString("return obj:sum(1, 2), obj:add(3)"), (LuaValueList{LuaValue(3), LuaValue(6)}));
    EXPECT_EQ(state.doString("return cCounter.sum")[0].asCFunction(),
              &Diluculum__cCounter__sum__Method_Wrapper_Function);
    EXPECT_EQ(failure("obj:sum('x')"),
              "Error found when calling 'sum': Type mismatch: 'number' was expected but 'string' was found.");
}

TEST_F(ClassTest, FailuresAndWrongObjectsBecomeLuaErrorsNamingTheMethod)
{
    EXPECT_EQ(failure("obj:fail()"), "Error found when calling 'fail': fail() Bad parameters!");
    EXPECT_EQ(failure("obj:add('x')"),
              "Error found when calling 'add': Type mismatch: 'number' was expected but 'string' was found.");
    // Called with a dot, the first argument stands where the object belongs, so 5 is checked as
    // the object. io.stdout below is a userdata too, but not of this class.
    EXPECT_EQ(failure("obj.add(5)"),
              "Error found when calling 'add': Type mismatch: 'userdata' was expected but 'number' was found.");
    EXPECT_EQ(failure("obj.add()"),
              "Error found when calling 'add': Type mismatch: 'userdata' was expected but 'no value' was found.");
    EXPECT_EQ(failure("obj.add(io.stdout)"),
              "Error found when calling 'add': Type mismatch: 'cCounter' was expected but 'userdata' was found.");
    EXPECT_EQ(failure("obj:echo(coroutine.create(function() end))"),
              "Error found when calling 'echo': A Lua thread cannot be converted.");
}

TEST_F(ClassTest, LuaDeletesOnlyTheObjectsItOwns)
{
    // The count already includes the fixture's own object, so the checks compare with this value
    // and not with zero.
    const int before = gCounterObjects;
    // Drops one object of each kind: the count would end one higher if o were kept, and one lower
    // if collecting obj deleted the fixture's object.
    state.doString("local o = cCounter.new(1, 'ignored') o:add(1) o = nil obj = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(gCounterObjects, before);

    state.doString("made = cCounter.new()");
    EXPECT_EQ(gCounterObjects, before + 1);
    // Repeated deletes have no effect; the Lua value stays behind and reports its missing object
    // when used.
    state.doString("made:delete() made:delete() cCounter.delete(made)");
    EXPECT_EQ(gCounterObjects, before);
    EXPECT_EQ(failure("made:add(1)"), "Error found when calling 'add': The cCounter object was deleted.");

    state.doString("made = cCounter.new()");
    EXPECT_EQ(gCounterObjects, before + 1);
}

TEST(LuaClass, ObjectsOfAnUnregisteredClassCannotBePushed)
{
    LuaState state;
    cCounter object;
    try {
        Diluculum_Push_Object__cCounter(state.getState(), &object, false);
        ADD_FAILURE();
    } catch (const Diluculum::LuaError& e) {
        EXPECT_STREQ(e.what(), "The class cCounter is not registered in this Lua state.");
    }
    // The refused push must leave nothing on the stack.
    EXPECT_EQ(lua_gettop(state.getState()), 0);
}

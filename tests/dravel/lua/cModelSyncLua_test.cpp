// The model sync's methods as scripts call them: relation-spec parameters, hooks and the flush.

#include "dravel/lua/cModelSync.h"
#include "platform/kits/Diluculum/LuaConvert.h"
#include "platform/kits/Diluculum/LuaError.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "platform/kits/Diluculum/NativeFunction.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using tMethod = Diluculum::LuaValueList (*)(cModelSync&, lua_State*, const Diluculum::LuaValueList&);

// The sync's methods as global functions with the sync as upvalue, called the way the connection calls them:
// arguments as a value list, results pushed back.
template <tMethod Method> int methodBody(lua_State* L)
{
    // The light userdata is a bare pointer that Lua does not own, so the sync must outlive every
    // call.
    auto* sync = static_cast<cModelSync*>(lua_touserdata(L, lua_upvalueindex(1)));
    Diluculum::LuaValueList params;
    // Lua stack positions start at 1, so the value list keeps the arguments in call order.
    for (int i = 1; i <= lua_gettop(L); ++i)
        params.push_back(Diluculum::Impl::ToLuaValue(L, i));
    const Diluculum::LuaValueList results = Method(*sync, L, params);
    for (const Diluculum::LuaValue& v : results)
        Diluculum::Impl::PushLuaValue(L, v);
    // Lua takes this many values from the top of the stack as the results, so the count must match
    // the pushes above.
    return static_cast<int>(results.size());
}

class ModelSyncMethods : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fStore = ModelStore_createInstance(64);
        fSync = std::make_unique<cModelSync>();
        fSync->init(fStore);
        lua_State* L = fLua.getState();
        lua_pushlightuserdata(L, fSync.get());
        // The 1 is the number of upvalues: the pointer pushed just before is popped and becomes
        // upvalue 1, where methodBody looks for it.
        lua_pushcclosure(L, Diluculum::NativeFunction<&methodBody<&ModelSync_createRelationSpecParam>>, 1);
        lua_setglobal(L, "createRelationSpecParam");
        lua_pushlightuserdata(L, fSync.get());
        lua_pushcclosure(L, Diluculum::NativeFunction<&methodBody<&ModelSync_flushModelSync>>, 1);
        lua_setglobal(L, "flushModelSync");
    }

    // Returns the message of a Lua error, or "no error", which matches none of the expected texts.
    // Other exception types pass through and fail the test.
    std::string errorOf(const std::string& code)
    {
        try {
            fLua.doString(code);
        } catch (const Diluculum::LuaError& e) {
            return e.what();
        }
        return "no error";
    }

    std::shared_ptr<Model::iStore> fStore;
    std::unique_ptr<cModelSync> fSync;
    // Declared last and so destroyed first, which means the closures are gone before the sync they
    // point to.
    Diluculum::LuaState fLua;
};

} // namespace

TEST_F(ModelSyncMethods, CreateRelationSpecParamChecksItsArguments)
{
    // Covers no argument, a numeric string, one argument too many and nil; the string is not
    // converted to a number.
    for (const char* call : {"createRelationSpecParam()", "createRelationSpecParam('2')",
                             "createRelationSpecParam(2, 3)", "createRelationSpecParam(nil)"})
        EXPECT_THAT(errorOf(call), ::testing::HasSubstr("Error found when calling 'createRelationSpecParam': "
                                                        "createRelationSpecParam() Bad parameters!"))
            << call;
    // A refused call must not use up a slot, and -1 marks a free one.
    EXPECT_EQ(fSync->getHandler(0).fSpecId, -1);
    // An id that names no object is refused before the store sees it.
    EXPECT_THAT(errorOf("createRelationSpecParam(9999)"),
                ::testing::HasSubstr("Error found when calling 'createRelationSpecParam': "
                                     "hookRelationSpecParam() no such object 9999"));
    // Ids beyond the int range are refused before any conversion.
    for (const auto& [id, shown] : {std::pair{"1e10", "1e+10"}, {"-1e10", "-1e+10"}, {"1/0", "inf"}})
        EXPECT_THAT(errorOf(std::string("createRelationSpecParam(") + id + ")"),
                    ::testing::HasSubstr(std::string("hookRelationSpecParam() no such object ") + shown));
    // Kept apart from the list above because the printed form of a value that is not a number
    // varies between platforms.
    EXPECT_THAT(errorOf("createRelationSpecParam(0/0)"),
                ::testing::HasSubstr("hookRelationSpecParam() no such object"));
    EXPECT_EQ(fSync->getHandler(0).fSpecId, -1);
}

TEST_F(ModelSyncMethods, HookAndFlushFromLua)
{
    const int a = fStore->create("a", 0);
    const int b = fStore->create("b", 0);
    const int spec = fStore->create("spec", 1);
    char text[64];
    std::snprintf(text, sizeof text, "I c %x %x ", a, b);
    fStore->setData(spec, text, -1);
    fStore->setFloat(a, 0.5f);
    EXPECT_TRUE(fLua.doString("return createRelationSpecParam(" + std::to_string(spec) + ")").empty());
    // Already copied without a flush, thanks to the I.
    EXPECT_EQ(fStore->getFloat(b), 0.5f);

    // From now on a change only queues the relation, and b follows at the next flush.
    fStore->setFloat(a, 0.25f);
    // The flush accepts any arguments and returns nothing.
    EXPECT_TRUE(fLua.doString("return flushModelSync('ignored', {}, 3)").empty());
    EXPECT_EQ(fStore->getFloat(b), 0.25f);

    // A failing spec becomes a Lua error with its text; the slot stays taken.
    const int bad = fStore->create("bad", 1);
    // The space after the last operand is missing, so parsing stops there, before any object is
    // looked up.
    fStore->setData(bad, "c 1 2", -1);
    EXPECT_THAT(errorOf("createRelationSpecParam(" + std::to_string(bad) + ")"),
                ::testing::HasSubstr("Error found when calling 'createRelationSpecParam': Expected space at "));
    // Slot 0 belongs to the first spec, so the failed one holds slot 1.
    EXPECT_EQ(fSync->getHandler(1).fSpecId, bad);
}

// The scripts' model methods: objects and their first values, raw data, procs, names and ids, hooks, parameter sets
// and meta companions, and the texts of bad arguments.

#include "platform/common/LogUtils.h"
#include "tests/dravel/lua/LuaConnectionFixture.h"
#include "tests/support/TraceCapture.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

class LuaModelMethods : public DravelTest::cLuaConnectionTest
{
protected:
    // A and Text join the two objects a new store already has, InstanceId as 0 and InstanceCount
    // as 1, so the count starts at 4 in these tests.
    LuaModelMethods()
    {
        fA = fStore->create("A", 0);
        fText = fStore->create("Text", 1);
        lua();
    }
    std::string text(int id)
    {
        std::string out;
        return fStore->getString(id, out);
    }
    // Stores the ids as a parameter set keeps them: 4 bytes each in the machine's own byte order,
    // one after the other. The extra bytes are filler that isn't zero, to check that an incomplete
    // id at the end is ignored.
    void setIds(int id, const std::vector<int32_t>& ids, int extraBytes = 0)
    {
        std::string bytes(ids.size() * 4 + extraBytes, '\x7f');
        std::memcpy(bytes.data(), ids.data(), ids.size() * 4);
        // The size is passed explicitly because small ids contain zero bytes, at which a text
        // would end.
        fStore->setData(id, bytes.data(), static_cast<int>(bytes.size()));
    }

    int fA = -1;
    int fText = -1;
};

TEST_F(LuaModelMethods, BadArgumentsRaiseTheMethodsOwnText)
{
    // The method and the text are separate columns because they don't always agree: create reports
    // setOrCreate, and some texts have no parentheses. For createMeta the number tells which check
    // failed: 1 for a missing argument or a companion name that is no string, 2 for the value of a
    // plain companion, 3 for the value given with a set.
    const struct
    {
        const char* call;
        const char* method;
        const char* text;
    } cases[] = {
        {"getRawDataState()", "getRawDataState", "getRawDataState Bad parameters!"},
        {"getRawDataState(1)", "getRawDataState", "getRawDataState Bad parameters!"},
        {"setRawDataState('Text')", "setRawDataState", "setRawDataState Bad parameters!"},
        {"setRawDataState('Text', 1)", "setRawDataState", "setRawDataState Bad parameters!"},
        {"proc()", "proc", "proc() Bad parameters!"},
        {"proc(1)", "proc", "proc() Bad parameters!"},
        {"objectExists('A', 1)", "objectExists", "objectExists() Bad parameters!"},
        {"nameToId(nil)", "nameToId", "nameToId() Bad parameters!"},
        {"getName('1')", "getName", "getName() Bad parameters!"},
        {"scanDomain('user', true, false, true)", "scanDomain", "scanDomain() Bad parameters!"},
        {"scanDomain('user', 1)", "scanDomain", "scanDomain() Bad parameters!"},
        {"scanDomain()", "scanDomain", "scanDomain() Bad parameters!"},
        {"onChangeHook('A', 1, 1)", "onChangeHook", "onChangeHook() Bad parameters!"},
        {"onChangeHook('A', 1)", "onChangeHook", "onChangeHook() Bad parameters!"},
        {"onChangeUnhook('A', '1')", "onChangeUnhook", "onChangeUnhook() Bad parameters!"},
        {"create('A', 1, 2)", "create", "setOrCreate Bad parameters!"},
        {"create(1, 2)", "create", "setOrCreate Bad parameters!"},
        {"luaThrow()", "luaThrow", "luaThrow() Bad parameters!"},
        {"luaThrow(1)", "luaThrow", "luaThrow() Bad parameters!"},
        {"getParamSet('Set_X', 1)", "getParamSet", "getParamSet() Bad parameters!"},
        {"getParamSet()", "getParamSet", "getParamSet() Bad parameters!"},
        {"createMeta('A', 'gain')", "createMeta", "createMeta Bad parameters 1!"},
        {"createMeta('A', 1, 2)", "createMeta", "createMeta Bad parameters 1!"},
        {"createMeta('A', 'gain', true)", "createMeta", "createMeta Bad parameters 2!"},
        {"createMeta('A', 'gain', nil)", "createMeta", "createMeta Bad parameters 2!"},
        {"createMeta('A', 'Set_X', 'yes')", "createMeta", "createMeta Bad parameters 3!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error(std::string("cpp:") + c.call),
                  std::string("Error found when calling '") + c.method + "': " + c.text);
    // Still the two built-in objects, A and Text: the rejected create, createMeta and getParamSet
    // calls added nothing.
    EXPECT_EQ(fStore->getObjectCount(), 4);
}

TEST_F(LuaModelMethods, ABadArgumentWritesTheLuaCallStackFirstAndTheErrorIsLogged)
{
    DravelTest::cTraceCapture capture;
    QIM::infoTracing(true);
    error("cpp:nameToId()");
    QIM::infoTracing(false);
    EXPECT_FALSE(capture.linesContaining("LuaError: nameToId() Bad parameters!").empty());
    const std::vector<std::string> texts = capture.texts();
    // The first line of each kind is looked up in the captured texts. Both iterators point into
    // the same vector, so comparing them compares the order in which the lines were written.
    const auto callstack = std::find_if(texts.begin(), texts.end(),
                                        [](const std::string& t) { return t.find("Lua Callstack") != t.npos; });
    const auto thrown = std::find_if(texts.begin(), texts.end(),
                                     [](const std::string& t) { return t.find("Exception thrown") != t.npos; });
    ASSERT_NE(callstack, texts.end());
    EXPECT_LT(callstack, thrown);
}

TEST_F(LuaModelMethods, CreateMakesAnObjectWithAFirstValueOnlyWhenItIsNew)
{
    // A exists already, so its call must change neither type nor value. Nil and a table both make
    // a float object of 0, and booleans become 1 or 0. The doubled backslash leaves the escape to
    // Lua, which builds a string of five bytes with a zero in the middle.
    run("cpp:create('A', 'text'); cpp:create('Nil', nil); cpp:create('True', true); cpp:create('False', false); "
        "cpp:create('Tenth', 0.1); cpp:create('Str', 'ab\\0cd'); cpp:create('Tab', {})");
    EXPECT_EQ(fStore->getType(fA), 0);
    EXPECT_EQ(fStore->getFloat(fA), 0.0f);
    const struct
    {
        const char* name;
        int type;
        float value;
    } floats[] = {{"Nil", 0, 0.0f}, {"True", 0, 1.0f}, {"False", 0, 0.0f}, {"Tenth", 0, 0.1f}, {"Tab", 0, 0.0f}};
    for (const auto& f : floats) {
        const int id = fStore->nameToId(f.name);
        ASSERT_NE(id, -1) << f.name;
        EXPECT_EQ(fStore->getType(id), f.type) << f.name;
        EXPECT_EQ(fStore->getFloat(id), f.value) << f.name;
    }
    const int str = fStore->nameToId("Str");
    EXPECT_EQ(fStore->getType(str), 1);
    EXPECT_EQ(text(str), "ab");
    // The text was cut at its first zero byte, so a, b and the terminator are stored: 3 bytes.
    EXPECT_EQ(fStore->getDataSize(str), 3);
}

TEST_F(LuaModelMethods, RawDataStateIsKeptAsUppercaseHex)
{
    // Lua's escapes are decimal, so the bytes are 0, 255 and 16, stored as 00, FF and 10.
    run("cpp:setRawDataState('Text', '\\0\\255\\16')");
    EXPECT_EQ(text(fText), "00FF10");
    // The expected string is built with its length, since its first byte is a zero and would
    // otherwise end it at once.
    EXPECT_EQ(run("return cpp:getRawDataState('Text')"), LuaValueList{std::string("\0\xff\x10", 3)});
    run("cpp:setRawDataState('Text', '')");
    EXPECT_EQ(text(fText), "");

    // Lowercase digits are read too. A character that is no hex digit acts as if all its bits were
    // set: as the second digit it turns the whole byte into FF, as the first it leaves only the
    // low digit, so g0 gives F0. The lone c of abc has no partner and also ends as FF.
    const struct
    {
        const char* stored;
        std::string bytes;
    } cases[] = {{"ab", "\xab"}, {"AB", "\xab"}, {"0g", "\xff"}, {"g0", "\xf0"}, {"abc", "\xab\xff"}, {"", ""}};
    for (const auto& c : cases) {
        fStore->setData(fText, c.stored, -1);
        EXPECT_EQ(run("return cpp:getRawDataState('Text')"), LuaValueList{c.bytes}) << c.stored;
    }
    EXPECT_EQ(error("cpp:getRawDataState('Missing')"),
              "Error found when calling 'getRawDataState': getRawDataState() no such param Missing");
    EXPECT_EQ(error("cpp:setRawDataState('Missing', 'x')"),
              "Error found when calling 'setRawDataState': setRawDataState() no such param Missing");
    // A is a float object. Asking for its raw data gives an empty string and no error.
    EXPECT_EQ(run("return cpp:getRawDataState('A')"), LuaValueList{""});
}

TEST_F(LuaModelMethods, ProcCallsTheOwnerWithTheWholeArgumentList)
{
    // A string as first argument names the owner's function, while a table goes to runProc. The
    // number in the result is the length of the list that the owner received: 3 for the name and
    // its two arguments.
    EXPECT_EQ(run("return cpp:proc('getDomainPath', 'user', 2)"), (LuaValueList{"result of getDomainPath", 3}));
    EXPECT_EQ(run("return cpp:proc({ job = 1 })"), (LuaValueList{"result of runProc", 1}));
    ASSERT_EQ(fOwner.fCalls.size(), 2u);
    // The name stays in the list as its first element, so the owner sees the call just as the
    // script wrote it.
    EXPECT_EQ(fOwner.fCalls[0].second, (LuaValueList{"getDomainPath", "user", 2}));
    EXPECT_EQ(fOwner.fCalls[1].first, "runProc");
    EXPECT_EQ(fOwner.fCalls[1].second, LuaValueList{LuaValue(LuaValueMap{{"job", 1}})});
    // An exception thrown by the owner reaches the script as a Lua error, with its text behind the
    // usual prefix.
    EXPECT_EQ(error("cpp:proc('fail')"), "Error found when calling 'proc': owner failed");

    // On this connection proc finds no owner. The argument 1 would otherwise raise the bad
    // parameters text, so the owner is checked before the arguments.
    fLua = connect(false, false);
    EXPECT_EQ(error("cpp:proc(1)"), "Error found when calling 'proc': Expected hardCodedListener!");
}

TEST_F(LuaModelMethods, NamesAndIds)
{
    // Ids are cut toward zero: 1.7 names object 1 and -0.5 names object 0. An unknown name is no
    // error for nameToId, which answers -1.
    EXPECT_EQ(run("return cpp:nameToId('A'), cpp:nameToId('Missing'), cpp:objectExists('A'), "
                  "cpp:objectExists('Missing'), cpp:getName(1.7), cpp:getName(-0.5)"),
              (LuaValueList{fA, -1, true, false, "InstanceCount", "InstanceId"}));
    // With four objects the last id is 3, so 4 is the first one refused. A result of 0 from rfind
    // with position 0 means that the error starts with this text; the id printed after it is left
    // open.
    for (const char* id : {"-1", "4", "1e10", "-2^40"})
        EXPECT_EQ(error(std::string("cpp:getName(") + id + ")")
                      .rfind("Error found when calling 'getName': "
                             "getName() No such object id: ",
                             0),
                  0u)
            << id;
}

TEST_F(LuaModelMethods, ScanDomainStartsAScanOfTheProcessGlobals)
{
    // One to three arguments are accepted. The flag expected in the record is the second argument,
    // false when it is left out; the third doesn't show up there.
    run("cpp:scanDomain('app'); cpp:scanDomain('user', true); cpp:scanDomain('cache', false, true)");
    EXPECT_EQ(fGlobals->fScans,
              (std::vector<std::pair<std::string, bool>>{{"app", false}, {"user", true}, {"cache", false}}));
}

TEST_F(LuaModelMethods, HookUserIdsAreTruncatedTowardZero)
{
    // 2.9 becomes 2, and -2.9 becomes -2 and not -3.
    run("cpp:onChangeHook('A', 2.9, false); cpp:onChangeHook('Text', -2.9, false)");
    fStore->setFloat(fA, 1);
    fStore->setData(fText, "x", -1);
    lua().sendNotifications(0, 0);
    std::vector<double> got = changes();
    // Sorted, so that the check doesn't depend on which object is notified first.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<double>{-2, 2}));
    EXPECT_EQ(error("cpp:onChangeHook('Missing', 1, false)"),
              "Error found when calling 'onChangeHook': onChangeHook() no such param Missing");
    EXPECT_EQ(error("cpp:onChangeUnhook('Missing', 1)"),
              "Error found when calling 'onChangeUnhook': onChangeUnhook() no such param Missing");
}

TEST_F(LuaModelMethods, UnhookRemovesOneRegistrationOfThePair)
{
    // Hooking the same pair twice makes two registrations. One unhook takes away one of them, so
    // the change below is reported once.
    run("cpp:onChangeHook('A', 3, false); cpp:onChangeHook('A', 3, false); cpp:onChangeUnhook('A', 3)");
    fStore->setFloat(fA, 1);
    EXPECT_EQ(lua().sendNotifications(0, 0), 1);
    EXPECT_EQ(changes(), std::vector<double>{3});
    // The first call removes the registration that was left. The second finds none and raises no
    // error.
    run("cpp:onChangeUnhook('A', 3); cpp:onChangeUnhook('A', 3)");
    fStore->setFloat(fA, 2);
    EXPECT_EQ(lua().sendNotifications(0, 0), 0);
}

TEST_F(LuaModelMethods, TheAudioToGuiCompanionChoosesTheHandle)
{
    // Connects again with a second, custom notification handle, which has to be there before the
    // hooks are made.
    fLua = connect(true);
    const int companion = fStore->create("A.AudioToGui", 0);
    const int b = fStore->create("B", 0);
    fStore->create("B.AudioToGui", 0);
    const int c = fStore->create("C", 0);
    fStore->setFloat(companion, 1);
    // The companion's value at the time of the call decides: A has a companion of 1 and goes to
    // the custom handle. B has one of 0 and C has none, so both go to the main handle, which
    // reports the two below.
    run("cpp:onChangeHook('A', 1, false); cpp:onChangeHook('B', 2, false); cpp:onChangeHook('C', 3, false)");
    for (const int id : {fA, b, c})
        fStore->setFloat(id, 5);
    EXPECT_EQ(lua().sendCustomNotifications(), 1);
    EXPECT_EQ(changes(), std::vector<double>{1});
    EXPECT_EQ(lua().sendNotifications(0, 0), 2);

    // Unhooking chooses again: with the companion now 0 the removal goes to the main handle and the hook stays.
    fStore->setFloat(companion, 0);
    run("cpp:onChangeUnhook('A', 1)");
    fStore->setFloat(fA, 6);
    // The new value of A still arrives through the custom handle, although the companion is 0 by
    // now: an existing hook doesn't move.
    EXPECT_EQ(lua().sendCustomNotifications(), 1);
}

TEST_F(LuaModelMethods, GetParamSetReadsTheIdsIntoAGlobalTable)
{
    const int set = fStore->create("Set_X", 1);
    // Two ids and 3 filler bytes make 11 bytes, which hold only two complete ids.
    setIds(set, {fText, fA}, 3);
    run("cpp:getParamSet('Set_X', true)");
    // With true the table is a list of names in stored order, counted from 1. Without it, as
    // below, the names are the keys, so a script can test membership directly. The call itself
    // returns nothing, and the table is left in the global.
    EXPECT_EQ(global("_getParamSetReturn"), LuaValue(LuaValueMap{{1, "Text"}, {2, "A"}}));
    EXPECT_TRUE(run("return cpp:getParamSet('Set_X')").empty());
    EXPECT_EQ(global("_getParamSetReturn"), LuaValue(LuaValueMap{{"Text", true}, {"A", true}}));

    // The empty text and the object without data, tried next, both hold less than one id. The
    // global must become an empty table each time and not keep the result of an earlier call.
    fStore->setData(set, "", -1);
    run("cpp:getParamSet('Set_X', false)");
    EXPECT_EQ(global("_getParamSetReturn"), LuaValue(LuaValueMap{}));
    fStore->setData(set, nullptr, 0);
    run("cpp:getParamSet('Set_X')");
    EXPECT_EQ(global("_getParamSetReturn"), LuaValue(LuaValueMap{}));

    EXPECT_EQ(error("cpp:getParamSet('Set_Missing')"),
              "Error found when calling 'getParamSet': getParamSet() No such param set: Set_Missing");
    // One unknown id makes the whole call fail, even though the id before it is valid.
    setIds(set, {fA, 1000});
    EXPECT_EQ(error("cpp:getParamSet('Set_X')"),
              "Error found when calling 'getParamSet': getParamSet() No such object id: 1000");
}

TEST_F(LuaModelMethods, CreateMetaMakesCompanionsThatKeepTheirValues)
{
    // A companion is named after its object, with a dot between, and only its first value is
    // stored: spec 1 and 0.1 survive the second calls. Set without an underscore is a plain
    // companion name, so it gives A.Set and no parameter set.
    run("cpp:createMeta('A', 'meta', 'spec 1'); cpp:createMeta('A', 'meta', 'spec 2'); "
        "cpp:createMeta('A', 'gain', 0.1); cpp:createMeta('A', 'gain', 5); cpp:createMeta('A', 'Set', 1)");
    EXPECT_EQ(text(fStore->nameToId("A.meta")), "spec 1");
    EXPECT_EQ(fStore->getFloat(fStore->nameToId("A.gain")), 0.1f);
    EXPECT_EQ(fStore->getFloat(fStore->nameToId("A.Set")), 1.0f);
    EXPECT_EQ(fStore->nameToId("Set"), -1);
}

TEST_F(LuaModelMethods, CreateMetaAddsToASetOnlyForTrueOrOne)
{
    // A is added by 1, and true then finds it there already. The numbers 2 and 0 and the value
    // false add nothing, so Text stays out.
    run("cpp:createMeta('A', 'Set_X', 1); cpp:createMeta('A', 'Set_X', true); cpp:createMeta('Text', 'Set_X', 2); "
        "cpp:createMeta('Text', 'Set_X', 0); cpp:createMeta('Text', 'Set_X', false); cpp:getParamSet('Set_X', true)");
    EXPECT_EQ(global("_getParamSetReturn"), LuaValue(LuaValueMap{{1, "A"}}));
    // One id of 4 bytes, so A was stored once and not twice.
    EXPECT_EQ(fStore->getDataSize(fStore->nameToId("Set_X")), 4);

    EXPECT_EQ(error("cpp:createMeta('Missing', 'Set_Y', 1)"),
              "Error found when calling 'createMeta': No such model param: Missing");
    // The set is created before the object's name is looked up. A failed call therefore leaves
    // behind an empty text object for the set.
    const int created = fStore->nameToId("Set_Y");
    ASSERT_NE(created, -1);
    EXPECT_EQ(fStore->getType(created), 1);
    EXPECT_EQ(text(created), "");
}

TEST_F(LuaModelMethods, LuaThrowRaisesTheMessage)
{
    EXPECT_EQ(error("cpp:luaThrow('stop')"), "Error found when calling 'luaThrow': stop");
}

} // namespace

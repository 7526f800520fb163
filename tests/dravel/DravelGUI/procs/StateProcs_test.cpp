// The plug-in state procs through a window: state tables in and out, the product and version checks, the dump
// file, and presets saved to and loaded from a TLS recording server (the form body decoded back into the same
// rows, replies with quoted fields, failures that apply nothing, replies that trickle or pass the body limit).

#include "dravel/DravelGUI/procs/StateProcs.h"

#include "dravel/DravelGUI/procs/WebForms.h"
#include "platform/common/model/ModelHelpers.h"
#include "tests/dravel/DravelGUI/procs/NetworkProcsFixture.h"
#include "tests/support/Deadline.h"
#include "tests/support/TraceCapture.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;
using tTextMap = std::map<std::string, std::string>;

const char* const kReason =
    "The project's plug-in state version is no longer supported.\nPlug-in was loaded with default state parameters.";

// A product "Prod" whose "Set_State" lists its name, a float "gain" (default 0.25) and a string "mode" (default
// "def").
class StateProcs : public cNetworkProcsTest
{
protected:
    StateProcs()
    {
        const int product = create("StateProductName", "Prod");
        create("StateIncompatibleReason", "before");
        create("UnrecognizedStateParams", "{}");
        create("SetStateCounter", 0.0f);
        create("PresetTypeName", "drum kit & more");
        const int gain = create("gain", 0.5f);
        create("gain.Default", 0.25f);
        const int mode = create("mode", "old");
        create("mode.Default", "def");
        Model::addToIdArray(fStore, create("Set_State", ""), {product, gain, mode}, false);
        fWindow = makeWindow();
    }

    int create(const char* name, const char* value)
    {
        const int id = fStore->create(name, 1);
        fStore->setData(id, value, -1);
        return id;
    }
    int create(const char* name, float value)
    {
        const int id = fStore->create(name, 0);
        fStore->setFloat(id, value);
        return id;
    }
    static LuaValueMap table(const tTextMap& entries)
    {
        LuaValueMap out;
        for (const auto& [key, value] : entries)
            out[LuaValue(key)] = LuaValue(value);
        return out;
    }
    void presetServer(const std::string& url) { save("app", "Settings/endpoints.csv", "presetServer," + url + "\n"); }
    // What the scripts would see of the state.
    tTextMap current()
    {
        tTextMap state;
        const LuaValueList results = call(*fWindow, "getState");
        for (const auto& [key, value] : results.at(0).asTable())
            state[key.asString()] = value.asString();
        return state;
    }

    std::unique_ptr<cTestWindow> fWindow;
};

TEST_F(StateProcs, StateTablesInAndOut)
{
    EXPECT_EQ(current(), (tTextMap{{"StateProductName", "Prod"}, {"gain", "0.5"}, {"mode", "old"}}));
    EXPECT_EQ(failure(*fWindow, "getState", {"Set_Missing"}), "No such model param: Set_Missing");

    call(*fWindow, "setState", {table({{"StateProductName", "Prod"}, {"gain", "0.100000001"}, {"zz", "1"}})});
    EXPECT_EQ(number("gain"), 0.1f);
    EXPECT_EQ(text("mode"), "def");
    EXPECT_EQ(text("UnrecognizedStateParams"), "{ [\"zz\"] = \"1\",  }");
    EXPECT_EQ(number("SetStateCounter"), 1.0f);

    // Keys and values must be texts; nothing is applied otherwise.
    LuaValueMap numberValue = table({{"StateProductName", "Prod"}});
    numberValue[LuaValue("gain")] = 3;
    LuaValueMap numberKey = table({{"StateProductName", "Prod"}});
    numberKey[LuaValue(1)] = "x";
    for (const LuaValueMap& bad : {numberValue, numberKey})
        EXPECT_THAT(failure(*fWindow, "setState", {bad}),
                    ::testing::StartsWith("Type mismatch: 'string' was expected"));
    EXPECT_EQ(failure(*fWindow, "setState", {table({{"StateProductName", "Prod"}}), "Set_Missing"}),
              "No such model param: Set_Missing");
    EXPECT_EQ(number("SetStateCounter"), 1.0f);
}

TEST_F(StateProcs, ProductAndVersionChecks)
{
    const int compatible = create("StateCompatibleProducts", "");
    const int minimum = create("StateMinSupportedVersion", -1.0f);
    struct cCase
    {
        const char* product;
        const char* compatible;
        float minimum;
        const char* version; // null: no entry
        bool switchFile;
        const char* reason; // null: applied
    };
    const cCase cases[] = {
        {"Prod", "", -1, "0.5", false, nullptr},       {"Other", "A,Other", -1, nullptr, false, nullptr},
        {"Other", "A\nOther", -1, nullptr, false, ""}, {"Prod", "", 2, "1.5", false, kReason},
        {"Prod", "", 2, "2", false, nullptr},          {"Prod", "", 2, nullptr, false, nullptr},
        {"Prod", "", 2, "1.5", true, nullptr},         {"Other", "Other", 3, "2.5", false, kReason},
    };
    for (const cCase& c : cases) {
        fStore->setData(compatible, c.compatible, -1);
        fStore->setFloat(minimum, c.minimum);
        if (c.switchFile)
            save("user", "Settings/dont_deprecate_state.txt", "");
        else if (fGlobals->resourceExists("user", "Settings/dont_deprecate_state.txt", false))
            fGlobals->removeResource("user", "Settings/dont_deprecate_state.txt", false);
        // An applied state of another accepted product carries that product's name into the store.
        fStore->setData(fStore->nameToId("StateProductName"), "Prod", -1);
        fStore->setFloat(fStore->nameToId("gain"), 0.5f);
        fStore->setData(fStore->nameToId("StateIncompatibleReason"), "before", -1);
        const float counter = number("SetStateCounter");
        tTextMap state{{"StateProductName", c.product}, {"gain", "0.75"}, {"mode", "m"}};
        if (c.version)
            state["StateVersion"] = c.version;
        call(*fWindow, "setState", {table(state)});
        const std::string label = std::string(c.product) + " " + c.compatible + " " + (c.version ? c.version : "-");
        EXPECT_EQ(number("SetStateCounter"), counter + (c.reason ? 0.0f : 1.0f)) << label;
        EXPECT_EQ(number("gain"), c.reason ? 0.5f : 0.75f) << label;
        EXPECT_EQ(text("StateIncompatibleReason"), c.reason ? c.reason : "before") << label;
    }
}

TEST_F(StateProcs, DumpStateWritesOneLinePerEntry)
{
    call(*fWindow, "dumpState");
    std::string dump;
    fGlobals->getTextResource("user", "Settings/StateDump.txt", false, dump, false);
    EXPECT_EQ(dump, "StateProductName = \"Prod\"\ngain = \"0.5\"\nmode = \"old\"\n");
}

TEST_F(StateProcs, SavePresetPostsAnEncodedFormOverHttps)
{
    EXPECT_EQ(failure(*fWindow, "savePreset"), "savePreset: no preset server configured");

    trustTestCA();
    tls().route(kPresetPath, cRoute::text(200, "stored"));
    const std::string awkward = "a&b=c+d%20e \"quoted\", \"\"\r\nsecond line\n]]";
    fStore->setData(fStore->nameToId("mode"), awkward.c_str(), -1);
    presetServer(tls().url("/"));
    call(*fWindow, "savePreset");

    const auto requests = tls().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].fMethod, "POST");
    EXPECT_EQ(requests[0].fTarget, "/sw-web-test/index.php");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    const tTextMap form = decodeForm(requests[0].fBody);
    ASSERT_EQ(form.size(), 2u) << requests[0].fBody;
    EXPECT_EQ(form.at("resourcetype"), "drum kit & more");
    EXPECT_EQ(parsePresetReply(form.at("data")),
              (tTextMap{{"StateProductName", "Prod"}, {"gain", "0.5"}, {"mode", awkward}}));
}

TEST_F(StateProcs, SavePresetNeverSendsOverPlainHttp)
{
    fServer.route(kPresetPath, cRoute::text(200, "stored"));
    presetServer(fServer.url(""));
    EXPECT_EQ(failure(*fWindow, "savePreset"), "no error");
    EXPECT_EQ(fServer.connectionCount(), 0u);
}

TEST_F(StateProcs, LoadPresetAppliesAReplyWithQuotedFields)
{
    trustTestCA();
    tls().route("/preset",
                cRoute::text(200, "StateProductName,Prod\r\ngain,\"0.125\"\nmode,\"say \"\"hi\"\", then\r\nbye\"\n"
                                  "zz,\"]] = 1 --\"\n"));
    // The scheme in any letter case; the query goes into the body.
    const std::string address = "HTTPS" + tls().url("/preset?x=1&y=a b+c").substr(5);
    call(*fWindow, "loadPreset", {address});
    EXPECT_EQ(number("gain"), 0.125f);
    EXPECT_EQ(text("mode"), "say \"hi\", then\r\nbye");
    EXPECT_EQ(text("UnrecognizedStateParams"), "{ [\"zz\"] = \"]] = 1 --\",  }");
    EXPECT_EQ(number("SetStateCounter"), 1.0f);
    const auto requests = tls().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].fMethod, "POST");
    EXPECT_EQ(requests[0].fTarget, "/preset");
    EXPECT_EQ(requests[0].fBody, "x=1&y=a%20b%2Bc");
}

TEST_F(StateProcs, FailedPresetRequestsApplyNothing)
{
    cRoute preset = cRoute::text(200, "StateProductName,Prod\ngain,0.125\n");
    tls().route("/preset", preset);
    preset.fStatus = 404;
    tls().route("/missing", preset);
    EXPECT_EQ(failure(*fWindow, "loadPreset", {fServer.url("/preset")}),
              "loadPreset: address must begin with https://");
    EXPECT_EQ(failure(*fWindow, "loadPreset", {" " + tls().url("/preset")}),
              "loadPreset: address must begin with https://");
    // Not trusted yet, then refused, then unreachable.
    call(*fWindow, "loadPreset", {tls().url("/preset")});
    trustTestCA();
    call(*fWindow, "loadPreset", {tls().url("/missing")});
    call(*fWindow, "loadPreset", {"https://127.0.0.1:1/preset"});
    EXPECT_EQ(number("gain"), 0.5f);
    EXPECT_EQ(number("SetStateCounter"), 0.0f);
    EXPECT_EQ(fServer.connectionCount(), 0u);
    call(*fWindow, "loadPreset", {tls().url("/preset")});
    EXPECT_EQ(number("gain"), 0.125f);
}

// Preset requests run on the message thread: a reply that trickles ends at the total limit (shortened here from
// 30 s), one beyond the body limit is refused, and neither applies anything.
TEST_F(StateProcs, PresetRepliesThatTrickleOrPassTheBodyLimitApplyNothing)
{
    trustTestCA();
    cRoute trickle = cRoute::text(200, "StateProductName,Prod\ngain,0.125\n" + std::string(300, ' '));
    trickle.fTrickle = std::chrono::milliseconds(500);
    tls().route("/trickle", trickle);
    struct cCase
    {
        const char* target;
        long timeLimit;
        const char* failure;
    };
    const cCase cases[] = {
        {"/trickle", 1, "Timeout was reached"},
        {"/blob/67108865", 30, "failed: response larger than 67108864 bytes"},
        {"/blob/67108865?chunked", 30, "failed: response larger than 67108864 bytes"},
    };
    for (const cCase& c : cases) {
        cTraceCapture trace;
        const long before = setWebFormTimeLimitForTests(c.timeLimit);
        withinDeadline(std::chrono::seconds(60), [&] { call(*fWindow, "loadPreset", {tls().url(c.target)}); });
        setWebFormTimeLimitForTests(before);
        EXPECT_EQ(trace.linesContaining(c.failure).size(), 1u) << c.target;
    }
    EXPECT_EQ(number("gain"), 0.5f);
    EXPECT_EQ(number("SetStateCounter"), 0.0f);
}

TEST(PresetReply, RowsAsWideAsTheFirst)
{
    const std::pair<std::string, tTextMap> cases[] = {
        {"", {}},
        {"a,1\nb,2\r\na,3", {{"a", "3"}, {"b", "2"}}},
        {"a\nb,2", {{"a", ""}, {"b", ""}}},
        {"a,1,x\nb", {{"a", "1"}, {"b", ""}}},
        {"\"a,\"\"b\",\"1\n2\"", {{"a,\"b", "1\n2"}}},
        {std::string("a,x\0y", 5), {{"a", "x"}}},
        {"a,\"unclosed", {{"a", "unclosed"}}},
    };
    for (const auto& [reply, expected] : cases)
        EXPECT_EQ(parsePresetReply(reply), expected) << reply;
}

TEST(PresetReply, TheSaveBodyEncodesBothValues)
{
    EXPECT_EQ(presetSaveBody("a b&c", {{"n", "x\"y"}, {"m", "1"}}),
              "resourcetype=a%20b%26c&data=m%2C%221%22%0An%2C%22x%22%22y%22%0A");
}

} // namespace
} // namespace DravelTest

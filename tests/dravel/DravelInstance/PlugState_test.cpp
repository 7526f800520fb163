// The plug-in state map: getPlugState and setPlugState on a store of their own (product and version checks,
// defaults, the report of unknown entries), and the instance's getState and setState around them (named mutex,
// automation backup, a version that is no number).

#include "dravel/DravelInstance/PlugState.h"

#include "platform/common/VemiThreads.h"
#include "platform/common/model/MetaParams.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "tests/support/instance/InstanceFixture.h"

#include <future>
#include <stdexcept>
#include <string>

namespace DravelTest {
namespace {

using tMap = std::map<std::string, std::string>;

// A store with what setPlugState needs, the product "Prod", and the list "Set_Test" of the product name, a float
// "gain" and a string "mode".
class cPlugStateStore : public ::testing::Test
{
protected:
    // The member initializers at the end of the class have run before this body, so the store and
    // the presenter already exist here. Each value starts with a text or number that a test can
    // tell from what setPlugState writes: "before" for the reason, "{}" for the report, 0 for the
    // counter.
    cPlugStateStore()
    {
        QIM::setAlertPresenter(fPresenter);
        const int product = text("StateProductName", "Prod");
        text("StateIncompatibleReason", "before");
        text("UnrecognizedStateParams", "{}");
        number("SetStateCounter", 0.0f);
        fGain = number("gain", 0.5f);
        fMode = text("mode", "old");
        fList = text("Set_Test", "");
        // The product name is itself an entry of the list. That makes getPlugState write it out,
        // and it keeps setPlugState from reporting it as an unknown entry.
        Model::addToIdArray(fStore, fList, {product, fGain, fMode}, false);
    }
    // The presenter is registered outside the fixture, so it is taken out again before the next
    // test builds its own.
    ~cPlugStateStore() override { QIM::setAlertPresenter(nullptr); }

    // Type 0 is a float value and type 1, used by text(), is a string value.
    int number(const char* name, float value)
    {
        const int id = fStore->create(name, 0);
        fStore->setFloat(id, value);
        return id;
    }
    int text(const char* name, const char* value)
    {
        const int id = fStore->create(name, 1);
        fStore->setData(id, value, -1);
        return id;
    }
    std::string textOf(const char* name)
    {
        std::string out;
        fStore->getString(fStore->nameToId(name), out);
        return out;
    }
    float numberOf(const char* name) { return fStore->getFloat(fStore->nameToId(name)); }
    void apply(const tMap& state) { setPlugState(fStore, fGlobals, state, "Set_Test"); }
    // Tells an applied state from a refused one by the counter, which goes up by exactly one per
    // applied state and stays put on a refusal. Whole numbers this small are exact in a float, so
    // the comparison with == holds.
    bool applied(const tMap& state)
    {
        const float before = numberOf("SetStateCounter");
        apply(state);
        return numberOf("SetStateCounter") == before + 1.0f;
    }

    Model::pStore fStore = ModelStore_createInstance(1000);
    std::shared_ptr<cFolderGlobals> fGlobals = std::make_shared<cFolderGlobals>();
    std::shared_ptr<cScriptedPresenter> fPresenter = std::make_shared<cScriptedPresenter>();
    int fGain = -1;
    int fMode = -1;
    int fList = -1;
};

// The whole map is compared, so an extra key from getPlugState would fail as well as a missing
// one. A key that is already there is overwritten if the list names it ("gain") and left alone if
// not ("other").
TEST_F(cPlugStateStore, GetAddsTheListedValuesAndKeepsOtherKeys)
{
    fStore->setFloat(fGain, 0.1f);
    tMap state{{"other", "kept"}, {"gain", "replaced"}};
    getPlugState(fStore, state, "Set_Test");
    EXPECT_EQ(state, (tMap{{"other", "kept"}, {"StateProductName", "Prod"}, {"gain", "0.100000001"}, {"mode", "old"}}));
    // Nine digits read back to the same float.
    apply(state);
    EXPECT_EQ(fStore->getFloat(fGain), 0.1f);
    // The expected texts are those of a "%.9g" format: 1 has no trailing zeros, and 1e10 takes the
    // exponent form because its exponent reaches past nine digits.
    EXPECT_EQ(formatStateFloat(1.0f), "1");
    EXPECT_EQ(formatStateFloat(1e10f), "1e+10");
    // A list name that the store does not know is an error, unlike a list that exists and is
    // empty.
    EXPECT_THROW(getPlugState(fStore, state, "Set_Missing"), std::runtime_error);
}

// All rows run on one store and one set of globals, so the loop puts back whatever an earlier row
// may have changed before it applies the next state. The row order matters too: the first row runs
// before "StateCompatibleProducts" is created and is the only one without that value.
TEST_F(cPlugStateStore, ProductAndVersionChecks)
{
    // A minimum of -1 stands for no minimum in the rows below.
    const int minimum = number("StateMinSupportedVersion", -1.0f);
    // Only the first line of the compatible list counts, read as comma-separated and optionally
    // quoted names: "A\nB" refuses product B, while "A","B" followed by a second line accepts it.
    // A state without a product name is refused even with a list. The version must be at least the
    // minimum, so 2 passes against 2 and 1.5 does not, unless the dont_deprecate resource is set;
    // a state without a version passes. A compatible product still has to pass the version check.
    // A refusal over the product leaves an empty reason, one over the version the full message.
    const struct
    {
        const char* product;    // null: no entry
        const char* compatible; // null: no "StateCompatibleProducts"
        float minimum;
        const char* version; // null: no entry
        bool dontDeprecate;
        bool applied;
        const char* reason; // when refused
    } cases[] = {
        {"Prod", nullptr, -1, nullptr, false, true, nullptr},
        {"B", "A,B", -1, nullptr, false, true, nullptr},
        {"B", "A\nB", -1, nullptr, false, false, ""},
        {"B", "\"A\",\"B\"\r\nC", -1, nullptr, false, true, nullptr},
        {"B", nullptr, -1, nullptr, false, false, ""},
        {nullptr, "A,B", -1, nullptr, false, false, ""},
        {"Prod", nullptr, 2, "1.5", false, false,
         "The project's plug-in state version is no longer supported.\nPlug-in was loaded with default state "
         "parameters."},
        {"Prod", nullptr, 2, "1.5", true, true, nullptr},
        {"Prod", nullptr, 2, "2", false, true, nullptr},
        {"Prod", nullptr, 2, nullptr, false, true, nullptr},
        {"Prod", nullptr, -1, "0.5", false, true, nullptr},
        // A non-numeric version without a minimum is never read.
        {"Prod", nullptr, -1, "abc", false, true, nullptr},
        {"B", "A,B", 3, "2.5", false, false,
         "The project's plug-in state version is no longer supported.\nPlug-in was loaded with default state "
         "parameters."},
    };
    // Remembered across rows, since the value is created once and only rewritten afterwards.
    int compatibleId = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.product ? c.product : "<none>") + " " + (c.compatible ? c.compatible : "<none>") +
                     " " + (c.version ? c.version : "<none>"));
        if (c.compatible) {
            if (compatibleId == -1)
                compatibleId = fStore->create("StateCompatibleProducts", 1);
            fStore->setData(compatibleId, c.compatible, -1);
        } else if (compatibleId != -1) {
            // A store cannot lose a value: name it out of the way instead.
            fStore->setData(compatibleId, "nothing,matches", -1);
        }
        fStore->setFloat(minimum, c.minimum);
        // The resource lives in the shared globals and would carry over, so a row that does not
        // want it has to remove it.
        if (c.dontDeprecate)
            fGlobals->saveTextResource("user", "Settings/dont_deprecate_state.txt", false, "1", false);
        else
            fGlobals->removeResource("user", "Settings/dont_deprecate_state.txt", false);
        // An applied state writes its product name too: the list holds it.
        fStore->setData(fStore->nameToId("StateProductName"), "Prod", -1);
        // A refusal overwrites this marker even when its reason is empty, and an applied state
        // leaves it as it is. Both outcomes can therefore be checked below.
        fStore->setData(fStore->nameToId("StateIncompatibleReason"), "before", -1);
        fStore->setFloat(fGain, 0.5f);
        // An applied state rewrites the report, and with nothing unknown it becomes "{  }" with
        // two spaces. Finding "{}" afterwards proves that the report was not touched.
        fStore->setData(fStore->nameToId("UnrecognizedStateParams"), "{}", -1);

        // 0.25 and 0.5 are exact in binary, so the float comparisons below need no tolerance.
        tMap state{{"gain", "0.25"}, {"mode", "new"}};
        if (c.product)
            state["StateProductName"] = c.product;
        if (c.version)
            state["StateVersion"] = c.version;
        EXPECT_EQ(applied(state), c.applied);
        if (c.applied) {
            EXPECT_EQ(fStore->getFloat(fGain), 0.25f);
            EXPECT_EQ(textOf("StateIncompatibleReason"), "before");
        } else {
            EXPECT_EQ(fStore->getFloat(fGain), 0.5f);
            EXPECT_EQ(textOf("UnrecognizedStateParams"), "{}");
            EXPECT_EQ(textOf("StateIncompatibleReason"), c.reason);
        }
    }
}

// The report is "{ ", then each entry as ["key"] = "value" with a comma and a space, then " }".
// With no entries the two spaces meet, and with one entry they follow the comma. Entries come in
// the key order of the map, so "StateProductName" stands before "b".
TEST_F(cPlugStateStore, UnrecognizedEntriesAsExactLuaText)
{
    apply({{"StateProductName", "Prod"}, {"gain", "1"}, {"mode", "x"}});
    EXPECT_EQ(textOf("UnrecognizedStateParams"), "{  }");
    apply({{"StateProductName", "Prod"}, {"gain", "1"}, {"mode", "x"}, {"a", "1"}});
    EXPECT_EQ(textOf("UnrecognizedStateParams"), "{ [\"a\"] = \"1\",  }");
    // An empty list: every entry is unknown, the counter still counts.
    text("Set_Empty", "");
    const float before = numberOf("SetStateCounter");
    // The product check does not depend on the list, so this state is applied even though its
    // product name is now reported as unknown.
    setPlugState(fStore, fGlobals, {{"StateProductName", "Prod"}, {"b", "2"}}, "Set_Empty");
    EXPECT_EQ(textOf("UnrecognizedStateParams"), "{ [\"StateProductName\"] = \"Prod\", [\"b\"] = \"2\",  }");
    EXPECT_EQ(numberOf("SetStateCounter"), before + 1.0f);
}

// The key and the value hold quotes, brackets, backslashes and line breaks that would end a string
// early or start another entry if they were copied as they are. Running the report as Lua and
// finding exactly two entries shows that they stayed plain text.
TEST_F(cPlugStateStore, UnrecognizedEntriesReadBackThroughLuaUnchanged)
{
    const std::string key = "k\"]]\\ x";
    const std::string value = "v\"] = 1, evil = [[\n\r\\\"]]";
    // The length is given because a string built from the bare literal would stop at the zero
    // byte.
    const std::string nul("a\0b", 3);
    apply({{"StateProductName", "Prod"}, {key, value}, {"plain", nul}});
    Diluculum::LuaState lua;
    // The report is only a table expression; "return" makes it a chunk whose value doString hands
    // back.
    const Diluculum::LuaValueList results = lua.doString("return " + textOf("UnrecognizedStateParams"));
    ASSERT_EQ(results.size(), 1u);
    const Diluculum::LuaValueMap& table = results[0].asTable();
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at(Diluculum::LuaValue(key)).asString(), value);
    EXPECT_EQ(table.at(Diluculum::LuaValue("plain")).asString(), nul);
    // A newline is written as a backslash and a real line break, but a carriage return as the two
    // characters \r, because Lua reads a raw carriage return after a backslash as a newline and
    // the value would change.
    EXPECT_EQ(quoteLuaString("a\"b\\c\nd\re"), "\"a\\\"b\\\\c\\\nd\\re\"");
}

// When the state has no entry for a listed value, "v.Default" comes first and the default in
// "v.meta" second. If both exist and differ, as with 0.3 and 0.5, the child wins and an alert
// names the mismatch. A numeric meta spec gives no default for a text value: it causes no
// mismatch, and alone it counts as no default. With neither source the value becomes 0 or empty,
// with an alert.
TEST_F(cPlugStateStore, MissingEntriesGetTheirDefaults)
{
    const struct
    {
        bool isString;
        const char* child;    // null: no name + ".Default"
        const char* meta;     // null: no meta spec
        const char* expected; // the value's text afterwards
        const char* alert;    // null: none
    } cases[] = {
        {false, "0.3", nullptr, "0.3", nullptr},
        {false, "0.3", "{ 0.3, 0 }", "0.3", nullptr},
        {false, "0.3", "{ 0.5, 0 }", "0.3", "setPlugState: mismatching default: v"},
        {false, nullptr, "{ 0.5, 0 }", "0.5", nullptr},
        {false, nullptr, nullptr, "0", "setPlugState: no default: v"},
        {true, "c", nullptr, "c", nullptr},
        {true, "c", "{ \"@def,c\" }", "c", nullptr},
        {true, "c", "{ \"@def,m\" }", "c", "setPlugState: mismatching default: v"},
        {true, "c", "{ 0.5, 0 }", "c", nullptr},
        {true, nullptr, "{ \"@def,m\" }", "m", nullptr},
        {true, nullptr, "{ 0.5, 0 }", "", "setPlugState: no default: v"},
        {true, nullptr, nullptr, "", "setPlugState: no default: v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.isString ? "text " : "float ") + (c.child ? c.child : "-") + " " +
                     (c.meta ? c.meta : "-"));
        // A fresh store per row, because the rows differ in which names exist at all.
        auto store = ModelStore_createInstance(100);
        const auto make = [&](const char* name, int type, const char* value) {
            const int id = store->create(name, type);
            if (type == 1)
                store->setData(id, value, -1);
            else
                store->setFloat(id, static_cast<float>(atof(value)));
            return id;
        };
        make("StateProductName", 1, "Prod");
        make("UnrecognizedStateParams", 1, "");
        make("SetStateCounter", 0, "0");
        // The starting values 0.9 and "before" match no expected result, so a value that was left
        // unwritten would show up.
        const int v = make("v", c.isString ? 1 : 0, c.isString ? "before" : "0.9");
        if (c.child)
            make("v.Default", c.isString ? 1 : 0, c.child);
        if (c.meta)
            make("v.meta", 1, c.meta);
        Model::addToIdArray(store, make("Set_V", 1, ""), {v}, false);
        // The presenter belongs to the fixture and collects over all rows, so it has to be emptied
        // for the check of exactly one alert or none.
        fPresenter->messages.clear();
        setPlugState(store, fGlobals, {{"StateProductName", "Prod"}}, "Set_V");
        std::string out;
        // This text form is shorter than the one in a state: 0.3 reads "0.3" here, where nine
        // digits would give 0.300000012.
        EXPECT_EQ(Model::getDataAsText(store, v, out, -1), c.expected);
        if (c.isString) {
            EXPECT_EQ(store->getType(v), 1);
        }
        if (c.alert)
            EXPECT_EQ(fPresenter->messages, std::vector<std::string>{c.alert});
        else
            EXPECT_TRUE(fPresenter->messages.empty());
        // Alerts do not stop the state from being applied.
        EXPECT_EQ(store->getFloat(store->nameToId("SetStateCounter")), 1.0f);
    }
}

// The second half uses a store without "UnrecognizedStateParams" and "SetStateCounter".
// setPlugState throws there, but only after the listed values are written, so a caller that
// catches the exception must expect a changed store.
TEST_F(cPlugStateStore, FloatTextsWithoutANumberBecomeZeroAndMissingReportValuesThrowAfterTheWrites)
{
    apply({{"StateProductName", "Prod"}, {"gain", "loud"}, {"mode", "7"}});
    EXPECT_EQ(fStore->getFloat(fGain), 0.0f);
    EXPECT_EQ(textOf("mode"), "7");

    auto store = ModelStore_createInstance(100);
    store->setData(store->create("StateProductName", 1), "Prod", -1);
    const int g = store->create("g", 0);
    const int list = store->create("Set_G", 1);
    Model::addToIdArray(store, list, {g}, false);
    EXPECT_THROW(setPlugState(store, fGlobals, {{"StateProductName", "Prod"}, {"g", "4"}}, "Set_G"),
                 std::runtime_error);
    EXPECT_EQ(store->getFloat(g), 4.0f);
}

// The instance around the two operations.
class cInstanceState : public cInstanceTest
{
protected:
    // The seed runs while an instance boots, so fMirrored has to be set before bootRecorded(), and
    // fGain and fPan hold valid ids only after it. The order of the addHostParam calls fixes the
    // host's indices: gain is parameter 0 and pan is parameter 1.
    cInstanceState()
    {
        fGlobals->fSeed = [this](const Model::pStore& store) {
            fGain = addHostParam(store, "gain", "%");
            fPan = addHostParam(store, "pan", "pan");
            const int mode = store->create("mode", 1);
            store->setData(mode, "a", -1);
            const int list = store->create("Set_State", 1);
            Model::addToIdArray(store, list, {fGain, fPan, mode}, false);
            // With a minimum in place the version of a state is really read, which the test with a
            // version that is no number relies on.
            store->setFloat(store->create("StateMinSupportedVersion", 0), 2.0f);
            if (fMirrored >= 0) {
                const int mirror = store->create("Set_AutomationMirror", 1);
                // The list repeats the id of gain, since its length is what the mirror tests vary,
                // not its contents.
                std::vector<int> ids(static_cast<size_t>(fMirrored), fGain);
                Model::addToIdArray(store, mirror, ids, false);
            }
        };
    }
    std::unique_ptr<cDravelInstance> bootRecorded() { return std::make_unique<cDravelInstance>(&fRecorder); }
    tMap stateOf(cDravelInstance& instance)
    {
        tMap state;
        instance.getState(state);
        return state;
    }

    // Each test keeps its instance in a local variable, so the instance is gone before this host
    // is destroyed.
    cRecordingHost fRecorder;
    int fGain = -1;
    int fPan = -1;
    int fMirrored = -1; // ids in "Set_AutomationMirror"; -1: no such list
};

// Only "foreign" ends up in the report, so the keys that the instance adds by itself, such as
// "StateInstanceUUID", must not count as unknown when they come back.
TEST_F(cInstanceState, GetStateThenSetStateRestoresTheValues)
{
    auto instance = bootRecorded();
    const Model::pStore& store = instance->getStore();
    store->setFloat(fGain, 0.1f);
    store->setFloat(fPan, 0.75f);
    tMap state{{"foreign", "kept"}};
    instance->getState(state);
    EXPECT_EQ(state.at("foreign"), "kept");
    EXPECT_EQ(state.at("gain"), "0.100000001");
    EXPECT_EQ(state.at("pan"), "0.75");
    EXPECT_EQ(state.at("mode"), "a");
    EXPECT_EQ(state.at("StateProductName"), text(*instance, "StateProductName"));
    EXPECT_TRUE(state.contains("StateInstanceUUID"));

    store->setFloat(fGain, 0.9f);
    store->setData(store->nameToId("mode"), "b", -1);
    instance->setState(state);
    EXPECT_EQ(store->getFloat(fGain), 0.1f);
    EXPECT_EQ(text(*instance, "mode"), "a");
    EXPECT_EQ(number(*instance, "SetStateCounter"), 1.0f);
    EXPECT_EQ(text(*instance, "UnrecognizedStateParams"), "{ [\"foreign\"] = \"kept\",  }");
}

TEST_F(cInstanceState, AVersionThatIsNoNumberIsRefusedWithoutAnException)
{
    auto instance = bootRecorded();
    tMap state = stateOf(*instance);
    state["gain"] = "0.5";
    state["StateVersion"] = "new";
    bool ok = true;
    EXPECT_NO_THROW(ok = applyStateCatchingVersion(*instance, state));
    EXPECT_FALSE(ok);
    // This one is a number, but far beyond the largest float of about 3.4e38, so it takes the same
    // refusal as a text.
    state["StateVersion"] = "1e99";
    EXPECT_NO_THROW(ok = applyStateCatchingVersion(*instance, state));
    EXPECT_FALSE(ok);
    // Nothing was written.
    EXPECT_EQ(instance->getParam(0), 0.0f);
    EXPECT_EQ(number(*instance, "SetStateCounter"), 0.0f);
    EXPECT_EQ(text(*instance, "UnrecognizedStateParams"), "{}");

    // The bare operation throws, and the named mutex is free again afterwards.
    EXPECT_THROW(instance->setState(state), std::logic_error);
    const std::string name = "SetState" + std::to_string(instance->getStore()->getInstanceId());
    // Tried from another thread, because the thread that left a lock behind might be let in again
    // if the mutex is recursive. The lock taken here ends with the expression, so the next state
    // can be applied.
    EXPECT_TRUE(std::async(std::launch::async, [&] { return fGlobals->lockMutex(name, true) != nullptr; }).get());

    state["StateVersion"] = "2.5";
    EXPECT_TRUE(applyStateCatchingVersion(*instance, state));
    EXPECT_EQ(instance->getParam(0), 0.5f);
}

// The two ids in the mirror list match the two host parameters, so setState copies the applied
// values into the backup. The later 0.9 reaches only the store; the push writes 0.25 back over it
// and sends both parameters to the host.
TEST_F(cInstanceState, AMatchingMirrorListRefillsTheBackupThatPushSends)
{
    fMirrored = 2;
    auto instance = bootRecorded();
    tMap state = stateOf(*instance);
    state["gain"] = "0.25";
    state["pan"] = "0.5";
    instance->setState(state);
    instance->getStore()->setFloat(fGain, 0.9f);
    // Drops what setState may have sent, so that only the events of the push are compared.
    fRecorder.clear();
    instance->pushAutomationToHost();
    EXPECT_EQ(instance->getParam(0), 0.25f);
    EXPECT_EQ(instance->getParam(1), 0.5f);
    EXPECT_EQ(fRecorder.events(),
              (std::vector<std::string>{"begin 0", "set 0 0.25", "end 0", "begin 1", "set 1 0.5", "end 1"}));
}

// One id against two host parameters: the state is applied to the store, but the backup keeps its
// values from the boot, and the push sets gain back from 0.25 to 0.
TEST_F(cInstanceState, AMirrorListOfAnotherLengthLeavesTheBackup)
{
    fMirrored = 1;
    auto instance = bootRecorded();
    tMap state = stateOf(*instance);
    state["gain"] = "0.25";
    instance->setState(state);
    EXPECT_EQ(instance->getParam(0), 0.25f);
    instance->pushAutomationToHost();
    EXPECT_EQ(instance->getParam(0), 0.0f);
}

TEST_F(cInstanceState, AppliedStatesReachTheHostWithAlwaysPush)
{
    auto instance = bootRecorded();
    const Model::pStore& store = instance->getStore();
    store->setFloat(store->nameToId("AlwaysPushAutomationToHost"), 1.0f);
    tMap state = stateOf(*instance);
    state["pan"] = "0.25";
    instance->setState(state);
    // gain keeps its value, and a write that changes nothing notifies nobody.
    EXPECT_EQ(fRecorder.events(), (std::vector<std::string>{"begin 1", "set 1 0.25", "end 1"}));
}

} // namespace
} // namespace DravelTest

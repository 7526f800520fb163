// The parameter store built from "Params.csv" and the helpers over a parameter's children.

#include "platform/common/model/ModelStore.h"
#include "tests/support/GlobalsFixture.h"
#include "tests/support/TraceCapture.h"

#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

// Each test writes its table under the "app" place, then has createParameterStore build a store
// from it. The static helpers look objects up by name, so a check never depends on the numeric ids
// that the build hands out.
class GlobalsParameters : public cGlobalsFixture
{
protected:
    std::shared_ptr<Model::iStore> storeFrom(const std::string& table, int maxObjects = 1000)
    {
        put("app", "Config/Params.csv", table);
        return real(getDravelGlobals()).createParameterStore(maxObjects);
    }
    // Reads an object's data as packed 32-bit ids, in stored order. The size is in bytes, so 8
    // bytes give two ids and an object without data gives an empty vector. The name must exist,
    // because the id goes on without a check for -1.
    static std::vector<int32_t> idsOf(const std::shared_ptr<Model::iStore>& store, const char* name)
    {
        const int id = store->nameToId(name);
        std::vector<int32_t> ids(static_cast<size_t>(store->getDataSize(id)) / sizeof(int32_t));
        store->copyData(id, ids.data(), static_cast<int>(ids.size() * sizeof(int32_t)));
        return ids;
    }
    static std::string text(const std::shared_ptr<Model::iStore>& store, const char* name)
    {
        std::string out;
        return store->getString(store->nameToId(name), out);
    }
    // A missing name gives NaN, which equals nothing, so EXPECT_FLOAT_EQ fails instead of reading
    // through the id -1.
    static float number(const std::shared_ptr<Model::iStore>& store, const char* name)
    {
        const int id = store->nameToId(name);
        return id == -1 ? std::nanf("") : store->getFloat(id);
    }
};

// Sets the process's numeric C locale for the life of the object.
class cNumericLocale
{
public:
    // Passing nullptr only queries the locale. The result is copied into a string because a later
    // setlocale may overwrite the buffer it points to, and it has to be taken before the body
    // changes the locale.
    explicit cNumericLocale(const char* name) : fOld(std::setlocale(LC_NUMERIC, nullptr))
    {
        fOk = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    // Runs on an early return from a failed ASSERT too, so the changed locale does not leak into
    // later tests. If the constructor's call failed, the locale was unchanged and this sets the
    // same one again.
    ~cNumericLocale() { std::setlocale(LC_NUMERIC, fOld.c_str()); }
    bool ok() const { return fOk; }

private:
    std::string fOld;
    bool fOk = false;
};

// Shared by the plain and the German locale test, so both hold the same table to the same values.
void expectExampleTable(const std::shared_ptr<Model::iStore>& store)
{
    auto has = [&](const char* name) { return store->nameToId(name) != -1; };
    auto number = [&](const char* name) {
        const int id = store->nameToId(name);
        return id == -1 ? std::nanf("") : store->getFloat(id);
    };
    std::string out;
    EXPECT_FLOAT_EQ(number("Gain"), 0.5f);
    EXPECT_FLOAT_EQ(number("Gain.Default"), 0.5f);
    // The float kind leaves no "Type" child, while string gives 1 and bool gives 2 below.
    EXPECT_FALSE(has("Gain.Type"));
    EXPECT_EQ(store->getString(store->nameToId("Name"), out), "Hello");
    EXPECT_EQ(store->getString(store->nameToId("Name.Default"), out), "Hello");
    EXPECT_FLOAT_EQ(number("Name.Type"), 1.0f);
    EXPECT_FLOAT_EQ(number("Mute"), 1.0f);
    EXPECT_FLOAT_EQ(number("Mute.Default"), 1.0f);
    EXPECT_FLOAT_EQ(number("Mute.Type"), 2.0f);
}

// A set takes every row whose cell is not empty, whatever the text: "1" marks Gain and "x" marks
// Mute, while Name's empty cell keeps it out.
const char* const kExampleTable = "SymbolName,Default,Type,Set_HostExposed\r\n"
                                  "Gain,0.5,float,1\r\n"
                                  "Name,Hello,string,\r\n"
                                  "Mute,1,bool,x\r\n";

TEST_F(GlobalsParameters, ExampleTableGivesObjectsChildrenAndSets)
{
    auto store = storeFrom(kExampleTable);
    expectExampleTable(store);
    EXPECT_EQ(idsOf(store, "Set_HostExposed"),
              (std::vector<int32_t>{store->nameToId("Gain"), store->nameToId("Mute")}));
}

// atof of the process locale reads "0.5" as 0 under a decimal comma.
TEST_F(GlobalsParameters, DefaultsReadTheSameUnderAGermanLocale)
{
    // Must be in force before the store is built, since the defaults are turned into numbers
    // during that call.
    cNumericLocale german("de_DE.UTF-8");
    ASSERT_TRUE(german.ok()) << "the de_DE.UTF-8 locale is missing (Debian package locales-all)";
    expectExampleTable(storeFrom(kExampleTable));
}

TEST_F(GlobalsParameters, OddTablesFollowTheirColumns)
{
    // Short rows, a missing "Type" and "SymbolName" order, unknown kinds, non-numbers, styles, an early "Set_".
    auto store = storeFrom("Set_Early,Default,SymbolName,HostTextStyle,Set_A,Other,Set_B\n"
                           "1,0,Zero,,x\n"
                           "1,abc,Word,pct,,,y\n"
                           "1,2.5e0,Short\n"
                           "\"1\",\"-3\",\"Quoted, name\",\"\"\"dB\"\"\",z,,\n");
    // Every row marks this column, but it stands left of "SymbolName" and so makes no set.
    // "Default" stands there too and is still used.
    EXPECT_EQ(store->nameToId("Set_Early"), -1);
    // A default of 0 makes no "Default" child, and neither does "abc", which reads as 0. The 2.5e0
    // of Short does make one.
    EXPECT_EQ(store->nameToId("Zero.Default"), -1);
    EXPECT_FLOAT_EQ(number(store, "Zero"), 0.0f);
    // The table has no "Type" column, and the kind then comes out as 3.
    EXPECT_FLOAT_EQ(number(store, "Zero.Type"), 3.0f);
    EXPECT_FLOAT_EQ(number(store, "Word"), 0.0f);
    EXPECT_EQ(store->nameToId("Word.Default"), -1);
    EXPECT_EQ(text(store, "Word.HostTextStyle"), "pct");
    EXPECT_EQ(store->nameToId("Zero.HostTextStyle"), -1);
    EXPECT_FLOAT_EQ(number(store, "Short.Default"), 2.5f);
    EXPECT_FLOAT_EQ(number(store, "Quoted, name"), -3.0f);
    // Inside a quoted cell a doubled quote stands for one, so the style keeps its own quotes. The
    // comma in the quoted name does not split the cell.
    EXPECT_EQ(text(store, "Quoted, name.HostTextStyle"), "\"dB\"");
    EXPECT_EQ(idsOf(store, "Set_A"), (std::vector<int32_t>{store->nameToId("Zero"), store->nameToId("Quoted, name")}));
    EXPECT_EQ(idsOf(store, "Set_B"), std::vector<int32_t>{store->nameToId("Word")});
}

TEST_F(GlobalsParameters, SetsWithoutMarksAndMissingColumnsAreEmpty)
{
    auto store = storeFrom("Name,Kind,Misc,Set_None\nA,float,1,\n");
    EXPECT_NE(store->nameToId(""), -1);
    EXPECT_TRUE(idsOf(store, "Set_None").empty());
    // An empty id list alone does not prove that the set was created, so its existence is checked
    // separately.
    EXPECT_NE(store->nameToId("Set_None"), -1);
}

// A table that names no parameter leaves the instance without them (without even its window size): the log says
// where. A file that cannot be read fails with its reason, traced where it is thrown.
TEST_F(GlobalsParameters, UnusableTablesAreTracedWithTheLine)
{
    const struct
    {
        const char* name;
        std::string table;
        std::vector<std::string> errors;
    } cases[] = {
        {"empty", "", {"Params.csv line 1: no column \"SymbolName\""}},
        {"UTF-16", std::string("\xFF\xFES\0y\0m\0", 8), {"Params.csv line 1: no column \"SymbolName\""}},
        {"unnamed rows",
         "SymbolName,Default\nGain,1\n,2\nMute,0\n,3\n",
         {"Params.csv line 3: no \"SymbolName\"", "Params.csv line 5: no \"SymbolName\""}},
        {"whole", kExampleTable, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, started before the build, keeps the messages of one table
        // out of the next comparison.
        DravelTest::cTraceCapture traces;
        storeFrom(c.table);
        std::vector<std::string> errors;
        for (const std::string& line : traces.texts())
            if (line.find("Params.csv line") != std::string::npos)
                errors.push_back(line.substr(line.find_first_not_of(' ')));
        EXPECT_EQ(errors, c.errors);
    }

    put("app", "Config/Params.csv", "");
    // The table file is swapped for a folder of the same name, so the path exists but cannot be
    // read as a file.
    const std::filesystem::path file = pathOf("app", "Config/Params.csv");
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    DravelTest::cTraceCapture traces;
    try {
        real(getDravelGlobals()).createParameterStore(1000);
        ADD_FAILURE() << "a folder was read as the table";
    } catch (const std::runtime_error& e) {
        // rfind from position 0 tests only the prefix, as the reason after it may differ between
        // systems.
        EXPECT_EQ(std::string(e.what()).rfind("Params.csv cannot be read: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(traces.linesContaining("cDravelGlobalsParameters.cpp:").size(), 1u);
    std::filesystem::remove(file);
}

// No table is written here, so the store gets an empty "Set_State" and a 640 by 480 window.
TEST_F(GlobalsParameters, WithoutATableTheStoreGetsTheWindowDefaults)
{
    auto store = real(getDravelGlobals()).createParameterStore(1000);
    EXPECT_NE(store->nameToId("Set_State"), -1);
    EXPECT_EQ(text(store, "Set_State"), "");
    EXPECT_FLOAT_EQ(number(store, "PlugWidth"), 640.0f);
    EXPECT_FLOAT_EQ(number(store, "PlugHeight"), 480.0f);
}

TEST_F(GlobalsParameters, TooSmallALimitFails)
{
    put("app", "Params.csv", kExampleTable);
    pDravelGlobals held = getDravelGlobals();
    cDravelGlobals& globals = real(held);
    // Counts what a new store already holds. Room for three more is too little: Gain,
    // Gain.Default, Name and Name.Default alone make four.
    const int base = ModelStore_createInstance(1000)->getObjectCount();
    EXPECT_EQ(errorOf([&] { globals.createParameterStore(base + 3); }), "Max nr of model objects exceeded");
}

TEST_F(GlobalsParameters, GettersCreateNothingAndSettersCreateOnce)
{
    auto store = storeFrom(kExampleTable);
    const int gain = store->nameToId("Gain");
    const int count = store->getObjectCount();
    // Starts with old text, so the checks show that a missing child yields the default, or an
    // empty string for nullptr, and not what was left in the buffer.
    std::string out = "stale";
    EXPECT_FLOAT_EQ(cDravelGlobals::getFloatParameter(store, gain, "Missing", 7.0f), 7.0f);
    EXPECT_EQ(cDravelGlobals::getStringParameter(store, gain, "Missing", out, "def"), "def");
    EXPECT_EQ(cDravelGlobals::getStringParameter(store, gain, "Missing", out, nullptr), "");
    EXPECT_EQ(store->getObjectCount(), count);

    cDravelGlobals::setFloatParameter(store, gain, "Smooth", 0.25f);
    cDravelGlobals::setFloatParameter(store, gain, "Smooth", 0.75f);
    cDravelGlobals::setDataParameter(store, gain, "Unit", "dB");
    // Three calls add two objects: the second "Smooth" call overwrites the first value, and "Unit"
    // adds the other.
    EXPECT_EQ(store->getObjectCount(), count + 2);
    EXPECT_FLOAT_EQ(cDravelGlobals::getFloatParameter(store, gain, "Smooth", 0.0f), 0.75f);
    EXPECT_EQ(cDravelGlobals::getStringParameter(store, gain, "Unit", out, "x"), "dB");
}

} // namespace

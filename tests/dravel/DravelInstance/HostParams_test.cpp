// The host's view of an instance's parameters: the list the boot builds, readouts and steps, what setParam writes,
// and which script changes and gestures reach a recording host.

#include "platform/common/LogUtils.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/instance/InstanceFixture.h"

#include <climits>
#include <string>
#include <vector>

namespace DravelTest {
namespace {

using tEvents = std::vector<std::string>;

class cHostParams : public cInstanceTest
{
protected:
    std::unique_ptr<cDravelInstance> bootRecorded() { return std::make_unique<cDravelInstance>(&fRecorder); }
    // Three plain parameters p0, p1, p2 with the "%" readout.
    void seedThree()
    {
        fGlobals->fSeed = [this](const Model::pStore& store) {
            for (int i = 0; i < 3; ++i)
                fIds.push_back(addHostParam(store, "p" + std::to_string(i), "%"));
        };
    }
    void setNumber(cDravelInstance& instance, const char* name, float value)
    {
        const Model::pStore& store = instance.getStore();
        store->setFloat(Model::getOrCreateFloat(store, name, false, 0.0f), value);
    }

    cRecordingHost fRecorder;
    std::vector<int> fIds;
};

TEST_F(cHostParams, ReadoutCodesMetaFormatsAndOptions)
{
    const struct
    {
        const char* readout; // null: the meta spec decides
        const char* meta;
        float value;
        const char* text;
    } rows[] = {
        {"%", nullptr, 0.5f, "50%"},
        {"+-%", nullptr, 0.75f, "50%"},
        {"sdb", nullptr, 1.0f, "10.00 dB"},
        {"sdb", nullptr, 0.5f, "-11.00 dB"},
        {"sdb", nullptr, 0.0f, "-inf"},
        {"kdb", nullptr, 1.0f, "10.00 dB"},
        {"kdb", nullptr, -0.5f, "-inf"},
        {"lhz", nullptr, 0.0f, "20 Hz"},
        {"lhz", nullptr, 1.0f, "20000 Hz"},
        {"swi", nullptr, 0.5f, "on"},
        {"swi", nullptr, 0.49f, "off"},
        {"pan", nullptr, 0.25f, "<50"},
        {"pan", nullptr, 0.75f, ">50"},
        {"pan", nullptr, 0.5f, "0"},
        {"st", nullptr, 0.25f, "6.00 st"},
        {"eqg", nullptr, 0.25f, "12.00 dB"},
        {"eqq", nullptr, 0.0f, "0.10"},
        {"eqq", nullptr, 1.0f, "10.00"},
        {"idb", nullptr, 1.0f, "12.0 dB"},
        {"rdb", nullptr, 1.0f, "18.00 dB"},
        {"tdb", nullptr, 0.0f, "-50 dB"},
        {"hms", nullptr, 1.0f, "100 ms"},
        {"other", nullptr, 0.25f, "0.25"},
        {"", nullptr, 0.126f, "0.13"},
        // A format or options in the meta spec win over a readout code.
        {"sdb", "{ 0.5, 0, 0, 1, 0.5, \"@format,%0.1f Hz\" }", 0.5f, "0.5 Hz"},
        {nullptr, "{ 0, 28, 0, 1, 0.5, \"Off\nOn,1\nHalf, 0.5e1\" }", 1.0f, "Half"},
        // A meta spec with neither keeps the readout code.
        {"swi", "{ 0.5, 0, 0, 1, 0.5 }", 1.0f, "on"},
    };
    fGlobals->fSeed = [&](const Model::pStore& store) {
        int k = 0;
        for (const auto& row : rows)
            addHostParam(store, "r" + std::to_string(k++), row.readout, row.meta);
    };
    auto instance = bootRecorded();
    ASSERT_FALSE(instance->hasBootFailed());
    ASSERT_EQ(instance->getParamCount(), static_cast<int>(std::size(rows)));
    for (int k = 0; k < instance->getParamCount(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(instance->getParamAsText(k, rows[k].value), rows[k].text);
        EXPECT_STREQ(instance->getParamName(k), ("r" + std::to_string(k)).c_str());
    }
    // Steps: the options of the meta spec, else "any value".
    EXPECT_EQ(instance->getParamSteps(0), INT_MAX);
    EXPECT_EQ(instance->getParamSteps(25), 3);
    EXPECT_EQ(instance->getParamSteps(24), INT_MAX);
}

TEST_F(cHostParams, SoloAndMuteFollowTheHostForTextsAndTheBinaryTypeForSteps)
{
    fGlobals->fSeed = [](const Model::pStore& store) {
        addHostParam(store, "KickSolo", "%");
        addHostParam(store, "SnareMute", "%");
        addHostParam(store, "Level", "%");
        store->setData(store->create("BinaryType", 1), "VST3_AAX", -1);
    };
    fRecorder.wrapperType = PlugWrap::kWrapperTypeVST3;
    auto instance = bootRecorded();
    EXPECT_EQ(instance->getParamSteps(0), 2);
    EXPECT_EQ(instance->getParamSteps(1), 2);
    EXPECT_EQ(instance->getParamSteps(2), INT_MAX);
    EXPECT_EQ(instance->getParamAsText(0, 0.75f), "75%");
    instance.reset();

    fGlobals->fSeed = [](const Model::pStore& store) {
        addHostParam(store, "KickSolo", "%");
        addHostParam(store, "SnareMute", "%");
        addHostParam(store, "Level", "%");
    };
    fRecorder.wrapperType = PlugWrap::kWrapperTypeAAX;
    instance = bootRecorded();
    EXPECT_EQ(instance->getParamAsText(0, 0.75f), "On");
    EXPECT_EQ(instance->getParamAsText(1, 0.5f), "Off");
    EXPECT_EQ(instance->getParamAsText(2, 0.75f), "75%");
    // The boot publishes the host's wrapper type as "BinaryType".
    EXPECT_EQ(text(*instance, "BinaryType"), "AAX");
    EXPECT_EQ(instance->getParamSteps(0), 2);
}

TEST_F(cHostParams, AParameterWithoutReadoutEndsTheBootWithAConsistentList)
{
    fGlobals->fSeed = [](const Model::pStore& store) {
        addHostParam(store, "good", "%");
        addHostParam(store, "bare", nullptr, "{ 0.5, 0 }");
    };
    auto instance = bootRecorded();
    EXPECT_TRUE(instance->hasBootFailed());
    ASSERT_EQ(fPresenter->messages.size(), 1u);
    EXPECT_NE(fPresenter->messages[0].find("Automation parameter has no readout spec: bare"), std::string::npos);
    ASSERT_EQ(instance->getParamCount(), 1);
    EXPECT_EQ(instance->getParamAsText(0, 0.5f), "50%");
}

TEST_F(cHostParams, WithoutAListTheHostSeesNothingAndNothingIsWritten)
{
    auto instance = bootRecorded();
    ASSERT_FALSE(instance->hasBootFailed());
    EXPECT_EQ(instance->getParamCount(), 0);
    EXPECT_EQ(instance->getParam(0), 0.0f);
    EXPECT_STREQ(instance->getParamName(0), "");
    const int objects = instance->getStore()->getObjectCount();
    instance->setParam(0, 0.5f);
    instance->pushAutomationToHost();
    EXPECT_EQ(instance->getStore()->getObjectCount(), objects);
    EXPECT_TRUE(fRecorder.events().empty());
    // The switches exist all the same.
    EXPECT_EQ(number(*instance, "BlockAutomationFromHost"), 0.0f);
    EXPECT_EQ(number(*instance, "AlwaysPushAutomationToHost"), 0.0f);
}

TEST_F(cHostParams, IndexesOutsideTheListActOnTheFirstParameter)
{
    seedThree();
    auto instance = bootRecorded();
    const Model::pStore& store = instance->getStore();
    store->setFloat(fIds[0], 0.25f);
    for (const int index : {3, -1, INT_MAX}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(instance->getParam(index), 0.25f);
        EXPECT_STREQ(instance->getParamName(index), "p0");
    }
    instance->setParam(3, 0.5f);
    EXPECT_EQ(store->getFloat(fIds[0]), 0.5f);
    instance->setParam(-7, 0.75f);
    EXPECT_EQ(store->getFloat(fIds[0]), 0.75f);
    EXPECT_EQ(store->getFloat(fIds[1]), 0.0f);
    // The "default" is the value at the time of asking.
    store->setFloat(fIds[2], 0.3f);
    EXPECT_EQ(instance->getParamDefault(2), 0.3f);
    store->setFloat(fIds[2], 0.9f);
    EXPECT_EQ(instance->getParamDefault(2), 0.9f);
}

TEST_F(cHostParams, LegacyAutomationIdsOnlyForExactlyOne)
{
    auto instance = bootRecorded();
    EXPECT_FALSE(instance->isUsingLegacyAutomationParamIds());
    for (const auto& [value, legacy] : {std::pair{1.0f, true}, {2.0f, false}, {0.0f, false}}) {
        setNumber(*instance, "UseLegacyAutomationParamIds", value);
        EXPECT_EQ(instance->isUsingLegacyAutomationParamIds(), legacy) << value;
    }
}

TEST_F(cHostParams, GesturesByModelIdInOrderAndTheCasesIgnored)
{
    seedThree();
    auto instance = bootRecorded();
    const int p1 = fIds[1];
    instance->setEditAutomationParam(p1, 0.1f); // no gesture open
    instance->endEditAutomationParam(p1);
    instance->beginEditAutomationParam(12345); // not host-exposed
    instance->beginEditAutomationParam(p1);
    instance->beginEditAutomationParam(p1); // repeated
    instance->setEditAutomationParam(p1, 0.25f);
    // A script change within the gesture goes as a value only.
    instance->getStore()->setFloat(p1, 0.5f);
    instance->endEditAutomationParam(p1);
    instance->endEditAutomationParam(p1);
    instance->setEditAutomationParam(p1, 0.75f);
    EXPECT_EQ(fRecorder.events(), (tEvents{"begin 1", "set 1 0.25", "set 1 0.5", "end 1"}));
}

TEST_F(cHostParams, ScriptChangesReachTheHostOnlyWithAlwaysPush)
{
    seedThree();
    auto instance = bootRecorded();
    const Model::pStore& store = instance->getStore();
    store->setFloat(fIds[2], 0.5f);
    EXPECT_TRUE(fRecorder.events().empty());
    setNumber(*instance, "AlwaysPushAutomationToHost", 1.0f);
    store->setFloat(fIds[2], 0.25f);
    EXPECT_EQ(fRecorder.events(), (tEvents{"begin 2", "set 2 0.25", "end 2"}));
}

TEST_F(cHostParams, AHostWriteIsNeverEchoed)
{
    seedThree();
    auto instance = bootRecorded();
    setNumber(*instance, "AlwaysPushAutomationToHost", 1.0f);
    instance->setParam(1, 0.5f);
    instance->beginEditAutomationParam(fIds[0]);
    instance->setParam(0, 0.25f);
    EXPECT_EQ(fRecorder.events(), (tEvents{"begin 0"}));
    EXPECT_EQ(instance->getParam(1), 0.5f);
    EXPECT_EQ(instance->getParam(0), 0.25f);
    // The marker ends with the host's write: the next script change goes out again.
    instance->getStore()->setFloat(fIds[1], 0.75f);
    EXPECT_EQ(fRecorder.events(), (tEvents{"begin 0", "begin 1", "set 1 0.75", "end 1"}));
}

TEST_F(cHostParams, BlockedHostWritesLeaveTheModelAndSayBlocked)
{
    seedThree();
    auto instance = bootRecorded();
    instance->getStore()->setMonitor(true, nullptr);
    setNumber(*instance, "BlockAutomationFromHost", 1.0f);
    cTraceCapture capture;
    instance->setParam(1, 0.5f);
    EXPECT_EQ(instance->getParam(1), 0.0f);
    const auto blocked = capture.linesContaining("setParam 1: p1 to 0.500000 (was 0.000000) BLOCKED");
    EXPECT_EQ(blocked.size(), 1u);

    setNumber(*instance, "BlockAutomationFromHost", 0.0f);
    capture.clear();
    instance->setParam(1, 0.5f);
    EXPECT_EQ(instance->getParam(1), 0.5f);
    EXPECT_TRUE(capture.linesContaining("BLOCKED").empty());
    instance->getStore()->setMonitor(false, nullptr);
}

TEST_F(cHostParams, RebootValuesGoToTheHostTruncatedAndAreReset)
{
    auto instance = bootRecorded();
    for (const float value : {2.0f, 3.9f, 0.0f}) {
        SCOPED_TRACE(value);
        fRecorder.clear();
        setNumber(*instance, "reboot", value);
        EXPECT_EQ(number(*instance, "reboot"), 0.0f);
        if (value == 0.0f)
            EXPECT_TRUE(fRecorder.events().empty());
        else
            EXPECT_EQ(fRecorder.events(), (tEvents{"reboot " + std::to_string(static_cast<int>(value))}));
    }
}

TEST_F(cHostParams, PushRestoresTheBackupAndSendsWholeGestures)
{
    seedThree();
    auto instance = bootRecorded();
    const Model::pStore& store = instance->getStore();
    store->setFloat(fIds[0], 0.5f);
    store->setFloat(fIds[2], 0.75f);
    instance->pushAutomationToHost();
    // The backup holds 0 until a state with a mirror list refills it.
    EXPECT_EQ(store->getFloat(fIds[0]), 0.0f);
    EXPECT_EQ(store->getFloat(fIds[2]), 0.0f);
    EXPECT_EQ(fRecorder.events(),
              (tEvents{"begin 0", "set 0 0", "end 0", "begin 1", "set 1 0", "end 1", "begin 2", "set 2 0", "end 2"}));
}

} // namespace
} // namespace DravelTest

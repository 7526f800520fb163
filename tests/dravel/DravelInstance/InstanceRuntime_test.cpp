// An instance after its boot: the trace-text ring, the model trace monitor, the reactions to its own values,
// rendering under the render state, latency, the measurement history, teardown and the instance procs.

#include "dravel/DravelInstance/TraceTextLines.h"
#include "dravel/resources/iIOResourceInstance.h"
#include "platform/common/LogUtils.h"
#include "platform/common/VemiThreads.h"
#include "platform/common/model/ModelHelpers.h"
#include "tests/support/ElevationDoubles.h"
#include "tests/support/instance/InstanceFixture.h"

#include <chrono>
#include <climits>
#include <limits>
#include <thread>

namespace DravelTest {
namespace {

// Spins (bounded) until pred holds.
template <typename tPred> bool eventually(tPred pred)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

TEST(TraceTextRing, LinesFillTwelveCellsCutAtLineEndsAndLength)
{
    const int first = gGlobalTraceTextLineCounter % kTraceTextLineCount;
    for (int k = 1; k <= 13; ++k)
        traceTextHook(("line " + std::to_string(k) + "\r\n").c_str(), nullptr);
    EXPECT_EQ(readTraceTextLine(first), "line 13");
    EXPECT_EQ(readTraceTextLine((first + 1) % kTraceTextLineCount), "line 2");
    EXPECT_EQ(readTraceTextLine((first + 11) % kTraceTextLineCount), "line 12");

    const struct
    {
        std::string line;
        std::string shown;
    } cases[] = {{"abc\r\ndef", "abc"},
                 {"a\nb\r", "a"},
                 {"\r\nrest", ""},
                 {std::string(5000, 'x'), std::string(4095, 'x')},
                 {std::string(4094, 'y') + "z\r\n", std::string(4094, 'y') + "z"},
                 {"short", "short"}};
    for (const auto& c : cases) {
        traceTextHook(c.line.c_str(), nullptr);
        const int cell = (gGlobalTraceTextLineCounter - 1) % kTraceTextLineCount;
        EXPECT_EQ(readTraceTextLine(cell), c.shown) << c.line.substr(0, 20);
    }
}

using cInstanceRuntime = cInstanceTest;

TEST_F(cInstanceRuntime, ModelTraceMonitorFollowsItsValueAndIsSaved)
{
    auto instance = boot();
    const Model::pStore& store = instance->getStore();
    const int alpha = store->create("alphaValue", 0);
    const int beta = store->create("someBeta", 0);
    const int gamma = store->create("gamma", 0);
    const int monitor = store->nameToId("model_trace_monitor");
    const struct
    {
        const char* text;
        bool alpha, beta, gamma;
    } cases[] = {{"*", true, true, true}, {"alpha|Beta", true, true, false}, {"", false, false, false}};
    for (const auto& c : cases) {
        store->setData(monitor, c.text, -1);
        EXPECT_EQ(store->isMonitored(alpha), c.alpha) << c.text;
        EXPECT_EQ(store->isMonitored(beta), c.beta) << c.text;
        EXPECT_EQ(store->isMonitored(gamma), c.gamma) << c.text;
        std::string saved = "unset";
        fGlobals->getTextResource("user", "Settings/model_trace_monitor.txt", false, saved, true);
        EXPECT_EQ(saved, c.text);
    }
}

TEST_F(cInstanceRuntime, SavedMonitorSettingIsUsedByTheNextBoot)
{
    save("user", "Settings/model_trace_monitor.txt", "gamma");
    auto instance = boot();
    const int gamma = instance->getStore()->create("gamma", 0);
    EXPECT_EQ(text(*instance, "model_trace_monitor"), "gamma");
    EXPECT_TRUE(instance->getStore()->isMonitored(gamma));
    EXPECT_FALSE(instance->getStore()->isMonitored(instance->getStore()->nameToId("reboot")));
}

TEST_F(cInstanceRuntime, RebootAndTraceValuesReachHostAndSwitches)
{
    auto instance = boot();
    const Model::pStore& store = instance->getStore();
    store->setFloat(store->nameToId("reboot"), 2.0f);
    ASSERT_EQ(fHost.reboots.size(), 1u);
    EXPECT_EQ(fHost.reboots[0], PlugWrap::eRebootGUIOnly);
    EXPECT_EQ(number(*instance, "reboot"), 0.0f);

    store->setFloat(store->nameToId("do_trace"), 1.0f);
    EXPECT_TRUE(gLogUtilsTraceVerbose);
    store->setFloat(store->nameToId("do_trace"), 0.0f);
    EXPECT_FALSE(gLogUtilsTraceVerbose);
}

TEST_F(cInstanceRuntime, LatencyTable)
{
    const struct
    {
        std::vector<std::pair<const char*, float>> values;
        float sampleRate;
        int samples;
    } cases[] = {
        {{}, 44100.0f, 64},
        {{{"PluginLatency", 0.01f}}, 44100.0f, 505},
        {{{"PluginLatency", -2.0f}}, 44100.0f, 192},
        {{{"PluginLatency", -0.001f}}, 48000.0f, 128},
        {{{"PluginLatency", 0.01f}, {"PluginLatency3", 1.0f}}, 44100.0f, 505},
        {{{"PluginLatency", 0.01f}, {"PluginLatency2", -1.0f}, {"PluginLatency3", -0.5f}}, 100.0f, 1 + 64 + 64 + 64},
    };
    for (const auto& c : cases) {
        auto instance = boot();
        const Model::pStore& store = instance->getStore();
        for (const auto& [name, value] : c.values)
            store->setFloat(store->create(name, 0), value);
        EXPECT_EQ(instance->getLatencySamples(c.sampleRate), c.samples) << c.values.size();
        EXPECT_EQ(number(*instance, "PluginLatencySamples"), static_cast<float>(c.samples));
    }
}

TEST_F(cInstanceRuntime, HistoryIndexStepsAtBlock34ThenEvery33rdAndWraps)
{
    auto instance = boot();
    const Model::pStore& store = instance->getStore();
    const int index = store->nameToId("MeasuredProcessTimeHistory");
    store->setFloat(store->nameToId("MeasuredProcessTimeHistory_2"), 5.0f);
    store->setFloat(store->nameToId("MeasurePerformance"), 1.0f);
    float* none[1] = {nullptr};
    instance->process(0, none, 0, 0, 0, nullptr); // delivers the switch; this block is not measured

    int blocks = 0;
    auto render = [&](int count) {
        for (int i = 0; i < count; ++i, ++blocks)
            instance->process(0, none, 0, 0, 0, nullptr);
        return static_cast<int>(store->getFloat(index));
    };
    EXPECT_EQ(render(33), 0);
    EXPECT_EQ(render(1), 1); // block 34
    EXPECT_EQ(store->getFloat(store->nameToId("MeasuredProcessTimeHistory_2")), 0.0f);
    EXPECT_EQ(render(32), 1);
    EXPECT_EQ(render(1), 2); // block 67
    EXPECT_EQ(render(33 * 125), 127);
    EXPECT_EQ(render(33), 0);
    EXPECT_EQ(blocks, 34 + 33 * 127);
}

class cInstanceRendering : public cInstanceTest
{
protected:
    cLatchedEngineRegistration fEngines;
    cEngineLatch& latch() { return fEngines.latch(); }
};

TEST_F(cInstanceRendering, ProcessIsRefusedWhileOfflineAndLeavesBuffersAlone)
{
    auto instance = boot();
    instance->prepare(2, 2, 44100.0f, 64, false);
    latch().close();
    instance->setOfflineRendering(true);
    ASSERT_TRUE(latch().waitForProcessCalls(1));
    EXPECT_EQ(instance->getRenderState(), 3);
    float left[4] = {1, 2, 3, 4};
    float right[4] = {5, 6, 7, 8};
    float* channels[] = {left, right};
    instance->process(4, channels, 2, 2, 0, nullptr);
    EXPECT_EQ(latch().processCalls(), 1);
    EXPECT_EQ(left[3], 4.0f);
    EXPECT_EQ(right[0], 5.0f);
    instance->setOfflineRendering(false);
    latch().open();
    ASSERT_TRUE(eventually([&] { return instance->getRenderState() == 0; }));
    EXPECT_EQ(latch().processCalls(), 1);
    instance->process(4, channels, 2, 2, 0, nullptr);
    EXPECT_EQ(latch().processCalls(), 2);
    EXPECT_EQ(left[3], 1.0f);
}

TEST_F(cInstanceRendering, OfflineBatchesAreCleared64FrameBlocksThatGrowWithTheChannels)
{
    auto instance = boot();
    instance->prepare(0, 0, 44100.0f, 512, true);
    latch().close();
    instance->setOfflineRendering(true);
    ASSERT_TRUE(latch().waitForProcessCalls(1));
    EXPECT_EQ(latch().lastSamples, 64);
    EXPECT_EQ(latch().lastInputs, 0);
    EXPECT_EQ(latch().lastOutputs, 0);

    // A prepare waits for the batch inside the engine to end.
    latch().open();
    instance->prepare(1, 2, 44100.0f, 512, true);
    ASSERT_TRUE(eventually([&] { return latch().lastOutputs == 2; }));
    instance->prepare(6, 3, 44100.0f, 512, true);
    ASSERT_TRUE(eventually([&] { return latch().lastInputs == 6; }));
    const int seen = latch().processCalls();
    ASSERT_TRUE(latch().waitForProcessCalls(seen + 3));
    instance->setOfflineRendering(false);
    ASSERT_TRUE(eventually([&] { return instance->getRenderState() == 0; }));
    EXPECT_EQ(latch().dirtyCalls, 0);
    EXPECT_EQ(latch().lastSamples, 64);
}

TEST_F(cInstanceRendering, SwitchingOffDuringABatchEndsWithIt)
{
    auto instance = boot();
    latch().close();
    instance->setOfflineRendering(true);
    ASSERT_TRUE(latch().waitForProcessCalls(1));
    instance->setOfflineRendering(false);
    latch().open();
    ASSERT_TRUE(eventually([&] { return instance->getRenderState() == 0; }));
    VemiThreads::Thread::sleep(20);
    EXPECT_EQ(latch().processCalls(), 1);
}

TEST_F(cInstanceRendering, SwitchingOnDuringAHostBlockTakesEffectWhenItEnds)
{
    auto instance = boot();
    latch().close();
    float* none[1] = {nullptr};
    std::thread host([&] { instance->process(0, none, 0, 0, 0, nullptr); });
    ASSERT_TRUE(latch().waitForProcessCalls(1));
    EXPECT_EQ(instance->getRenderState(), 1);
    instance->setOfflineRendering(true);
    EXPECT_EQ(instance->getRenderState(), 1);
    latch().open();
    host.join();
    ASSERT_TRUE(latch().waitForProcessCalls(2)); // the first offline batch
    instance->setOfflineRendering(false);
    ASSERT_TRUE(eventually([&] { return instance->getRenderState() == 0; }));
}

TEST_F(cInstanceRendering, DeletionInOnlineIdleRendersNoFurtherBatch)
{
    auto instance = boot();
    EXPECT_EQ(instance->getRenderState(), 0);
    instance.reset();
    EXPECT_EQ(latch().processCalls(), 0);
}

TEST_F(cInstanceRendering, DeletionDuringAnOfflineBatchWaitsForItAndRendersNoMore)
{
    auto instance = boot();
    latch().close();
    instance->setOfflineRendering(true);
    ASSERT_TRUE(latch().waitForProcessCalls(1));
    ASSERT_EQ(instance->getRenderState(), 3);
    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        instance.reset();
        deleted = true;
    });
    VemiThreads::Thread::sleep(20);
    EXPECT_FALSE(deleted); // the batch in progress holds the teardown
    latch().open();
    deleter.join();
    EXPECT_EQ(latch().processCalls(), 1);
}

TEST_F(cInstanceRendering, DeletionWhileOfflineRenderingIsOnStopsTheRenderer)
{
    auto instance = boot();
    instance->setOfflineRendering(true);
    ASSERT_TRUE(latch().waitForProcessCalls(5));
    instance.reset();
    const int after = latch().processCalls();
    VemiThreads::Thread::sleep(20);
    EXPECT_EQ(latch().processCalls(), after);
    EXPECT_EQ(latch().overlaps, 0);
}

TEST_F(cInstanceRuntime, ProcsAnswerThroughTheResourceInstance)
{
    fGlobals->fResources = createIOResourceInstance();
    cScopedElevation elevation(std::make_shared<cFixedVerifier>(true));
    auto instance = boot();
    Diluculum::LuaValueList results;
    instance->proc("restartAsAdmin", {"restartAsAdmin", "now"}, results);
    instance->proc("restartAsAdmin", {"restartAsAdmin", ""}, results);
    instance->proc("restartAsAdmin", {"restartAsAdmin"}, results);
    ASSERT_EQ(elevation.elevator->calls.size(), 3u);
    EXPECT_EQ(elevation.elevator->calls[0].second, "admin now");
    EXPECT_EQ(elevation.elevator->calls[1].second, "admin");
    EXPECT_EQ(elevation.elevator->calls[2].second, "admin");
    EXPECT_TRUE(results.empty());

    fGlobals->fResources->setPath("Somewhere", L"/srv/some wh\u00e9re/");
    instance->proc("getDomainPath", {"getDomainPath", "Somewhere"}, results);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].asString(), "/srv/some wh\xc3\xa9re/");
    try {
        instance->proc("fly", {"fly"}, results);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No such proc (in instance): fly");
    }
}

TEST_F(cInstanceRuntime, EditorSizeZoomAndIdleRate)
{
    auto instance = boot();
    const Model::pStore& store = instance->getStore();
    auto set = [&](const char* name, float value) {
        store->setFloat(Model::getOrCreateFloat(store, name, false, 0.0f), value);
    };
    set("PlugWidth", 600);
    set("PlugHeight", 300);
    set("BigDebug_ExtraWidth", 400);
    set("BigDebug_MinWidth", 1400);
    set("BigDebug_ExtraHeight", 100);
    set("BigDebug_MinHeight", 200);
    const struct
    {
        float enable, width;
        int expectedWidth, expectedHeight;
    } cases[] = {{0.0f, 600, 600, 300}, {0.7f, 600, 600, 300}, {1.0f, 600, 1400, 400}, {1.0f, 1200, 1600, 400}};
    for (const auto& c : cases) {
        set("BigDebug_Enable", c.enable);
        set("PlugWidth", c.width);
        EXPECT_EQ(instance->getWidth(), c.expectedWidth) << c.enable << " " << c.width;
        EXPECT_EQ(instance->getHeight(), c.expectedHeight) << c.enable << " " << c.width;
    }
    EXPECT_TRUE(instance->hasEditor());
    set("HasEditor", 0);
    EXPECT_FALSE(instance->hasEditor());
    set("DravelZoom", 1.5f);
    EXPECT_EQ(instance->getZoom(), 1.5f);
    EXPECT_EQ(instance->getIdleRate(), 60.0f);
    EXPECT_EQ(instance->getWrapperType(), "Standalone");
    EXPECT_EQ(instance->getPlugWrapHost(), &fHost);
}

TEST_F(cInstanceRuntime, ScriptNumbersOutsideTheirRangesSaturateOrFallBack)
{
    auto instance = boot();
    const Model::pStore& store = instance->getStore();
    auto set = [&](const char* name, float value) {
        store->setFloat(Model::getOrCreateFloat(store, name, false, 0.0f), value);
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct
    {
        float enable, width, extra;
        int expected;
    } const sizes[] = {{0, nan, 0, 0},     {0, 3e38f, 0, INT_MAX},   {0, -inf, 0, INT_MIN},
                       {nan, 600, 0, 600}, {1, 2e9f, 2e9f, INT_MAX}, {1, -2e9f, -2e9f, 0}};
    set("BigDebug_MinWidth", 0);
    for (const auto& c : sizes) {
        set("BigDebug_Enable", c.enable);
        set("PlugWidth", c.width);
        set("BigDebug_ExtraWidth", c.extra);
        EXPECT_EQ(instance->getWidth(), c.expected) << c.enable << " " << c.width << " " << c.extra;
    }
    // Zoom and idle rate divide: what is not a positive number reads as the default.
    for (const float bad : {0.0f, -2.0f, nan, inf}) {
        set("DravelZoom", bad);
        set("DravelIdleRate", bad);
        EXPECT_EQ(instance->getZoom(), 1.0f) << bad;
        EXPECT_EQ(instance->getIdleRate(), 60.0f) << bad;
    }
    set("DravelZoom", 0.5f);
    set("DravelIdleRate", 30.0f);
    EXPECT_EQ(instance->getZoom(), 0.5f);
    EXPECT_EQ(instance->getIdleRate(), 30.0f);
    // Reboot styles beyond the int range.
    for (const float style : {nan, 1e10f, -1e10f})
        set("reboot", style);
    EXPECT_EQ(fHost.reboots, (std::vector<PlugWrap::eRebootStyle>{PlugWrap::eRebootNone, PlugWrap::eRebootKeepState,
                                                                  PlugWrap::eRebootKeepState}));
    EXPECT_EQ(number(*instance, "reboot"), 0.0f);
}

TEST_F(cInstanceRuntime, IdleRate30FromTheUserSwitch)
{
    save("user", "Settings/idlerate30.txt", "");
    EXPECT_EQ(boot()->getIdleRate(), 30.0f);
}

} // namespace
} // namespace DravelTest

// The scripts' main road end to end: a window over an instance booted with the real engine builds a graph with
// "createBlock" and "connect", hands it over with "swapAudioRoot", the instance's prepare takes it, and the
// instance's offline thread renders it while "setOfflineRendering" is on.

#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/audioprocs/AudioProcs.h"
#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/audio/BlockSystem/iConstruct.h"
#include "platform/common/LogUtils.h"
#include "tests/dravel/DravelGUI/WindowFixture.h"
#include "tests/support/Deadline.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/audio/TestBlockFactory.h"
#include "tests/support/instance/InstanceWithEngine.h"

#include <chrono>
#include <memory>
#include <thread>

namespace DravelTest {
namespace {

template <typename F> void waitUntil(F done)
{
    while (!done())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The instance's globals as the window needs them too (its resource budget), in place of the fixture's.
class OfflineGraph : public cInstanceWithEngine
{
protected:
    OfflineGraph()
    {
        resetProcProviders();
        registerDravelAudioProcs();
        const auto saveText = [&](const char* domain, const char* path, const std::string& text) {
            fWindowGlobals->saveTextResource(domain, path, false, text, false);
        };
        saveText("luasystem", "BaseSystem.lua", kWindowBaseScript);
        saveText("app", "GUIBoot.lua", "");
        saveText("app", "AudioBoot.lua", "");
        saveText("app", "BusesLayoutStandalone.lua",
                 "return { { ['in'] = {}, out = { { 'Main', 'stereo', true, false } } } }");
        setAudioEngineFactory([] {
            auto engine = std::make_unique<cDravelAudioEngine>();
            auto factory = std::dynamic_pointer_cast<Block::cBlockFactory>(engine->getBlockFactory());
            factory->addType("cTestSource", &Detail::create<Detail::cTestSource>);
            factory->addType("cTestGain", &Detail::create<Detail::cTestGain>);
            return std::unique_ptr<iAudioEngine>(std::move(engine));
        });
    }
    ~OfflineGraph() override
    {
        resetProcProviders();
        setWindowProcStateFactory({}, eWindowProcStateSlot::kAudioProcs);
        QIM::verboseTracing(false, false);
        juce::DeletedAtShutdown::deleteAll();
    }

    std::shared_ptr<cWindowGlobals> fWindowGlobals = std::make_shared<cWindowGlobals>();
    cGlobalsRegistration fWindowRegistration{fWindowGlobals};
};

TEST_F(OfflineGraph, TheScriptsGraphIsTakenAtPrepareAndRenderedOffline)
{
    auto instance = boot();
    const Model::pStore store = instance->getStore();
    auto window = makeTestWindow(*instance, store);
    callProc(*window, "createBlock", {"Source", "cTestSource", "", "S_"});
    callProc(*window, "createBlock", {"Gain", "cTestGain", "", "G_"});
    callProc(*window, "connect", {"Source.out", "Gain.in"});
    callProc(*window, "connect", {"Gain.out", "outAudio"});
    const Block::pBlock graph = window->rootBlock();
    const Block::pBlock gain = graph->getConstruct()->getBlock("Gain");
    {
        cTraceCapture trace;
        QIM::verboseTracing(true, false);
        callProc(*window, "swapAudioRoot");
        QIM::verboseTracing(false, false);
        // The junction that only passed the source's batch on is bypassed.
        EXPECT_FALSE(trace.linesContaining("BLOCK: optimising away port: ").empty());
    }
    const auto& entry = window->rootPointerSwaps().begin()->second;
    EXPECT_TRUE(entry.fPending);

    instance->prepare(0, 2, 48000.0f, 64, false);
    EXPECT_EQ(instance->getAudioEngine()->getRootBlock(), graph);
    EXPECT_EQ(store->getFloat(store->nameToId("AudioRootPtrCount")), 1.0f);
    window->flush();
    EXPECT_FALSE(entry.fPending);

    const int stamp = store->nameToId("TimeStamp");
    callProc(*window, "setOfflineRendering", {true});
    withinDeadline(std::chrono::seconds(120), [&] {
        waitUntil([&] { return store->getFloat(stamp) >= 64.0f * 20; });
        callProc(*window, "setOfflineRendering", {false});
        waitUntil([&] { return instance->getRenderState() < 2; });
    });
    // The gain block rendered with its parameter's default.
    EXPECT_EQ(lastGainUsed(*gain), 1.0f);
    window.reset();
    instance.reset();
}

} // namespace
} // namespace DravelTest

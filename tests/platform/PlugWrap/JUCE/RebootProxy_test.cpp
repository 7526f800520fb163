// The reboot proxy over fake cores: forwarding, the reboot styles and their requests, the recorded prepare, the
// editor's view across reboots, and the release of a retired core only after the call inside it has returned.

#include "platform/PlugWrap/JUCE/cGUIProxy.h"
#include "platform/PlugWrap/JUCE/cPlugWrapRebootProxy.h"
#include "tests/platform/PlugWrap/JUCE/FakeCore.h"
#include "tests/support/FolderGlobals.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/plugwrap/RecordingHostGUI.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using DravelTest::cFakeCore;

namespace {

class cRecordingHost : public PlugWrap::iHost
{
public:
    bool beginEditParam(int index) override
    {
        calls.push_back("begin" + std::to_string(index));
        return true;
    }
    void setEditParam(int index, float) override { calls.push_back("set" + std::to_string(index)); }
    void endEditParam(int index) override { calls.push_back("end" + std::to_string(index)); }
    std::string getWrapperType() override { return PlugWrap::kWrapperTypeStandalone; }
    std::string getDescription() override { return "outer host"; }
    void reboot(PlugWrap::eRebootStyle) override { calls.push_back("reboot"); }
    PlugWrap::iHost* getInnerHost() override { return this; }

    std::vector<std::string> calls;
};

using DravelTest::cRecordingHostGUI;

class RebootProxy : public testing::Test
{
protected:
    void SetUp() override
    {
        // The test holds the newest globals, as a core would, so that only a flush makes new ones.
        setDravelGlobalsFactory([this] {
            ++globalsMade;
            globals = std::make_shared<DravelTest::cFolderGlobals>();
            return globals;
        });
        getDravelGlobals();
        proxy = std::make_unique<cPlugWrapRebootProxy>(&host);
    }
    void TearDown() override
    {
        proxy.reset();
        globals.reset();
        setDravelGlobalsFactory({});
    }

    cFakeCore& current() { return *static_cast<cFakeCore*>(proxy->getCurrentPlug()); }
    void requestReboot(int style) { current().host()->reboot(static_cast<PlugWrap::eRebootStyle>(style)); }

    DravelTest::cFakeCoreFactory cores;
    int globalsMade = 0;
    pDravelGlobals globals;
    cRecordingHost host;
    std::unique_ptr<cPlugWrapRebootProxy> proxy;
};

TEST_F(RebootProxy, PassesCallsToTheCoreAndTheCoreHostCallsToTheOuterHost)
{
    cores.params = {{"Gain", 0.25f, 5000}};
    EXPECT_EQ(proxy->getParamCount(), 1);
    EXPECT_STREQ(proxy->getParamName(0), "Gain");
    EXPECT_EQ(proxy->getParamSteps(0), 5000);
    EXPECT_EQ(proxy->getParamAsText(0, 0.5f), "p0=0.50");
    proxy->setParam(0, 0.75f);
    EXPECT_FLOAT_EQ(proxy->getParam(0), 0.75f);
    EXPECT_EQ(proxy->getWidth(), 301);
    EXPECT_TRUE(proxy->isUsingLegacyAutomationParamIds());
    PlugWrap::tStateMap state;
    proxy->getState(state);
    EXPECT_EQ(state, cores.bootState);

    // The core's host is the proxy; its calls reach the outer host, its reboot does not.
    PlugWrap::iHost* coreHost = current().host();
    EXPECT_EQ(coreHost, static_cast<PlugWrap::iHost*>(proxy.get()));
    EXPECT_TRUE(coreHost->beginEditParam(3));
    coreHost->setEditParam(3, 0.5f);
    coreHost->endEditParam(3);
    coreHost->reboot(PlugWrap::eRebootKeepState);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"begin3", "set3", "end3"}));
    EXPECT_EQ(coreHost->getInnerHost(), &host);
    EXPECT_EQ(coreHost->getDescription(), "outer host");
    EXPECT_EQ(coreHost->getWrapperType(), "Standalone");

    cPlugWrapRebootProxy alone(nullptr);
    EXPECT_EQ(alone.getWrapperType(), "cPlugWrapRebootProxy");
}

TEST_F(RebootProxy, TwoRequestsBeforeATickRebootOnceWithTheLastStyle)
{
    current().fState["Volume"] = "0.9";
    requestReboot(1);
    requestReboot(3);
    EXPECT_EQ(cores.made, 1); // nothing happens inside the core's call
    proxy->idle();
    EXPECT_EQ(cores.made, 2);
    EXPECT_EQ(current().number(), 2);
    EXPECT_EQ(current().fState.at("Volume"), "0.9"); // style 3 carried the state
    EXPECT_FALSE(cores.isAlive(1));                  // no call was inside: released in the same tick
    proxy->idle();
    EXPECT_EQ(cores.made, 2);
}

// (style, state carried over, globals rebuilt)
struct cStyleCase
{
    int style;
    bool carried;
    bool rebuilt;
};

TEST_F(RebootProxy, StylesDecideStateAndGlobals)
{
    const cStyleCase cases[] = {
        {1, false, false}, {5, false, false}, {3, true, false}, {7, true, false}, {4, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("style " + std::to_string(c.style));
        current().fState["Volume"] = "0.7";
        const int before = globalsMade;
        globals->setRestarted(false);
        requestReboot(c.style);
        proxy->guiIdle();
        EXPECT_EQ(current().fState.at("Volume"), c.carried ? "0.7" : "0.5");
        const auto calls = current().calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "setState"), c.carried ? 1 : 0);
        EXPECT_EQ(globalsMade - before, c.rebuilt ? 1 : 0);
        EXPECT_TRUE(globals->hasRestarted());
    }
}

TEST_F(RebootProxy, GuiOnlyRebootWithoutAnEditorOnlyClearsTheRequest)
{
    requestReboot(2);
    proxy->guiIdle();
    EXPECT_EQ(cores.made, 1);
    EXPECT_EQ(cores.liveViews, 0);
    EXPECT_TRUE(current().calls().empty());
    // The request is gone: a later editor does not see a replacement.
    cRecordingHostGUI hostGUI;
    std::unique_ptr<PlugWrap::iGUI> editorView(proxy->createEditor(&hostGUI));
    proxy->guiIdle();
    EXPECT_TRUE(hostGUI.invalidated.empty());
}

TEST_F(RebootProxy, EditorKeepsItsProxyWhileRebootsSwapTheViewInside)
{
    cRecordingHostGUI hostGUI;
    std::unique_ptr<PlugWrap::iGUI> editorView(proxy->createEditor(&hostGUI));
    auto* guiProxy = dynamic_cast<cGUIProxy*>(editorView.get());
    ASSERT_NE(guiProxy, nullptr);
    auto* firstView = dynamic_cast<DravelTest::cFakeView*>(guiProxy->getGUI().get());
    ASSERT_NE(firstView, nullptr);
    guiProxy->mouseDown(PlugWrap::eButtonLeft);
    EXPECT_EQ(firstView->calls, 1);

    // Style 2: same core, new view sized to the core, the editor repaints all of it.
    requestReboot(2);
    proxy->guiIdle();
    EXPECT_EQ(cores.made, 1);
    auto* secondView = dynamic_cast<DravelTest::cFakeView*>(guiProxy->getGUI().get());
    ASSERT_NE(secondView, firstView);
    EXPECT_EQ(secondView->sizes, (std::vector<std::pair<int, int>>{{301, 201}}));
    EXPECT_EQ(hostGUI.invalidated, (std::vector<std::vector<int>>{{0, 0, 301, 201}}));
    EXPECT_EQ(cores.liveViews, 1);

    // Style 3: a new core makes the view.
    requestReboot(3);
    proxy->guiIdle();
    auto* thirdView = dynamic_cast<DravelTest::cFakeView*>(guiProxy->getGUI().get());
    EXPECT_EQ(thirdView->sizes, (std::vector<std::pair<int, int>>{{302, 202}}));
    EXPECT_EQ(current().calls().back(), "createEditor");
    EXPECT_EQ(cores.liveViews, 1);

    // Once the editor deleted its proxy, reboots skip the view.
    editorView.reset();
    EXPECT_EQ(cores.liveViews, 0);
    requestReboot(3);
    proxy->guiIdle();
    EXPECT_EQ(cores.liveViews, 0);
    EXPECT_EQ(hostGUI.invalidated.size(), 2u);
}

TEST_F(RebootProxy, NewCoreIsPreparedWithTheLastArgumentsBeforeItGetsTheState)
{
    proxy->prepare(1, 2, 44100.0f, 128, false);
    proxy->prepare(2, 2, 48000.0f, 256, true);
    requestReboot(3);
    proxy->guiIdle();
    EXPECT_EQ(current().calls(), (std::vector<std::string>{"prepare(2,2,48000,256,1)", "setState"}));

    // Never prepared: a new core is not prepared either.
    cPlugWrapRebootProxy fresh(&host);
    static_cast<cFakeCore*>(fresh.getCurrentPlug())->host()->reboot(PlugWrap::eRebootKeepState);
    fresh.guiIdle();
    EXPECT_EQ(static_cast<cFakeCore*>(fresh.getCurrentPlug())->calls(), (std::vector<std::string>{"setState"}));
}

TEST_F(RebootProxy, RebootDuringProcessKeepsTheOldCoreUntilItReturnsAndOneMoreTick)
{
    DravelTest::cGate gate;
    gate.close();
    cores.onProcess = [&](cFakeCore& core) {
        if (core.number() == 1)
            gate.waitHere();
    };
    std::vector<float> samples(64, 0.0f);
    float* channels[] = {samples.data()};
    std::thread audio([&] { proxy->process(64, channels, 1, 1, 0, nullptr); });
    ASSERT_TRUE(gate.waitForWaiter());

    requestReboot(3);
    proxy->guiIdle();
    EXPECT_EQ(current().number(), 2);
    EXPECT_TRUE(cores.isAlive(1));
    EXPECT_TRUE(proxy->hasRetiredPlug());
    // A further request waits while the retired core may still be in use.
    requestReboot(3);
    proxy->guiIdle();
    EXPECT_EQ(cores.made, 2);
    EXPECT_TRUE(cores.isAlive(1));

    gate.open();
    audio.join();
    EXPECT_TRUE(cores.isAlive(1)); // released by the next tick, not by the audio thread
    proxy->guiIdle();
    EXPECT_FALSE(cores.isAlive(1));
    // The waiting request goes ahead on the tick after.
    proxy->guiIdle();
    EXPECT_EQ(cores.made, 3);
}

TEST_F(RebootProxy, ThrowingNewCoreLeavesTheOldOneCurrent)
{
    requestReboot(3);
    cores.throwOnCreate = "boot failed";
    EXPECT_THROW(proxy->guiIdle(), std::runtime_error);
    EXPECT_EQ(current().number(), 1);
    EXPECT_FALSE(proxy->hasRetiredPlug());
    cores.throwOnCreate.clear();
    proxy->guiIdle(); // the request was used up
    EXPECT_EQ(current().number(), 1);
}

TEST_F(RebootProxy, StateWithANonNumericVersionIsNotCarriedOverAndTheRebootCompletes)
{
    current().fState = {{"A", "1"}, {"StateVersion", "x"}, {"Z", "2"}};
    DravelTest::cTraceCapture trace;
    requestReboot(3);
    EXPECT_NO_THROW(proxy->guiIdle());
    EXPECT_EQ(current().number(), 2);
    EXPECT_FALSE(cores.isAlive(1));
    EXPECT_EQ(current().fState.count("Z"), 0u); // nothing after the refusal
    EXPECT_EQ(trace.linesContaining("the state's version is no number").size(), 1u);
    EXPECT_EQ(trace.linesContaining("[ERROR]").empty(), false);
}

} // namespace

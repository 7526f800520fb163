// The proc library's per-window state as the window holds it: made at construction by the registered factory,
// closed at teardown only after the proc jobs stopped, then destroyed; no state without a factory.

#include "dravel/DravelGUI/iWindowProcState.h"
#include "tests/dravel/DravelGUI/WindowFixture.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace DravelTest {
namespace {

// Checks the order in which a window closes and destroys the state its factory made. The state
// writes its events into a list owned by the fixture, so they can still be read once the window is
// gone. It also reads a flag that a job sets while it runs, so the text of the close event tells
// whether a job was still active. The factory is registered before the windows are made, and
// resetting the window pointer then sets off the events that the tests compare.
class cRecordingState : public iWindowProcState
{
public:
    cRecordingState(std::vector<std::string>& events, const std::atomic<bool>& jobRunning, bool throwOnClose)
        : fEvents(events), fJobRunning(jobRunning), fThrowOnClose(throwOnClose)
    {}
    ~cRecordingState() override { fEvents.push_back("destroyed"); }
    void windowClosing() override
    {
        fEvents.push_back(fJobRunning ? "closing while a job runs" : "closing");
        // The event is recorded before the throw, so a close that fails still shows up in the
        // list.
        if (fThrowOnClose)
            throw std::runtime_error("close failed");
    }

private:
    std::vector<std::string>& fEvents;
    const std::atomic<bool>& fJobRunning;
    bool fThrowOnClose;
};

class cWindowProcState : public cWindowTest
{
protected:
    cWindowProcState() { save("app", "GUIBoot.lua", ""); }
    // The registered lambda holds this fixture's address, so it must be replaced before the
    // fixture goes.
    ~cWindowProcState() override { setWindowProcStateFactory({}); }

    void registerFactory(bool throwOnClose)
    {
        setWindowProcStateFactory([this, throwOnClose](cLuaGGUIWindow&) {
            return std::make_unique<cRecordingState>(fEvents, fJobRunning, throwOnClose);
        });
    }
    // Starts a job that runs until it is asked to exit.
    void startEndlessJob(cTestWindow& window)
    {
        window.registerProc(
            "endless",
            [this](const Diluculum::LuaValueList&, Diluculum::LuaValueList&) {
                fJobRunning = true;
                // getCurrentThreadPoolJob() gives a job only on a pool thread, so this proc must
                // be started with "async" set.
                while (!juce::ThreadPoolJob::getCurrentThreadPoolJob()->shouldExit())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                fJobRunning = false;
            },
            true);
        Diluculum::LuaValueMap options;
        options[Diluculum::LuaValue("proc")] = "endless";
        options[Diluculum::LuaValue("async")] = true;
        options[Diluculum::LuaValue("modelPrefix")] = "E";
        Diluculum::LuaValueList results;
        window.proc("runProc", {Diluculum::LuaValue(options)}, results);
        // Without this wait the window could be torn down before the job began, and the test would
        // pass without a running job.
        while (!fJobRunning)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::vector<std::string> fEvents;
    std::atomic<bool> fJobRunning{false};
};

TEST_F(cWindowProcState, EachWindowHoldsItsOwnStateAndClosesItAfterTheJobsStopped)
{
    registerFactory(false);
    auto first = makeWindow();
    auto second = makeWindow();
    ASSERT_NE(first->procState(), nullptr);
    EXPECT_NE(first->procState(), second->procState());
    second.reset();
    // The whole list is compared, so a second close or a destruction without a close fails here.
    EXPECT_EQ(fEvents, (std::vector<std::string>{"closing", "destroyed"}));

    fEvents.clear();
    startEndlessJob(*first);
    first.reset();
    EXPECT_EQ(fEvents, (std::vector<std::string>{"closing", "destroyed"}));
}

TEST_F(cWindowProcState, AFailedCloseIsShownAndTheStateStillGoes)
{
    registerFactory(true);
    makeWindow().reset();
    EXPECT_EQ(fEvents, (std::vector<std::string>{"closing", "destroyed"}));
    // Stops the test on an empty list, because back() on it would be undefined.
    ASSERT_FALSE(fPresenter->messages.empty());
    EXPECT_NE(fPresenter->messages.back().find("close failed"), std::string::npos);
}

TEST_F(cWindowProcState, WithoutAFactoryAWindowHasNoState)
{
    setWindowProcStateFactory({});
    EXPECT_EQ(makeWindow()->procState(), nullptr);
}

} // namespace
} // namespace DravelTest

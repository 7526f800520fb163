// Teardown waits for every proc job, however long a job ignores the request to exit, before anything the jobs
// may use is released.

#include "platform/common/LogUtils.h"
#include "tests/dravel/DravelGUI/WindowFixture.h"
#include "tests/support/TraceCapture.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <juce_core/juce_core.h>

namespace DravelTest {
namespace {

// Ignores the exit request until ignoreFor has passed, then notes that it finished.
class cStubbornJob : public juce::ThreadPoolJob
{
public:
    cStubbornJob(std::chrono::milliseconds ignoreFor, std::atomic<int>& state)
        : juce::ThreadPoolJob("stubborn"), fIgnoreFor(ignoreFor), fState(state)
    {}

    JobStatus runJob() override
    {
        fState = 1;
        const auto end = std::chrono::steady_clock::now() + fIgnoreFor;
        while (std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        fSawExitRequest = shouldExit();
        fState = 2;
        return jobHasFinished;
    }

    std::atomic<bool> fSawExitRequest{false};

private:
    std::chrono::milliseconds fIgnoreFor;
    std::atomic<int>& fState;
};

using cWindowTeardown = cWindowTest;

TEST_F(cWindowTeardown, WaitsInRoundsForAJobThatIgnoresTheExitRequest)
{
    save("app", "GUIBoot.lua", "");
    auto window = makeWindow();
    std::atomic<int> state{0};
    auto job = std::make_unique<cStubbornJob>(std::chrono::milliseconds(2500), state);
    window->procJobs().adoptJob(std::move(job));
    while (state == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::weak_ptr<iLuaWithModel> lua = window->getLua();
    std::weak_ptr<Model::iStore> store = fStore;
    cTraceCapture capture;
    const auto start = std::chrono::steady_clock::now();
    window.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(state, 2);
    EXPECT_GE(elapsed, std::chrono::milliseconds(2400));
    const auto lines = capture.linesContaining("Not all thread pool jobs finished after 1000 ms, trying again");
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines)
        EXPECT_NE(line.find("[ERROR]"), std::string::npos) << line;
    // The Lua state went with the window; the store outlives it (the statistics of its scopes keep it).
    EXPECT_TRUE(lua.expired());
    EXPECT_FALSE(store.expired());
}

TEST_F(cWindowTeardown, AskedJobsThatStopAtOnceNeedNoSecondRound)
{
    save("app", "GUIBoot.lua", "");
    auto window = makeWindow();
    std::atomic<int> state{0};
    auto job = std::make_unique<cStubbornJob>(std::chrono::milliseconds(50), state);
    window->procJobs().adoptJob(std::move(job));
    cTraceCapture capture;
    window.reset();
    EXPECT_NE(state, 1);
    EXPECT_TRUE(capture.linesContaining("Not all thread pool jobs finished").empty());
}

// A window deleted by a thread-local owner after that thread's other thread-local objects are gone (as a host that
// unloads late deletes it): the teardown still loads the changed main background safely.
TEST_F(cWindowTeardown, LoadsBitmapsAfterItsThreadsLocalObjectsAreGone)
{
    save("app", "GUIBoot.lua", "");
    auto window = makeWindow();
    std::thread([&] {
        struct cOwner
        {
            std::unique_ptr<cTestWindow> window;
        };
        // Made before any loadBitmap ran on this thread, so deleted after what that made.
        thread_local cOwner owner;
        owner.window = std::move(window);
        Diluculum::LuaValueList results;
        owner.window->proc("loadBitmap", {"loadBitmap", "app", "a picture that does not exist", false}, results);
        // Delivered by the teardown's last flush, which loads the new background.
        setText("MainBackground", "another picture that does not exist");
    }).join();
    EXPECT_EQ(window, nullptr);
}

} // namespace
} // namespace DravelTest

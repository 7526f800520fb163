// Lines traced by a thread that must not wait (inside QIM::cQueuedTraceScope): queued without a lock or an
// allocation, written out later by another thread with the tracing thread's own prefix and in their order, before
// the next line of any thread; a full queue drops lines and reports how many. Its own executable: the queue, its
// drop count and the writer thread are process-wide.

#include "platform/common/LogUtils.h"
#include "platform/common/QueuedTraces.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/alloc/AllocationHook.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using DravelTest::cTraceCapture;
using tTexts = std::vector<std::string>;

// What the trace hook got, without writing queued lines out on reading.
class cHookLines
{
public:
    cHookLines() { QIM::setTraceHook(&cHookLines::hook, this); }
    ~cHookLines() { QIM::setTraceHook(nullptr, nullptr); }
    cHookLines(const cHookLines&) = delete;
    cHookLines& operator=(const cHookLines&) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fLines;
    }

private:
    static void hook(const char* line, void* user)
    {
        auto* self = static_cast<cHookLines*>(user);
        std::lock_guard<std::mutex> lock(self->fMutex);
        self->fLines.emplace_back(line);
    }

    mutable std::mutex fMutex;
    std::vector<std::string> fLines;
};

class TraceQueue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QIM::infoTracing(true);
        QIM::trace(QIM::ERROR, "%s", "test start");
    }
    void TearDown() override { QIM::infoTracing(false); }
};

TEST_F(TraceQueue, QueuedLinesKeepTheirThreadPartAndOrderAndCostNoLockOrAllocation)
{
    cTraceCapture capture;
    DravelTest::cAllocationTally tally;
    std::thread render([&] {
        QIM::setCurrentThreadName("Render");
        QIM::trace(QIM::ERROR, "%s", "before");
        const DravelTest::cScopedAllocationCount counted(tally);
        const QIM::cQueuedTraceScope queued;
        const QIM::cScopedLoggingContext context("Engine");
        QIM::cScopeTrace scope(true, QIM::INFO);
        scope("batch %d", 7);
        QIM::trace(QIM::INFO, "WARNING: non-finite audio in %s, state cleared", "Fx_");
        QIM::trace(QIM::ERROR, "Channel config changed during process: %d In -> %d Out", 2, 1);
        QIM::trace(QIM::ERROR, "%s", "two\r\nparts");
    });
    render.join();
    EXPECT_EQ(tally.fAllocations.load(), 0);
    EXPECT_EQ(tally.fMutexLocks.load(), 0);

    // The next line of another thread comes after them.
    QIM::trace(QIM::ERROR, "%s", "main");
    const tTexts texts = capture.texts();
    EXPECT_EQ(texts, (tTexts{" before", "[Engine]  batch 7", "[Engine]  {",
                             "[Engine]   WARNING: non-finite audio in Fx_, state cleared",
                             "[Engine]  Channel config changed during process: 2 In -> 1 Out", "[Engine]  two",
                             "[Engine]  parts", "[Engine]  }", " main"}));
    // Every line of the render thread names it, with its number.
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), texts.size());
    const auto threadPart = [](const std::string& line) {
        const size_t open = line.find(" [");
        return line.substr(open, line.find(']', open) - open + 1);
    };
    EXPECT_EQ(threadPart(lines[0]).rfind(" [Render(", 0), 0u) << lines[0];
    for (size_t k = 1; k + 1 < lines.size(); ++k)
        EXPECT_EQ(threadPart(lines[k]), threadPart(lines[0])) << lines[k];
    EXPECT_NE(threadPart(lines.back()), threadPart(lines[0]));
}

TEST_F(TraceQueue, AFullQueueDropsAndCountsAndLongLinesAreCut)
{
    cTraceCapture capture;
    std::thread render([] {
        const QIM::cQueuedTraceScope queued;
        QIM::trace(QIM::ERROR, "%s", std::string(2000, 'x').c_str());
        for (int n = 1; n < 64 + 10; ++n)
            QIM::trace(QIM::ERROR, "line %d", n);
    });
    render.join();
    const tTexts texts = capture.texts();
    ASSERT_EQ(texts.size(), 65u);
    EXPECT_EQ(texts[0], " " + std::string(639, 'x'));
    EXPECT_EQ(texts[63], " line 63");
    EXPECT_EQ(texts[64], " Trace queue full: 10 lines dropped");
    // The count starts again.
    std::thread again([] {
        const QIM::cQueuedTraceScope queued;
        QIM::trace(QIM::ERROR, "%s", "after");
    });
    again.join();
    EXPECT_EQ(capture.texts().back(), " after");
}

TEST_F(TraceQueue, TheWriterThreadWritesThemOutUnasked)
{
    QIM::startQueuedTraceWriter();
    QIM::startQueuedTraceWriter();
    const cHookLines hook;
    std::thread render([] {
        const QIM::cQueuedTraceScope queued;
        QIM::trace(QIM::ERROR, "%s", "by the writer");
    });
    render.join();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (hook.lines().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::vector<std::string> lines = hook.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] by the writer\r\n"), std::string::npos) << lines[0];
}

} // namespace

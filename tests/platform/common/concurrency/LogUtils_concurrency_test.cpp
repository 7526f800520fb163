// Tracing and alerts from many threads: lines never interleave, and one alert shows at a time.

#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/QueuedTraces.h"
#include "platform/linux/AlertPresenter.h"
#include "tests/support/FileContent.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceCapture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The three constants give 6 * 150 * 4 = 3600 writer lines, the number expected both from the hook
// and in the log file.
constexpr int kWriters = 6;
constexpr int kMessages = 150;
constexpr int kLinesPerMessage = 4;

// Sends standard error to /dev/null while it lives: thousands of lines would flood the test's output.
class cQuietStderr
{
public:
    // The duplicate keeps the real standard error reachable, so the destructor can put it back.
    cQuietStderr() : fSaved(dup(STDERR_FILENO))
    {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDERR_FILENO);
        // Descriptor 2 now refers to /dev/null by itself, so the extra descriptor can go.
        close(devNull);
    }
    ~cQuietStderr()
    {
        dup2(fSaved, STDERR_FILENO);
        close(fSaved);
    }
    // A copy would restore and close the same saved descriptor a second time.
    cQuietStderr(const cQuietStderr&) = delete;
    cQuietStderr& operator=(const cQuietStderr&) = delete;

private:
    int fSaved;
};

// Splits CR LF text into lines.
std::vector<std::string> splitLines(const std::string& all)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Each turn cuts one line and steps over its two end characters: "a\r\nb\r\n" gives "a" and
    // "b". Text after the last CR LF is left out.
    for (size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(all.substr(start, end - start));
    return lines;
}

// Every writer line must follow the previous line of its own message, so no message is interleaved.
void expectMessagesWhole(const std::vector<std::string>& lines, const char* where)
{
    int writerLines = 0;
    std::map<std::string, std::string> threadPartOfWriter;
    for (size_t i = 0; i < lines.size(); ++i) {
        int writer = -1, message = -1, part = -1;
        // The match starts at the bracket that closes the line's prefix, and adding 2 lands on the
        // "W". Lines that don't give all three numbers belong to other sources and are passed
        // over.
        size_t text = lines[i].find("] W");
        if (text == std::string::npos ||
            std::sscanf(lines[i].c_str() + text + 2, "W%d M%d L%d", &writer, &message, &part) != 3)
            continue;
        ++writerLines;
        // Part 0 opens a message and may follow anything. For "W1 M7 L2" the line directly before
        // must hold "] W1 M7 L1".
        if (part > 0) {
            ASSERT_GT(i, 0u) << where;
            char expected[64];
            std::snprintf(expected, sizeof(expected), "] W%d M%d L%d", writer, message, part - 1);
            ASSERT_NE(lines[i - 1].find(expected), std::string::npos)
                << where << ": line " << i << " '" << lines[i] << "' after '" << lines[i - 1] << "'";
        }
        // A writer keeps one thread part for life.
        std::string threadPart = lines[i].substr(13, lines[i].find(']') - 12);
        // The first line of a writer stores its thread part; for later lines emplace changes
        // nothing and returns the stored one to compare with.
        auto [it, inserted] = threadPartOfWriter.emplace(std::to_string(writer), threadPart);
        EXPECT_EQ(it->second, threadPart) << where;
    }
    // The order check alone would also pass if whole messages were lost, so the total is checked
    // as well.
    EXPECT_EQ(writerLines, kWriters * kMessages * kLinesPerMessage) << where;
}

TEST(LogUtilsConcurrency, MessagesOfThreadsNeverInterleave)
{
    DravelTest::cTempDir dir;
    const std::string logPath = dir.str() + "/Concurrent Log.txt";
    // Held in an optional so that standard error can come back before the checks, not just at the
    // end of the test.
    std::optional<cQuietStderr> quiet(std::in_place);

    DravelTest::cTraceCapture capture;
    std::atomic<bool> stop{false};
    // Settings change at run time while others trace.
    std::thread changer([&stop] {
        // The different divisors make the switches change out of step, so writers meet many
        // combinations of settings.
        for (int i = 0; !stop.load(); ++i) {
            QIM::infoTracing(i % 2 == 0);
            QIM::verboseTracing(i % 3 == 0, i % 5 == 0);
            QIM::setGeneralErrorMessage(i % 2 == 0 ? "" : "custom");
            (void)QIM::getGeneralErrorMessage(false);
            if (i % 50 == 0)
                QIM::setStartTraceMessage("restart " + std::to_string(i));
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([w, &logPath] {
            std::string name = "writer " + std::to_string(w);
            QIM::setCurrentThreadName(name.c_str());
            QIM::cScopedLoggingContext context(name.c_str());
            for (int m = 0; m < kMessages; ++m) {
                // The path is set when writer 0 is half-way, at message 75, while the others trace
                // on. The file is still expected to hold all 3600 lines, so those traced before
                // this point must reach it too.
                if (w == 0 && m == kMessages / 2)
                    QIM::setLogPath(logPath);
                if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
                    (void)QIM::getCurrentThreadName();
                // One call carries four lines, parted by LF, CR LF and CR. Each kind has to split
                // the text into a line with its own prefix, and the four have to stay together.
                QIM::trace(QIM::ERROR, "W%d M%d L0\nW%d M%d L1\r\nW%d M%d L2\rW%d M%d L3", w, m, w, m, w, m, w, m);
            }
        });
    }
    for (std::thread& t : writers)
        t.join();
    // The changer is stopped only after the writers have ended, so settings keep changing during
    // all their messages.
    stop = true;
    changer.join();
    QIM::clearLogPath();
    quiet.reset();

    std::vector<std::string> hookLines;
    for (std::string line : capture.lines()) {
        // Captured lines still end in CR LF; cutting two characters gives them the same form as
        // splitLines() gives the file's lines.
        line.resize(line.size() - 2);
        hookLines.push_back(line);
    }
    expectMessagesWhole(hookLines, "hook");
    expectMessagesWhole(splitLines(DravelTest::fileContent(logPath)), "log file");
}

// Threads that must not wait queue their lines while the writer thread and other tracing threads write them out:
// each thread's lines arrive whole and in order, and every line either arrives or is counted as dropped.
TEST(LogUtilsConcurrency, QueuedLinesArriveInOrderOrAreCounted)
{
    constexpr int kQueuers = 4;
    constexpr int kLines = 400;
    std::optional<cQuietStderr> quiet(std::in_place);

    QIM::startQueuedTraceWriter();
    DravelTest::cTraceCapture capture;
    std::atomic<bool> stop{false};
    std::thread other([&stop] {
        for (int i = 0; !stop.load(); ++i) {
            QIM::trace(QIM::ERROR, "other %d", i);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> queuers;
    for (int q = 0; q < kQueuers; ++q)
        queuers.emplace_back([q] {
            // The scope belongs to this thread and covers its whole loop, so each trace below goes
            // through the queue.
            const QIM::cQueuedTraceScope queued;
            for (int n = 0; n < kLines; ++n) {
                QIM::trace(QIM::ERROR, "Q%d N%d %s", q, n, "payload");
                // A short rest every 16 lines gives the writing threads a chance to drain the
                // queue, so that not nearly everything is dropped.
                if (n % 16 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    for (std::thread& t : queuers)
        t.join();
    stop = true;
    other.join();
    // All producers have been joined, so this last write leaves nothing queued that the sum below
    // would miss.
    QIM::writeQueuedTraces();
    quiet.reset();

    int last[kQueuers] = {-1, -1, -1, -1};
    long arrived = 0;
    long dropped = 0;
    for (const std::string& line : capture.lines()) {
        int q = -1, n = -1;
        long count = 0;
        const size_t text = line.find("] ");
        if (text == std::string::npos)
            continue;
        if (std::sscanf(line.c_str() + text + 2, "Q%d N%d payload", &q, &n) == 2) {
            ASSERT_TRUE(q >= 0 && q < kQueuers) << line;
            // Greater rather than exactly one more, because dropped lines leave gaps: 5 may be
            // followed by 9 but not by 4.
            EXPECT_GT(n, last[q]) << line;
            last[q] = n;
            ++arrived;
        } else if (std::sscanf(line.c_str() + text + 2, "Trace queue full: %ld lines dropped", &count) == 1) {
            dropped += count;
        }
    }
    // Each of the 4 * 400 = 1600 lines has to show up once, either as itself or in a reported drop
    // count.
    EXPECT_EQ(arrived + dropped, kQueuers * kLines);
    EXPECT_GT(arrived, 0);
}

// Counts the boxes that are up at the same time.
class cCountingPresenter : public QIM::iAlertPresenter
{
public:
    eAnswer present(const std::string&, const std::string&) override
    {
        int now = ++fOpen;
        int seen = maxOpen.load();
        // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
        // this thread's value is stored or another thread has stored one at least as high.
        while (now > seen && !maxOpen.compare_exchange_weak(seen, now)) {
        }
        ++shown;
        // Keeping the box up for a while makes the other callers arrive during it; a box that
        // returned at once could hide an overlap.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --fOpen;
        return kAnswerOk;
    }
    std::atomic<int> maxOpen{0};
    std::atomic<int> shown{0};

private:
    std::atomic<int> fOpen{0};
};

TEST(LogUtilsConcurrency, OneAlertAtATime)
{
    auto presenter = std::make_shared<cCountingPresenter>();
    QIM::setAlertPresenter(presenter);
    DravelTest::cTraceCapture capture;
    constexpr int kCallers = 8;
    std::atomic<int> ready{0};
    std::atomic<int> okCount{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&] {
            ++ready;
            // A spinning start line: no caller goes on until all 8 are here, so their alerts fall
            // close together.
            while (ready.load() < kCallers) {
            }
            if (QIM::alert("together"))
                ++okCount;
        });
    }
    for (std::thread& t : callers)
        t.join();
    QIM::setAlertPresenter(nullptr);

    EXPECT_EQ(presenter->maxOpen.load(), 1);
    EXPECT_EQ(okCount.load(), presenter->shown.load());
    int skipped = 0;
    // The comparison adds 1 for each match. A caller is either shown or skipped with this line, so
    // both counts together must give 8.
    for (const std::string& text : capture.texts())
        skipped += text == " MORE THAN ONE ALERT!!!  skipped: together";
    EXPECT_EQ(skipped + presenter->shown.load(), kCallers);
}

} // namespace

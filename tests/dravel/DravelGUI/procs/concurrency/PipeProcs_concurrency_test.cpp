// Pipe procs on the message thread while sends run as pool jobs: the table's lock is never held through a send's
// waits, a connection replaced by a send stays whole for a receive that holds it, and sends to one pipe never mix
// their bytes.

#include "tests/dravel/DravelGUI/procs/PipeFixture.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DravelTest {
namespace {

class cPipeProcsConcurrency : public cPipeProcs
{
protected:
    // A send still writing when a test failed would hold the window's teardown: its write is cut and its next
    // wait stops it.
    ~cPipeProcsConcurrency() override
    {
        fStopping = true;
        cGUIProcsState::of(*fWindow).pipes().closeAll();
    }
    // Counts the steps of the sends' waits, and stops their jobs once the test ends.
    std::function<void(int)> countingSleeper()
    {
        return [this](int) {
            ++fSteps;
            if (fStopping)
                juce::ThreadPoolJob::getCurrentThreadPoolJob()->signalJobShouldExit();
        };
    }

    // A pipe whose reader came and went: every write of the window's end fails until the connection is renewed.
    std::string pipeWithoutReader(const std::string& tag)
    {
        const std::string name = pipeName(tag);
        call(*fWindow, "createNamedPipe", {name});
        auto end = connect(name);
        call(*fWindow, "sendToNamedPipe", {name, "first"});
        EXPECT_EQ(nextMessage(*end), "first");
        return name;
    }
    static std::string pipePath(const std::string& name)
    {
        return QIM::privateFolderOfCurrentUser("com.qimaudio.pipes").folder + "/" + name + "_out";
    }
    // Whether the pipe held open is gone from the folder and a new one took its name.
    static bool replaced(int held, const std::string& name)
    {
        struct stat status = {};
        return fstat(held, &status) == 0 && status.st_nlink == 0 && access(pipePath(name).c_str(), F_OK) == 0;
    }

    std::atomic<bool> fStopping{false};
    std::atomic<int> fSteps{0};
};

TEST_F(cPipeProcsConcurrency, AReceiveGoesOnWhileAJobReplacesTheConnection)
{
    const std::string name = pipeWithoutReader("replaced");
    const int before = open(pipePath(name).c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(before, 0);
    cGUIProcsState::of(*fWindow).pipes().setSleeper(countingSleeper());
    startSend("P", name, "second");
    // Attempt 3 works on a new pipe, which waits for a reader.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!replaced(before, name) && std::chrono::steady_clock::now() < end)
        receive(name);
    close(before);
    std::shared_ptr<cDravelInterprocessConnection> reader;
    while (!reader && std::chrono::steady_clock::now() < end) {
        receive(name);
        try {
            reader = connect(name);
        } catch (const std::exception&) {
        }
    }
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(nextMessage(*reader), "second");
    EXPECT_TRUE(waitFor("PStatus", 1.0f));
    EXPECT_EQ(text("PError"), "");
}

TEST_F(cPipeProcsConcurrency, OtherPipeProcsReturnWhileASendWaits)
{
    const std::string name = pipeWithoutReader("waiting");
    std::mutex lock;
    std::condition_variable changed;
    bool waiting = false;
    bool released = false;
    cGUIProcsState::of(*fWindow).pipes().setSleeper([&](int) {
        std::unique_lock<std::mutex> guard(lock);
        waiting = true;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
        juce::ThreadPoolJob::getCurrentThreadPoolJob()->signalJobShouldExit();
    });
    startSend("P", name, "never");
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return waiting; }));
    }
    auto others = std::async(std::launch::async, [&] {
        receive(pipeName("other"));
        call(*fWindow, "createNamedPipe", {pipeName("another")});
        receive(name);
    });
    // Far beyond what the calls need; a table locked through the wait would hold them until the release.
    EXPECT_EQ(others.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
    }
    changed.notify_all();
    others.get();
    EXPECT_TRUE(waitFor("PStatus", 1.0f));
    EXPECT_EQ(text("PError"), "");
}

// Reads count bytes from fd within 30 s; fewer when they do not come.
std::string readBytes(int fd, size_t count)
{
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[65536];
    while (out.size() < count && std::chrono::steady_clock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0)
            continue;
        const ssize_t got = read(fd, buffer, std::min(sizeof buffer, count - out.size()));
        if (got > 0)
            out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

// One message as the window's end frames it: magic number and size (little-endian), then the bytes.
std::string frame(const std::string& body)
{
    const uint32_t header[2] = {0xF2B49E2Cu, static_cast<uint32_t>(body.size())};
    return std::string(reinterpret_cast<const char*>(header), sizeof header) + body;
}

TEST_F(cPipeProcsConcurrency, SendsToOnePipeNeverInterleave)
{
    const std::string name = pipeName("serial");
    call(*fWindow, "createNamedPipe", {name});
    // A reader that reads nothing yet: both sends fill the pipe and wait for room at the same time.
    const int reader = open(pipePath(name).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::string a(300000, 'a');
    const std::string b(300000, 'b');
    startSend("A", name, a);
    startSend("B", name, b);
    ASSERT_TRUE(waitFor("AStatus", 0.5f));
    ASSERT_TRUE(waitFor("BStatus", 0.5f));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string received = readBytes(reader, 2 * frame(a).size());
    close(reader);
    EXPECT_TRUE(received == frame(a) + frame(b) || received == frame(b) + frame(a))
        << received.size() << " bytes, " << received.substr(8, 10) << "...";
    EXPECT_TRUE(waitFor("AStatus", 1.0f));
    EXPECT_TRUE(waitFor("BStatus", 1.0f));
}

} // namespace
} // namespace DravelTest

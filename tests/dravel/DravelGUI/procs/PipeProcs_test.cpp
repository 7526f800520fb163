// The pipe procs between two ends in this process and with the helper copy in a child process, the retry
// schedule of a send, the private pipe folder and the names a script may use, and the broadcast to another member
// of the user's bus. Pipe names carry the test process's id: checkouts on one machine share the pipe folder.

#include "dravel/DravelStandalone/BroadcastBusDelivery.h"
#include "platform/common/LogUtils.h"
#include "platform/linux/PrivateFolder.h"
#include "tests/dravel/DravelGUI/procs/IpcPeerProcess.h"
#include "tests/dravel/DravelGUI/procs/PipeFixture.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <juce_events/juce_events.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DravelTest {
namespace {

// Runs the pipe procs against real named pipes: the window holds one end, and a second connection,
// a child process or a peer with foreign framing holds the other. Reads of expected messages poll,
// because a message arrives some time after its send has returned. The retry schedule is tested
// without a pipe, through callbacks that log each step instead of waiting. The folder tests
// redirect the runtime directory through the environment and collect trace lines through a global
// pointer, so they must not overlap within one process.
TEST_F(cPipeProcs, TwoEndsInOneProcessDeliverInOrder)
{
    const std::string name = pipeName("order");
    call(*fWindow, "createNamedPipe", {name});
    // A second creation only says that the pipe exists.
    call(*fWindow, "createNamedPipe", {name});
    auto end = connect(name);
    for (const char* text : {"one", "two", "three"})
        ASSERT_TRUE(end->sendMessage(bytes(text)));
    EXPECT_EQ(nextMessage(name), "one");
    EXPECT_EQ(nextMessage(name), "two");
    EXPECT_EQ(nextMessage(name), "three");
    EXPECT_TRUE(call(*fWindow, "receiveMessage", {name}).empty());

    // An empty message cannot be told from none; a NUL cuts the text.
    ASSERT_TRUE(end->sendMessage(bytes("")));
    // The explicit length 5 keeps the bytes after the NUL in the message. The poll below passes
    // over the empty message, which reads like no message at all, and then gets "ab" from the five
    // bytes sent.
    ASSERT_TRUE(end->sendMessage(bytes(std::string("ab\0cd", 5))));
    EXPECT_EQ(nextMessage(name), "ab");

    call(*fWindow, "sendToNamedPipe", {name, "to the other end"});
    EXPECT_EQ(nextMessage(*end), "to the other end");

    call(*fWindow, "disconnectNamedPipe", {pipeName("unknown")});
    call(*fWindow, "disconnectNamedPipe", {name});
    EXPECT_TRUE(call(*fWindow, "receiveMessage", {name}).empty());
}

TEST_F(cPipeProcs, TheHelperCopyConnectsAndMayNotCreate)
{
    const std::string name = pipeName("helper");
    call(*fWindow, "createNamedPipe", {name});
    cIpcPeer peer({"pipe", name, "appMode=Helper"});
    EXPECT_EQ(peer.line(), "create: Helper process is not allowed to create named pipes");
    EXPECT_EQ(nextMessage(name), "hello from helper");
    call(*fWindow, "sendToNamedPipe", {name, "ping"});
    EXPECT_EQ(peer.line(), "done");
    EXPECT_EQ(nextMessage(name), "pong:ping");
    EXPECT_EQ(peer.wait(), 0);
}

// One run of the schedule: a for an attempt, r for a retry line, w for a wait (its milliseconds in all), n for a
// renewed connection.
struct cScheduleRun
{
    std::string log;
    ePipeSendOutcome outcome;
};
// Runs sendOnSchedule with callbacks that record instead of acting, so the 44.9 s of waits in the
// longest case take no time. The attempt numbered sentAt succeeds, and a stop is reported when
// stopAtStep sleeps have been made; -1 matches neither counter, so nothing is sent or nothing is
// stopped.
cScheduleRun runSchedule(int sentAt, int stopAtStep)
{
    std::vector<std::string> events;
    int attempts = 0;
    int steps = 0;
    cPipeSendSteps steps_;
    steps_.attempt = [&] {
        events.push_back("a" + std::to_string(attempts));
        return attempts++ == sentAt;
    };
    steps_.renew = [&] { events.push_back("n"); };
    steps_.sleep = [&](int ms) {
        ++steps;
        // Sleeps in a row are merged into one entry, so the log does not depend on how a wait is
        // sliced: two sleeps of 50 turn w0 into w50 and then w100.
        if (events.empty() || events.back()[0] != 'w')
            events.push_back("w0");
        events.back() = "w" + std::to_string(std::stoi(events.back().substr(1)) + ms);
    };
    steps_.shouldStop = [&] { return steps == stopAtStep; };
    steps_.retry = [&](int k) { events.push_back("r" + std::to_string(k)); };
    cScheduleRun run{"", sendOnSchedule(steps_)};
    for (const std::string& event : events)
        run.log += (run.log.empty() ? "" : " ") + event;
    return run;
}

TEST(cPipeSendSchedule, WaitsRenewsOnceAndGivesUpAfterSixAttempts)
{
    struct cCase
    {
        int sentAt;
        int stopAtStep;
        const char* log;
        ePipeSendOutcome outcome;
    };
    // The waits are 50 ms times the fourth power of the retry number: 50, 50*16 = 800, 50*256 =
    // 12800 and 50*625 = 31250. In place of retry 3 the connection is renewed, without a wait.
    const cCase cases[] = {
        {-1, -1, "a0 r1 w50 a1 r2 w800 a2 n a3 r4 w12800 a4 r5 w31250 a5", ePipeSendOutcome::kFailed},
        {0, -1, "a0", ePipeSendOutcome::kSent},
        {3, -1, "a0 r1 w50 a1 r2 w800 a2 n a3", ePipeSendOutcome::kSent},
        // A stop is seen after the step in which it came.
        {-1, 1, "a0 r1 w50", ePipeSendOutcome::kStopped},
        {-1, 3, "a0 r1 w50 a1 r2 w100", ePipeSendOutcome::kStopped},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.log);
        const cScheduleRun run = runSchedule(c.sentAt, c.stopAtStep);
        EXPECT_EQ(run.log, c.log);
        EXPECT_EQ(run.outcome, c.outcome);
    }
}

TEST_F(cPipeProcs, AStoppedSendEndsInItsWaitWithoutError)
{
    const std::string name = pipeName("stopped");
    call(*fWindow, "createNamedPipe", {name});
    auto end = connect(name);
    call(*fWindow, "sendToNamedPipe", {name, "first"});
    ASSERT_EQ(nextMessage(*end), "first");
    // The reader is gone: every write of the window's end fails from now on.
    end.reset();
    std::atomic<int> steps{0};
    // The sleeper runs on the pool thread, where getCurrentThreadPoolJob finds the job; outside a
    // pool it gives null. Step 1 is the whole first wait of 50 ms, and steps 2 and 3 fall in the
    // second, where the job is told to exit. The lambda refers to the local counter, so the job
    // has to end before the test returns.
    cGUIProcsState::of(*fWindow).pipes().setSleeper([&steps](int) {
        if (++steps == 3)
            juce::ThreadPoolJob::getCurrentThreadPoolJob()->signalJobShouldExit();
    });
    startSend("P", name, "second");
    ASSERT_TRUE(waitFor("PStatus", 1.0f));
    EXPECT_EQ(steps.load(), 3);
    EXPECT_EQ(text("PError"), "");
}

std::vector<std::string>* gTraced = nullptr;
void collect(const char* line, void*)
{
    if (gTraced)
        gTraced->push_back(line);
}

// A runtime folder of the test's own, for the pipe folder's checks.
class cPipeFolder : public cPipeProcs
{
protected:
    // The base class has already made fWindow when this body runs, so the tests rely on the folder
    // being looked up when a pipe is created. Permissions are set explicitly because a new
    // directory's mode depends on the umask.
    cPipeFolder()
    {
        std::filesystem::create_directories(fRuntime);
        std::filesystem::permissions(fRuntime, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", fRuntime.c_str(), 1);
        gTraced = &fTraced;
        QIM::setTraceHook(collect, nullptr);
    }
    ~cPipeFolder() override
    {
        // The window goes first, so that its pipes are closed while their folder still exists. The
        // hook is removed before the list it fills goes away.
        fWindow.reset();
        QIM::setTraceHook(nullptr, nullptr);
        gTraced = nullptr;
        unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(fRuntime);
    }
    // Whether an ERROR line names the refused folder.
    bool refusalTraced() const
    {
        for (const std::string& line : fTraced)
            if (line.find("[ERROR]") != std::string::npos &&
                line.find("named pipe folder refused: ") != std::string::npos &&
                line.find(fFolder.string()) != std::string::npos)
                return true;
        return false;
    }

    const std::filesystem::path fRuntime = "/tmp/dravel-test-runtime-" + std::to_string(getpid());
    const std::filesystem::path fFolder = fRuntime / "com.qimaudio.pipes";
    std::vector<std::string> fTraced;
};

TEST_F(cPipeFolder, PipesLiveInTheUsersPrivateFolder)
{
    const std::string name = pipeName("private");
    call(*fWindow, "createNamedPipe", {name});
    struct stat status = {};
    // lstat does not follow links, so a link to a directory would fail the S_ISDIR check. The mask
    // 0777 leaves only the permission bits to compare with 0700.
    ASSERT_EQ(lstat(fFolder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(status.st_uid, geteuid());
    EXPECT_TRUE(std::filesystem::exists(fFolder / (name + "_in")));
    EXPECT_FALSE(std::filesystem::exists("/tmp/" + name + "_in"));
}

TEST_F(cPipeFolder, AFolderOfAnotherUserOrALinkIsRefused)
{
    ASSERT_EQ(geteuid(), 0u) << "the folder of another user is made as root";
    struct cCase
    {
        const char* what;
        std::function<void()> make;
    };
    const std::filesystem::path elsewhere = fRuntime / "elsewhere";
    // Each case breaks one condition only: both directories are open to their owner alone, but the
    // first belongs to another uid and the second is reached through a link.
    const std::vector<cCase> cases = {
        {"of uid 65534",
         [&] {
             std::filesystem::create_directory(fFolder);
             std::filesystem::permissions(fFolder, std::filesystem::perms::owner_all);
             ASSERT_EQ(chown(fFolder.c_str(), 65534, 65534), 0);
         }},
        {"a link to a private folder",
         [&] {
             std::filesystem::create_directory(elsewhere);
             std::filesystem::permissions(elsewhere, std::filesystem::perms::owner_all);
             std::filesystem::create_directory_symlink(elsewhere, fFolder);
         }},
    };
    const std::string name = pipeName("refused");
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all deletes a link and not its target, and accepts a missing path, as in the
        // first round.
        std::filesystem::remove_all(fFolder);
        c.make();
        fTraced.clear();
        EXPECT_EQ(failure(*fWindow, "createNamedPipe", {name}), "Failed to create pipe: " + name);
        EXPECT_TRUE(refusalTraced());
        // The refused creation left no pipe behind, so receiveMessage tries to create one itself
        // and meets the same refusal.
        EXPECT_EQ(failure(*fWindow, "receiveMessage", {name}), "Failed to create pipe: " + name);
        try {
            connect(name);
            ADD_FAILURE() << "connected";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), ("Failed to connect to pipe: " + name).c_str());
        }
        EXPECT_FALSE(std::filesystem::exists(fFolder / (name + "_in")));
    }
}

TEST_F(cPipeProcs, NamesThatAreNotOnePlainFileNameAreRefused)
{
    const std::vector<std::string> names = {
        "", ".", "..", "a/b", "../x", "/tmp/x", "a b", std::string(101, 'p'), std::string("a\0b", 3), "caf\xc3\xa9",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The error text ends at the first NUL, and c_str() cuts the expected text the same way:
        // for a, NUL, b it is "invalid pipe name: a".
        const std::string refused = ("invalid pipe name: " + name).c_str();
        EXPECT_EQ(failure(*fWindow, "createNamedPipe", {name}), refused);
        EXPECT_EQ(failure(*fWindow, "receiveMessage", {name}), refused);
        EXPECT_EQ(failure(*fWindow, "sendToNamedPipe", {name, "x"}), refused);
    }
    // Pads the name to exactly 100 characters, the longest accepted, against the 101 refused
    // above. With process id 1234 the prefix has 17 characters and 83 times L follow.
    const std::string longest = pipeName("") + std::string(100 - pipeName("").size(), 'L');
    EXPECT_EQ(failure(*fWindow, "createNamedPipe", {longest}), "no error");
    EXPECT_EQ(failure(*fWindow, "createNamedPipe", {pipeName("Az09._-")}), "no error");
}

// A peer that frames its messages with another magic number.
class cForeignEnd : public juce::InterprocessConnection
{
public:
    cForeignEnd() : juce::InterprocessConnection(false, 0x12345678) {}
    // Callbacks come on the connection's own thread, as the false above asks, so it must be
    // stopped here, while the overrides still exist.
    ~cForeignEnd() override { disconnect(); }
    void connectionMade() override {}
    void connectionLost() override {}
    void messageReceived(const juce::MemoryBlock&) override {}
};

TEST_F(cPipeProcs, FramesWithAnotherMagicAreDropped)
{
    const std::string name = pipeName("magic");
    call(*fWindow, "createNamedPipe", {name});
    cForeignEnd foreign;
    const std::string path = QIM::privateFolderOfCurrentUser("com.qimaudio.pipes").folder + "/" + name;
    ASSERT_TRUE(foreign.connectToPipe(path, -1));
    ASSERT_TRUE(foreign.sendMessage(bytes("foreign")));
    // A dropped frame gives no sign to wait for, and a successful sendMessage only says that the
    // bytes were written. The pause lets the frame arrive, so that an empty result means dropped,
    // not late.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(call(*fWindow, "receiveMessage", {name}).empty());
}

TEST_F(cPipeProcs, ABroadcastReachesAnotherMemberOfTheBus)
{
    auto delivery = cBroadcastBusDelivery::start("", false, {});
    ASSERT_NE(delivery, nullptr);
    const std::string prefix = pipeName("broadcast");
    cIpcPeer peer({"bus", prefix});
    ASSERT_EQ(peer.line(), "joined");
    // The text holds UTF-8, quotes and the characters that would close a Lua long string and open
    // a comment; it has to arrive unchanged.
    const std::string message = prefix + " h\xc3\xa9llo \"quoted\" ]] --";
    call(*fWindow, "broadcastMessage", {message});
    EXPECT_EQ(peer.line(), "heard " + message);
    EXPECT_EQ(peer.wait(), 0);
}

} // namespace
} // namespace DravelTest

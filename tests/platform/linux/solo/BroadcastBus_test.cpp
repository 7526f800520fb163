// The broadcast bus between processes: membership, delivery to every member, the sender check, stale sockets,
// refused datagrams and forwarded launches. Children are forked before the parent joins, so no thread is copied.
#include "platform/linux/BroadcastBus.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using QIM::cBroadcastBus;
using QIM::cBroadcastBusPlace;
using QIM::cBroadcastDatagram;
using namespace std::chrono_literals;

constexpr uid_t kOtherUser = 65534;

// What one member received and traced, for the test thread to wait on.
class cInbox
{
public:
    cBroadcastBus::cOptions options(const cBroadcastBusPlace& place, bool mainCopy = false)
    {
        cBroadcastBus::cOptions o;
        o.place = place;
        o.mainCopy = mainCopy;
        o.onReceive = [this](const cBroadcastBus::cReceived& r) {
            std::lock_guard<std::mutex> lock(fLock);
            fReceived.push_back(r);
            fChanged.notify_all();
        };
        o.trace = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(fLock);
            fTraces.push_back(line);
            fChanged.notify_all();
        };
        return o;
    }

    // Waits until a message with text arrived; false after the time limit.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock<std::mutex> lock(fLock);
        return fChanged.wait_for(lock, limit, [&] { return findLocked(text) != nullptr; });
    }
    std::vector<cBroadcastBus::cReceived> received()
    {
        std::lock_guard<std::mutex> lock(fLock);
        return fReceived;
    }
    std::vector<std::string> texts()
    {
        std::vector<std::string> result;
        for (const auto& r : received())
            result.push_back(r.datagram.text);
        return result;
    }
    std::vector<std::string> traces()
    {
        std::lock_guard<std::mutex> lock(fLock);
        return fTraces;
    }

private:
    const cBroadcastBus::cReceived* findLocked(const std::string& text) const
    {
        for (const auto& r : fReceived)
            if (r.datagram.text == text)
                return &r;
        return nullptr;
    }

    std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<cBroadcastBus::cReceived> fReceived; // guarded by fLock
    std::vector<std::string> fTraces;                // guarded by fLock
};

std::unique_ptr<cBroadcastBus> joinOrFail(cBroadcastBus::cOptions options)
{
    std::string failure;
    auto bus = cBroadcastBus::join(std::move(options), failure);
    EXPECT_TRUE(bus) << failure;
    return bus;
}

// Runs body in a forked child and returns the child's id; the child's exit status is body's result.
pid_t forkChild(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return pid;
}

int exitStatus(pid_t child)
{
    int status = 0;
    if (child <= 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A pipe over which a child says it is ready.
class cSignal
{
public:
    cSignal() { EXPECT_EQ(pipe(fEnds), 0); }
    ~cSignal()
    {
        close(fEnds[0]);
        close(fEnds[1]);
    }
    void raise() { (void)!write(fEnds[1], "x", 1); }
    // Bounded: this process holds the write end too, so a child that ends without raising would never be noticed.
    bool wait(int timeoutMs = 30000)
    {
        pollfd ready{fEnds[0], POLLIN, 0};
        char c = 0;
        return poll(&ready, 1, timeoutMs) == 1 && read(fEnds[0], &c, 1) == 1;
    }

private:
    int fEnds[2] = {-1, -1};
};

// A member in a child process: joins, says so, waits for heard and answers with reply, which comes back to it as
// well. 0 when all of it happened.
int answeringMember(const cBroadcastBusPlace& place, cSignal& joined, const std::string& heard,
                    const std::string& reply)
{
    cInbox inbox;
    std::string failure;
    auto bus = cBroadcastBus::join(inbox.options(place), failure);
    if (!bus)
        return 1;
    joined.raise();
    if (!inbox.waitFor(heard))
        return 2;
    if (bus->send(reply) != 2)
        return 3;
    return inbox.waitFor(reply) ? 0 : 4;
}

// The other side: joins, says said once the child joined, and waits for the reply, its own copy and the child's end.
void talkToChild(const cBroadcastBusPlace& place, pid_t child, cSignal& joined, cInbox& inbox, const std::string& said,
                 const std::string& reply)
{
    ASSERT_GT(child, 0);
    auto bus = joinOrFail(inbox.options(place));
    ASSERT_TRUE(bus);
    if (!joined.wait()) {
        int status = 0;
        const bool ended = waitpid(child, &status, WNOHANG) == child;
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        FAIL() << "the child did not join: "
               << (ended && WIFEXITED(status) ? "it exited with " + std::to_string(WEXITSTATUS(status))
                                              : std::string("it hung and was killed"));
    }
    EXPECT_EQ(bus->send(said), 2u);
    EXPECT_TRUE(inbox.waitFor(reply));
    EXPECT_TRUE(inbox.waitFor(said));
    EXPECT_EQ(exitStatus(child), 0);
}

int sendRaw(const std::string& path, const std::string& bytes)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    const ssize_t sent =
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    close(fd);
    return sent == static_cast<ssize_t>(bytes.size()) ? 0 : errno;
}

// Leaves a socket file that no process listens on, as a killed member would.
void leaveStaleSocket(const std::filesystem::path& path)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
}

bool contains(const std::vector<std::string>& lines, const std::string& part)
{
    for (const auto& line : lines)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

class cBroadcastBusTest : public ::testing::Test
{
protected:
    cBroadcastBusPlace ownPlace() const { return {(fDir / "bus").string(), geteuid()}; }

    DravelTest::cTempDir fDir;
};

TEST_F(cBroadcastBusTest, PlaceIsTheRuntimeFolderElseTheCacheFolder)
{
    {
        DravelTest::cScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242/");
        const cBroadcastBusPlace place = QIM::broadcastBusOfCurrentUser();
        EXPECT_EQ(place.folder, "/run/user/4242/com.qimaudio.bcast");
        EXPECT_EQ(place.owner, geteuid());
    }
    DravelTest::cScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    DravelTest::cScopedEnv cache("XDG_CACHE_HOME", fDir.str().c_str());
    EXPECT_EQ(QIM::broadcastBusOfCurrentUser().folder, fDir.str() + "/com.qimaudio.bcast");

    // The own folder's owner is this user: the same bus.
    cBroadcastBusPlace place;
    std::string failure;
    ASSERT_TRUE(QIM::broadcastBusOfFolderOwner(fDir.str(), place, failure)) << failure;
    EXPECT_EQ(place.folder, fDir.str() + "/com.qimaudio.bcast");

    std::filesystem::create_directory_symlink(fDir.path(), fDir / "link");
    EXPECT_FALSE(QIM::broadcastBusOfFolderOwner((fDir / "link").string(), place, failure));
    EXPECT_EQ(failure, (fDir / "link").string() + " is not a folder");
}

TEST_F(cBroadcastBusTest, RootActingForAUserJoinsThatUsersBus)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const std::filesystem::path userFolder = fDir / "user";
    std::filesystem::create_directory(userFolder);
    ASSERT_EQ(chown(userFolder.c_str(), kOtherUser, kOtherUser), 0);
    cBroadcastBusPlace place;
    std::string failure;
    ASSERT_TRUE(QIM::broadcastBusOfFolderOwner(userFolder.string(), place, failure)) << failure;
    EXPECT_EQ(place.owner, kOtherUser);
    EXPECT_TRUE(place.folder.ends_with("/com.qimaudio.bcast")) << place.folder;
    EXPECT_EQ(place.folder.find("/run/user/0/"), std::string::npos) << place.folder;
}

TEST_F(cBroadcastBusTest, JoiningMakesAPrivateFolderAndLeavingRemovesTheSocket)
{
    const cBroadcastBusPlace place{(fDir / "a" / "b" / "bus").string(), geteuid()};
    cInbox inbox;
    auto bus = joinOrFail(inbox.options(place));
    ASSERT_TRUE(bus);
    struct stat status = {};
    ASSERT_EQ(stat(place.folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat(bus->socketPath().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(bus->socketName().starts_with(std::to_string(getpid()) + "-")) << bus->socketName();
    const std::string path = bus->socketPath();
    bus.reset();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
}

TEST_F(cBroadcastBusTest, OwnFolderOpenToOthersIsClosedAnotherUsersIsRefused)
{
    const cBroadcastBusPlace place = ownPlace();
    std::filesystem::create_directory(place.folder);
    ASSERT_EQ(chmod(place.folder.c_str(), 0755), 0);
    cInbox inbox;
    ASSERT_TRUE(joinOrFail(inbox.options(place)));
    struct stat status = {};
    ASSERT_EQ(stat(place.folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    std::filesystem::create_directory_symlink(place.folder, fDir / "linked");
    std::string failure;
    EXPECT_FALSE(cBroadcastBus::join(inbox.options({(fDir / "linked").string(), geteuid()}), failure));
    EXPECT_NE(failure.find("cannot open"), std::string::npos) << failure;

    if (geteuid() != 0)
        return;
    ASSERT_EQ(chown(place.folder.c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_FALSE(cBroadcastBus::join(inbox.options(place), failure));
    EXPECT_EQ(failure, place.folder + " belongs to uid 65534, not 0");
}

TEST_F(cBroadcastBusTest, TwoProcessesExchangeMessages)
{
    const cBroadcastBusPlace place = ownPlace();
    cSignal childJoined;
    const pid_t child = forkChild([&] { return answeringMember(place, childJoined, "from parent", "from child"); });
    cInbox inbox;
    talkToChild(place, child, childJoined, inbox, "from parent", "from child");
    for (const auto& r : inbox.received()) {
        EXPECT_EQ(r.pid, r.datagram.text == "from child" ? child : getpid()) << r.datagram.text;
        EXPECT_EQ(r.datagram.kind, cBroadcastDatagram::kMessage);
    }
    EXPECT_EQ(inbox.received().size(), 2u);
    EXPECT_TRUE(inbox.traces().empty());
}

// A root process on the bus of another user takes datagrams from that user and from root only.
TEST_F(cBroadcastBusTest, OnlyTheBusUserAndRootAreHeard)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch a child to other users";
    const cBroadcastBusPlace place{(fDir / "bus").string(), kOtherUser};
    cInbox inbox;
    auto bus = joinOrFail(inbox.options(place));
    ASSERT_TRUE(bus);
    struct stat status = {};
    ASSERT_EQ(stat(place.folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kOtherUser);
    ASSERT_EQ(lstat(bus->socketPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kOtherUser);

    const struct
    {
        uid_t uid;
        bool heard;
    } senders[] = {{kOtherUser, true}, {0, true}, {kOtherUser - 1, false}};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bus->socketPath().copy(address.sun_path, sizeof(address.sun_path) - 1);
    for (const auto& sender : senders) {
        const std::string text = "from uid " + std::to_string(sender.uid);
        const std::string bytes = QIM::encodeBroadcastDatagram(cBroadcastDatagram::kMessage, text);
        // The bus's receive thread runs: the child makes system calls only.
        const pid_t child = forkChild([&] {
            // Connected while still root: the folder is closed to the other user.
            const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
                return 1;
            if (sender.uid != 0 && (setgid(sender.uid) != 0 || setuid(sender.uid) != 0))
                return 2;
            return send(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) ? 0 : 3;
        });
        EXPECT_EQ(exitStatus(child), 0) << text;
    }
    EXPECT_EQ(bus->send("end"), 1u);
    ASSERT_TRUE(inbox.waitFor("end"));
    EXPECT_EQ(inbox.texts(), (std::vector<std::string>{"from uid 65534", "from uid 0", "end"}));
    EXPECT_TRUE(contains(inbox.traces(), ": sender uid 65533 is not the bus's user"))
        << testing::PrintToString(inbox.traces());
}

// The root helper copy and its user's copy meet on the user's bus and hear each other.
TEST_F(cBroadcastBusTest, RootHelperAndItsUserShareTheBus)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch a child to another user";
    ASSERT_EQ(chmod(fDir.path().c_str(), 0711), 0);
    const cBroadcastBusPlace place{(fDir / "bus").string(), kOtherUser};
    // The user cannot make the folder here: root's copy makes it first (and leaves, so the fork below copies no
    // bus thread).
    {
        cInbox first;
        ASSERT_TRUE(joinOrFail(first.options(place)));
    }
    cSignal childJoined;
    const pid_t child = forkChild([&] {
        if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
            return 10;
        return answeringMember(place, childJoined, "from root", "from user");
    });
    cInbox inbox;
    talkToChild(place, child, childJoined, inbox, "from root", "from user");
    EXPECT_TRUE(inbox.traces().empty()) << testing::PrintToString(inbox.traces());
}

TEST_F(cBroadcastBusTest, SendRemovesStaleSocketsOnly)
{
    const cBroadcastBusPlace place = ownPlace();
    cInbox inbox;
    auto bus = joinOrFail(inbox.options(place));
    ASSERT_TRUE(bus);
    const std::filesystem::path folder = place.folder;
    leaveStaleSocket(folder / "99999-0");
    leaveStaleSocket(folder / "99998-3.main");
    leaveStaleSocket(folder / "not-a-member");
    std::ofstream(folder / "12-1") << "a file with a member's name";

    EXPECT_EQ(bus->send("x"), 1u);
    EXPECT_TRUE(inbox.waitFor("x"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "99999-0")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "99998-3.main")));
    EXPECT_TRUE(std::filesystem::exists(folder / "not-a-member"));
    EXPECT_TRUE(std::filesystem::exists(folder / "12-1"));
    EXPECT_TRUE(std::filesystem::exists(bus->socketPath()));

    // A stale main copy is removed by a forwarded launch too, and counts as none.
    leaveStaleSocket(folder / "99997-0.main");
    EXPECT_FALSE(QIM::forwardLaunchToMainCopy(place, "app qim://open", "qim://"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "99997-0.main")));
}

TEST_F(cBroadcastBusTest, OversizedAndMalformedDatagramsAreDroppedWithATrace)
{
    const cBroadcastBusPlace place = ownPlace();
    cInbox inbox;
    auto bus = joinOrFail(inbox.options(place));
    ASSERT_TRUE(bus);
    const std::string largest(QIM::kBroadcastDatagramMax - 5, 'a');
    const std::string path = bus->socketPath();
    EXPECT_EQ(bus->send(largest + "b"), 0u);
    EXPECT_EQ(sendRaw(path, QIM::encodeBroadcastDatagram(cBroadcastDatagram::kMessage, largest) + "b"), 0);
    EXPECT_EQ(sendRaw(path, "garbage"), 0);
    EXPECT_EQ(sendRaw(path, std::string("QBC1M\xFF", 6)), 0);
    EXPECT_EQ(sendRaw(path, QIM::encodeBroadcastDatagram(cBroadcastDatagram::kLaunch, "app qim://x")), 0);
    EXPECT_EQ(sendRaw(path, QIM::encodeBroadcastDatagram(cBroadcastDatagram::kMessage, largest)), 0);
    EXPECT_EQ(bus->send("end"), 1u);
    ASSERT_TRUE(inbox.waitFor("end"));
    EXPECT_EQ(inbox.texts(), (std::vector<std::string>{largest, "end"}));
    const std::vector<std::string> expected = {
        "broadcast bus: message of 65532 bytes too long, not sent",
        ": oversized (65537 bytes)",
        ": no bus mark",
        ": text not UTF-8 at byte 0",
        ": launch sent to a copy that is not the main one",
    };
    const auto traces = inbox.traces();
    ASSERT_EQ(traces.size(), expected.size()) << testing::PrintToString(traces);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NE(traces[i].find(expected[i]), std::string::npos) << traces[i];
}

TEST_F(cBroadcastBusTest, DatagramCarryingDescriptorsIsDroppedAndTheyAreClosed)
{
    const cBroadcastBusPlace place = ownPlace();
    cInbox inbox;
    auto bus = joinOrFail(inbox.options(place));
    ASSERT_TRUE(bus);
    const auto countOpen = [] {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            n += !e.path().empty();
        return n;
    };
    const size_t openBefore = countOpen();
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bus->socketPath().copy(address.sun_path, sizeof(address.sun_path) - 1);
    const std::string bytes = QIM::encodeBroadcastDatagram(cBroadcastDatagram::kMessage, "with fd");
    iovec part{const_cast<char*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = sizeof(address);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    const int passed = fd;
    std::memcpy(CMSG_DATA(c), &passed, sizeof(int));
    ASSERT_EQ(sendmsg(fd, &message, 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
    EXPECT_EQ(bus->send("end"), 1u);
    ASSERT_TRUE(inbox.waitFor("end"));
    EXPECT_EQ(inbox.texts(), std::vector<std::string>{"end"});
    EXPECT_TRUE(contains(inbox.traces(), ": carries descriptors"));
    EXPECT_EQ(countOpen(), openBefore);
}

TEST_F(cBroadcastBusTest, LaunchWithTheMarkerIsForwardedToTheMainCopy)
{
    const cBroadcastBusPlace place = ownPlace();
    const std::string line = "\"QIM Tandrel\" qimtandrel://open?item=1";
    const std::string marker = "qimtandrel://";

    // The launching copies start before the members join and wait for the main copy.
    cSignal mainJoined;
    const pid_t withMarker =
        forkChild([&] { return mainJoined.wait() && QIM::forwardLaunchToMainCopy(place, line, marker) ? 0 : 1; });
    const pid_t without = forkChild(
        [&] { return mainJoined.wait() && !QIM::forwardLaunchToMainCopy(place, "app plain", marker) ? 0 : 1; });

    // No bus yet, and a bus with members but no main copy: the launch starts normally.
    EXPECT_FALSE(QIM::forwardLaunchToMainCopy(place, line, marker));
    cInbox other;
    auto otherBus = joinOrFail(other.options(place));
    ASSERT_TRUE(otherBus);
    EXPECT_FALSE(QIM::forwardLaunchToMainCopy(place, line, marker));

    cInbox main;
    auto mainBus = joinOrFail(main.options(place, true));
    ASSERT_TRUE(mainBus);
    EXPECT_TRUE(mainBus->socketName().ends_with(".main"));
    mainJoined.raise();
    mainJoined.raise();
    EXPECT_EQ(exitStatus(withMarker), 0);
    EXPECT_EQ(exitStatus(without), 0);
    ASSERT_TRUE(main.waitFor(line));
    EXPECT_EQ(otherBus->send("end"), 2u);
    ASSERT_TRUE(main.waitFor("end"));
    ASSERT_TRUE(other.waitFor("end"));
    const auto received = main.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].datagram.kind, cBroadcastDatagram::kLaunch);
    EXPECT_EQ(received[0].pid, withMarker);
    EXPECT_EQ(other.texts(), std::vector<std::string>{"end"});
    EXPECT_TRUE(main.traces().empty());
    EXPECT_TRUE(other.traces().empty());
}

} // namespace

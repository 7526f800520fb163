// The inotify back end on a real temporary tree, driven without a notifier: records are read from the buffer.

#include "dravel/globals/watcher/cDirectoryWatcher.h"
#include "dravel/globals/watcher/cDirectoryWatcherImpl.h"
#include "tests/dravel/globals/DirectoryWatcherAccess.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace QIM::FileSystem;
using namespace DravelTest;
using tAccess = cDirectoryWatcherTestAccess;

namespace {

// Checks which records and error reports the monitor thread produces for real file operations.
// Most tests build a tree, register roots, start only the back end through the test access, change
// files and then wait, with a time limit, for a record, a watch count or an error report before
// they assert. With no notifier to consume them, records stay in the buffer in arrival order and
// can be compared as a whole sequence. Hooks and replaced system calls are set on the back end
// before it starts. The last test goes through the watcher's own start and stop instead, because
// it checks the states the owner sees.
constexpr const char* kStreamError = "kFSEventStream error flag active or empty change path";

class DirectoryWatcherInotify : public ::testing::Test
{
protected:
    DirectoryWatcherInotify() : w({}, nullptr, errors.callback(), {".wav"}, false) {}
    // Runs before the members are destroyed, so the monitor thread ends while the error log it
    // reports to still exists. It also runs after a skipped test that never started the back end.
    ~DirectoryWatcherInotify() override { tAccess::stop(w); }

    // Tests change files or read the watch count right after this returns, so they rely on the
    // watches of the existing folders being in place by then.
    void watchAndStart(const std::set<boost::filesystem::path>& roots)
    {
        w.addPaths(roots);
        tAccess::start(w);
    }
    // A record already in the buffer satisfies this at once, so it does not matter whether the
    // event came before the call. Both path and kind must match exactly.
    bool waitFor(const std::string& path, int32_t kind)
    {
        return tAccess::waitForRecord(w, [&](const cFileAttribute& r) { return sameRecord(r, path, kind); });
    }
    bool waitForWatches(size_t count)
    {
        // No condition signals a change in the watch count, so it is polled: 2000 rounds of 5 ms,
        // about 10 seconds at most.
        for (int i = 0; i < 2000 && tAccess::impl(w).watchCount() != count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return tAccess::impl(w).watchCount() == count;
    }

    cWatchTree t;
    cErrorLog errors;
    // Declared after the error log, because the constructor takes a callback that points into it;
    // it is therefore also destroyed first.
    cDirectoryWatcher w;
};

} // namespace

TEST_F(DirectoryWatcherInotify, CreateWriteDeleteGiveAddedModifiedRemoved)
{
    watchAndStart({t.root});
    t.write("kick.wav", "1");
    std::ofstream(t.at("kick.wav"), std::ios::app) << "2";
    std::filesystem::remove(t.at("kick.wav"));
    ASSERT_TRUE(waitFor(t.at("kick.wav"), Removed));

    const auto records = tAccess::buffer(w);
    // How many Modified records the two writes give is not fixed. Three is the least: one Added,
    // at least one Modified, one Removed.
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records.front().actionType, Added);
    EXPECT_EQ(records.back().actionType, Removed);
    for (size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        EXPECT_EQ(r.path.string(), t.at("kick.wav"));
        // Raw records hold the absolute path and leave root, time and size empty; the back end
        // does not look the file up.
        EXPECT_TRUE(r.rootPath.empty());
        EXPECT_EQ(r.timestamp, 0);
        EXPECT_EQ(r.size, 0);
        EXPECT_FALSE(r.isDirectory);
        // The first and last records were checked above; with four records this tests indices 1
        // and 2.
        if (i > 0 && i + 1 < records.size()) {
            EXPECT_EQ(r.actionType, Modified) << i;
        }
    }
    EXPECT_TRUE(errors.all().empty());
}

TEST_F(DirectoryWatcherInotify, RenameGivesAdjacentPair)
{
    // Written before the start, so that no Added record comes before the pair and the buffer holds
    // exactly two.
    t.write("Kits/kick.wav");
    watchAndStart({t.root});
    std::filesystem::rename(t.at("Kits/kick.wav"), t.at("Kits/snare.wav"));
    ASSERT_TRUE(waitFor(t.at("Kits/snare.wav"), RenamedTo));
    const auto records = tAccess::buffer(w);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(sameRecord(records[0], t.at("Kits/kick.wav"), RenamedFrom));
    EXPECT_TRUE(sameRecord(records[1], t.at("Kits/snare.wav"), RenamedTo));
}

TEST_F(DirectoryWatcherInotify, FoldersCreatedMovedInAndRenamedStayWatchedUnderTheirNewPaths)
{
    watchAndStart({t.root});
    // Created and filled at once: the watches come from the walk of the new folder.
    t.write("New/Deep/Deeper/first.wav");
    ASSERT_TRUE(waitFor(t.at("New"), Added));
    // The root, New, Deep and Deeper. Waiting for all four makes sure that second.wav is reported
    // by a live watch and not found by the walk.
    ASSERT_TRUE(waitForWatches(4));
    t.write("New/Deep/Deeper/second.wav");
    EXPECT_TRUE(waitFor(t.at("New/Deep/Deeper/second.wav"), Added));

    // Renamed inside the tree: the existing watches now report the new paths.
    std::filesystem::rename(t.at("New"), t.at("Renamed"));
    ASSERT_TRUE(waitFor(t.at("Renamed"), RenamedTo));
    t.write("Renamed/Deep/Deeper/third.wav");
    EXPECT_TRUE(waitFor(t.at("Renamed/Deep/Deeper/third.wav"), Added));

    // Moved in from outside: watched from then on.
    cWatchTree outside;
    outside.write("Pack/Sub/x.wav");
    std::filesystem::rename(outside.at("Pack"), t.at("Pack"));
    // The source folder is not watched, so the move arrives as a lone RenamedTo with no first
    // half.
    ASSERT_TRUE(waitFor(t.at("Pack"), RenamedTo));
    // The four from before plus Pack and Pack/Sub.
    ASSERT_TRUE(waitForWatches(6));
    t.write("Pack/Sub/y.wav");
    EXPECT_TRUE(waitFor(t.at("Pack/Sub/y.wav"), Added));

    // Moved out: no longer watched.
    std::filesystem::rename(t.at("Pack"), outside.at("Gone"));
    ASSERT_TRUE(waitFor(t.at("Pack"), RenamedFrom));
    // Both watches of the moved folder must go, the one on Sub included, although only Pack itself
    // was named in the event.
    EXPECT_TRUE(waitForWatches(4));
}

TEST_F(DirectoryWatcherInotify, FullBufferReportsEveryFurtherEventAndStaysUnchanged)
{
    watchAndStart({t.root});
    tAccess::fillBuffer(w, 65535);
    const auto before = tAccess::buffer(w);
    // Making a folder raises a single create event, while writing a file would raise several.
    std::filesystem::create_directory(t.at("a"));
    std::filesystem::create_directory(t.at("b"));
    ASSERT_TRUE(errors.waitFor(2));
    for (const auto& report : errors.all())
        EXPECT_EQ(report, std::make_pair(true, std::string("Notification buffer overflow")));
    const auto after = tAccess::buffer(w);
    // The size alone would not show a ring that overwrites old entries, so the first and last
    // entries are compared too.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.back().path, before.back().path);
    EXPECT_EQ(after.front().path, before.front().path);
}

TEST_F(DirectoryWatcherInotify, KernelQueueOverflowAsksForResync)
{
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    size_t limit = 0;
    if (!(limitFile >> limit) || limit > 200000)
        GTEST_SKIP() << "kernel queue limit unknown or too large: " << limit;

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Holds the monitor thread so that nobody reads the kernel queue while it fills. The shared
    // future is captured by value, so the hook can be copied.
    tAccess::impl(w).setMonitorHook([released] { released.wait(); });
    watchAndStart({t.root});
    // One queued event per file: created read-only, so closing adds no write event.
    for (size_t i = 0; i < limit + 10; ++i) {
        // Each name is different, because the kernel merges identical events that follow each
        // other.
        const int fd = ::open(t.at("f" + std::to_string(i)).c_str(), O_CREAT | O_RDONLY | O_CLOEXEC, 0644);
        // If this ends the test early, destroying the promise also wakes the waiting hook, so the
        // fixture can still stop the thread.
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    release.set_value();
    ASSERT_TRUE(errors.waitFor(1));
    EXPECT_EQ(errors.all().front(), std::make_pair(true, std::string(kStreamError)));
}

TEST_F(DirectoryWatcherInotify, RootDeletedOrMovedAsksForResync)
{
    t.mkdir("A");
    t.mkdir("B");
    watchAndStart({t.at("A"), t.at("B")});
    // The parent folder is not watched, so the loss of a root can only be learned from the root's
    // own watch.
    std::filesystem::remove(t.at("A"));
    ASSERT_TRUE(errors.waitFor(1));
    std::filesystem::rename(t.at("B"), t.at("C"));
    ASSERT_TRUE(errors.waitFor(2));
    for (const auto& report : errors.all())
        EXPECT_EQ(report, std::make_pair(true, std::string(kStreamError)));
}

TEST_F(DirectoryWatcherInotify, AddingAWatchedRootAgainChangesNothing)
{
    t.mkdir("Kits");
    watchAndStart({t.root});
    ASSERT_EQ(tAccess::impl(w).watchCount(), 2u);
    w.addPaths({t.root, t.root + "/"});
    w.updatePaths({t.root + "/"});
    // A path with a trailing slash compares unequal to one without, so a single entry shows that
    // the roots were normalised.
    EXPECT_EQ(tAccess::watchedPaths(w), (std::set<boost::filesystem::path>{t.root}));
    EXPECT_EQ(tAccess::impl(w).watchCount(), 2u);
}

TEST_F(DirectoryWatcherInotify, EmptyPathSetThenRootsAddedAndRemovedWhileRunning)
{
    t.mkdir("A");
    t.mkdir("B");
    tAccess::start(w);
    EXPECT_EQ(tAccess::impl(w).watchCount(), 0u);
    w.addPaths({t.at("A"), t.at("B")});
    t.write("A/a.wav");
    ASSERT_TRUE(waitFor(t.at("A/a.wav"), Added));

    w.removePaths({t.at("A")});
    EXPECT_EQ(tAccess::impl(w).watchCount(), 1u);
    // Written before b.wav, so a record for it would already be in the buffer when the one for
    // b.wav arrives.
    t.write("A/ignored.wav");
    t.write("B/b.wav");
    ASSERT_TRUE(waitFor(t.at("B/b.wav"), Added));
    for (const auto& r : tAccess::buffer(w))
        EXPECT_NE(r.path.string(), t.at("A/ignored.wav"));
}

TEST_F(DirectoryWatcherInotify, OverlappingRootsKeepTheirWatches)
{
    t.mkdir("A/B/C");
    watchAndStart({t.at("A"), t.at("A/B")});
    // A, A/B and A/B/C count once each, although the two roots overlap.
    EXPECT_EQ(tAccess::impl(w).watchCount(), 3u);
    w.removePaths({t.at("A")});
    // A/B is still a root of its own, so it and C keep their watches.
    EXPECT_EQ(tAccess::impl(w).watchCount(), 2u);
    t.write("A/B/C/x.wav");
    EXPECT_TRUE(waitFor(t.at("A/B/C/x.wav"), Added));
}

TEST_F(DirectoryWatcherInotify, LinkLoopsAreWatchedOnce)
{
    t.mkdir("Kits/Sub");
    std::filesystem::create_directory_symlink(t.root, t.at("Kits/Sub/toRoot"));
    std::filesystem::create_directory_symlink(t.at("Kits"), t.at("Kits/toKits"));
    std::filesystem::create_directory_symlink("/", t.at("Kits/toSlashIsOutside"));
    std::filesystem::remove(t.at("Kits/toSlashIsOutside")); // never walk the whole disk
    watchAndStart({t.root});
    // The root, Kits and Sub; both links lead to folders that are already watched.
    EXPECT_EQ(tAccess::impl(w).watchCount(), 3u);
}

TEST_F(DirectoryWatcherInotify, NamesWithQuotesAndAmpersandsAndARootThatIsAFile)
{
    t.write("not a folder.wav");
    watchAndStart({t.root, t.at("not a folder.wav")});
    t.write("Drums & \"Loops\"/k&\"x.wav");
    EXPECT_TRUE(waitFor(t.at("Drums & \"Loops\""), Added));
    // The root that is a plain file is passed over without an error report.
    EXPECT_TRUE(errors.all().empty());
}

namespace {
// Admits three watches, then answers as the kernel does at its watch limit.
std::atomic<int> gWatchesLeft{0};
// Called from the starting thread and, for new folders, from the monitor thread, hence the atomic
// counter.
int limitedAddWatch(int fd, const char* path, uint32_t mask)
{
    // The old value is tested: from 3, the calls see 3, 2 and 1 and pass, and the fourth sees 0
    // and fails, as do later ones.
    if (gWatchesLeft-- <= 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::inotify_add_watch(fd, path, mask);
}
} // namespace

TEST_F(DirectoryWatcherInotify, WatchLimitAsksForResyncOnStartAndForNewFolders)
{
    t.mkdir("A/B");
    t.mkdir("C/D");
    gWatchesLeft = 3;
    tAccess::impl(w).setAddWatch(&limitedAddWatch);
    // The tree has five folders, the root, A, A/B, C and C/D, so two of them get no watch.
    watchAndStart({t.root});
    ASSERT_TRUE(errors.waitFor(1));
    EXPECT_EQ(tAccess::impl(w).watchCount(), 3u);

    // The root still delivers; a new folder that cannot be watched asks for a resync again.
    t.mkdir("New");
    ASSERT_TRUE(waitFor(t.at("New"), Added));
    ASSERT_TRUE(errors.waitFor(2));
    for (const auto& report : errors.all())
        EXPECT_EQ(report, std::make_pair(true, std::string(kStreamError)));
}

TEST_F(DirectoryWatcherInotify, AThrowingErrorCallbackDoesNotEndTheMonitorThread)
{
    // An exception that leaves a thread's function ends the whole process, so the back end has to
    // catch what this callback throws.
    cDirectoryWatcher throwing(
        {}, nullptr, [](bool, std::string message) { throw std::runtime_error(message); }, {".wav"}, false);
    throwing.addPaths({t.root});
    tAccess::start(throwing);
    tAccess::fillBuffer(throwing, 65535);
    t.mkdir("overflowing");
    // The callback leaves no trace to wait for, so a fixed pause gives the overflow time to happen
    // before the buffer is emptied.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tAccess::takeBuffer(throwing);
    t.write("after.wav");
    EXPECT_TRUE(tAccess::waitForRecord(
        throwing, [&](const cFileAttribute& r) { return sameRecord(r, t.at("after.wav"), Added); }));
}

namespace {
// Answer as the kernel does at the per-user limit of inotify instances, and as a wait that cannot be made.
int exhaustedInit(int)
{
    errno = EMFILE;
    return -1;
}
int failingPoll(pollfd*, nfds_t, int)
{
    errno = ENOMEM;
    return -1;
}
} // namespace

// The owner takes only Monitoring as a start, and a failed online resync as the sign to scan offline.
TEST_F(DirectoryWatcherInotify, AStreamThatCannotBeMadeOrWaitedOnSendsTheOwnerOffline)
{
    w.addPaths({t.root});
    tAccess::impl(w).setInit(&exhaustedInit);
    // Without a stream the start fails at once: the state stays Idle, no notifier thread is left,
    // and the report does not ask for a resync.
    EXPECT_EQ(w.startMonitoring(), Idle);
    EXPECT_EQ(w.getState(), Idle);
    EXPECT_EQ(tAccess::notifierThreadCount(w), 0u);
    EXPECT_EQ(errors.all(), (std::vector<std::pair<bool, std::string>>{
                                {false, "Failed to create event stream: Too many open files"}}));

    tAccess::impl(w).setInit(&::inotify_init1);
    tAccess::impl(w).setPoll(&failingPoll);
    // The stream now exists, so the start succeeds; the failure comes only when the monitor thread
    // first waits.
    ASSERT_EQ(w.startMonitoring(), Monitoring);
    // The count includes the report from the failed start above.
    ASSERT_TRUE(errors.waitFor(2));
    EXPECT_EQ(errors.all().back(),
              std::make_pair(true, std::string("Failed to wait for events: Cannot allocate memory")));
    EXPECT_THAT([&] { w.resyncExternalDb({}); },
                ::testing::ThrowsMessage<std::runtime_error>("Live monitoring has ended: no event stream"));
    // Stopping must still work after the monitor thread has given up by itself.
    EXPECT_EQ(w.stopMonitoring(), Idle);
}

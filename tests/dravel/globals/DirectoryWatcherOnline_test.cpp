// The notifier thread, driven by records pushed into the buffer as the back end queues them, while the inotify
// back end is held back; then end to end with the back end delivering.

#include "dravel/globals/watcher/cDirectoryWatcher.h"
#include "dravel/globals/watcher/cDirectoryWatcherImpl.h"
#include "platform/common/StringConversion.h"
#include "tests/dravel/globals/DirectoryWatcherAccess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

using namespace QIM::FileSystem;
using namespace DravelTest;
using tAccess = cDirectoryWatcherTestAccess;

namespace {

// Most tests here follow one path: start() fills the cache and blocks the back end on a gate,
// settle() pushes hand-made records, waits until the notifier has worked them off and fetches the
// resulting list. The expectations then compare that list, the cache, the error log and the
// listener count. Since no real events arrive meanwhile, a test changes the disk itself and pushes
// the matching records. The end-to-end fixture has no gate and polls for what the disk changes
// bring. The last test places a stop request inside a narrow window with a hook and two threads.
constexpr int64_t kKickTime = 1600000000;

class DirectoryWatcherOnline : public ::testing::Test
{
protected:
    // Kits2 is there because its name begins with "Kits": work on the folder Kits that matched by
    // bare prefix would catch ride.wav too.
    DirectoryWatcherOnline()
    {
        t.write("Kits/kick.wav", "1234");
        t.write("Kits/hat.wav");
        t.write("Kits2/ride.wav");
        t.write("top.wav");
        // A fixed old time, so that an expected timestamp cannot be confused with the moment the
        // test wrote the file.
        boost::filesystem::last_write_time(t.at("Kits/kick.wav"), kKickTime);
    }
    ~DirectoryWatcherOnline() override
    {
        // The monitor hook may still be blocked in gate.wait(), so the gate opens before the
        // watcher that runs the hook is destroyed.
        gate.release();
        w.reset();
    }

    // Watches the tree with a cache of all of it and starts monitoring with the back end held back.
    void start()
    {
        w = std::make_unique<cDirectoryWatcher>(
            FileAttributeDb{},
            [this] {
                ++listened;
                // The call is counted before it may throw, and exchange(false) disarms the flag,
                // so one setting of throwFromListener makes exactly one call fail.
                if (throwFromListener.exchange(false))
                    throw std::logic_error("listener failed");
            },
            errors.callback(), std::vector<std::string>{".wav"}, false);
        w->addPaths({t.root});
        {
            // The test fills the cache itself, under the cache's own mutex. This calls no
            // listener: BadRecordsAreReportedOrDroppedSilently still expects listened to be 0
            // after start().
            std::lock_guard<std::recursive_mutex> lock(tAccess::cacheMutex(*w));
            w->addAllInPath(t.root, t.root, nullptr);
        }
        // The hook has to be in place before startMonitoring(), or the back end could run past the
        // point where the gate holds it and mix real events with the pushed records.
        tAccess::impl(*w).setMonitorHook([this] { gate.wait(); });
        ASSERT_EQ(w->startMonitoring(), Monitoring);
    }
    // Returns what the notifier made of the records. The wait comes before the fetch because the
    // records are handled on another thread. Fetching empties the list, so a second settle() in a
    // test returns just its own results. EXPECT is used since ASSERT needs a function returning
    // void.
    std::vector<cFileAttribute> settle(const std::vector<cFileAttribute>& records)
    {
        tAccess::push(*w, records);
        EXPECT_TRUE(tAccess::settled(*w));
        return w->getOnlineNotifications();
    }
    // Cache keys are full paths as wide strings, so the relative name is first completed with the
    // tree's root and then converted.
    bool cached(const std::string& relative) const
    {
        return tAccess::cache(*w).count(ConvertToWideStringFromUTF8(t.at(relative).c_str())) != 0;
    }
    // Renames on disk only. With the back end held, the test must push the RenamedFrom and
    // RenamedTo records itself.
    void move(const std::string& from, const std::string& to) const { std::filesystem::rename(t.at(from), t.at(to)); }

    cWatchTree t;
    cErrorLog errors;
    cGate gate;
    // Atomic, like the flag below, because the listener runs on the notifier's thread while the
    // test thread reads and sets them.
    std::atomic<int> listened{0};
    std::atomic<bool> throwFromListener{false};
    // Declared last: its callbacks use the members above, which must outlive it.
    std::unique_ptr<cDirectoryWatcher> w;
};

} // namespace

// When the records are handled the old name is gone from the disk, so the 4 bytes and the time in
// its RenamedFrom record can come only from the cache entry.
TEST_F(DirectoryWatcherOnline, RenamedListedFileKeepsItsCachedSizeAndTime)
{
    start();
    move("Kits/kick.wav", "Kits/snare.wav");
    const auto got = settle({raw(t.at("Kits/kick.wav"), RenamedFrom), raw(t.at("Kits/snare.wav"), RenamedTo)});
    ASSERT_EQ(summary(got), (tSummary{{"Kits/kick.wav", RenamedFrom}, {"Kits/snare.wav", RenamedTo}}));
    for (const auto& r : got) {
        EXPECT_EQ(r.rootPath.string(), t.root);
        EXPECT_EQ(r.size, 4);
        EXPECT_EQ(r.timestamp, kKickTime);
        EXPECT_FALSE(r.isDirectory);
    }
    EXPECT_TRUE(cached("Kits/snare.wav"));
    EXPECT_FALSE(cached("Kits/kick.wav"));
    // One listener call for each of the two records.
    EXPECT_EQ(listened, 2);
    EXPECT_TRUE(errors.all().empty());
}

// ".tmp" is not among the watched extensions, so a rename pair with one unlisted end shrinks to a
// single record for the listed end.
TEST_F(DirectoryWatcherOnline, RenameToAnUnlistedNameIsARemovalAndBackAnAddition)
{
    start();
    move("Kits/kick.wav", "Kits/kick.tmp");
    EXPECT_EQ(summary(settle({raw(t.at("Kits/kick.wav"), RenamedFrom), raw(t.at("Kits/kick.tmp"), RenamedTo)})),
              (tSummary{{"Kits/kick.wav", Removed}}));
    EXPECT_FALSE(cached("Kits/kick.wav"));
    move("Kits/kick.tmp", "Kits/kick.wav");
    const auto back = settle({raw(t.at("Kits/kick.tmp"), RenamedFrom), raw(t.at("Kits/kick.wav"), RenamedTo)});
    EXPECT_EQ(summary(back), (tSummary{{"Kits/kick.wav", Added}}));
    ASSERT_EQ(back.size(), 1u);
    // The first rename dropped the cache entry, so the size has to be found again.
    EXPECT_EQ(back[0].size, 4);
}

// The files stay on disk here: the removal follows from the missing RenamedTo alone. In the second
// batch the next record is a Modified for another path, which must neither be taken as the partner
// nor get lost.
TEST_F(DirectoryWatcherOnline, LoneRenamedFromIsARemovalAlsoBeforeAnUnrelatedEvent)
{
    start();
    EXPECT_EQ(summary(settle({raw(t.at("Kits/kick.wav"), RenamedFrom)})), (tSummary{{"Kits/kick.wav", Removed}}));
    const auto got = settle({raw(t.at("Kits/hat.wav"), RenamedFrom), raw(t.at("top.wav"), Modified)});
    EXPECT_EQ(summary(got), (tSummary{{"Kits/hat.wav", Removed}, {"top.wav", Modified}}));
    EXPECT_FALSE(cached("Kits/kick.wav"));
    EXPECT_FALSE(cached("Kits/hat.wav"));
}

TEST_F(DirectoryWatcherOnline, FolderRenameRequeuesEveryCachedChildAndLeavesTheSiblingAlone)
{
    start();
    const auto siblingBefore = tAccess::cache(*w).at(ConvertToWideStringFromUTF8(t.at("Kits2/ride.wav").c_str()));
    move("Kits", "Drums");
    const auto got = settle({raw(t.at("Kits"), RenamedFrom), raw(t.at("Drums"), RenamedTo)});
    const auto s = summary(got);
    // Two records for the folder and two for each of its two cached children: 2 + 2 * 2 = 6.
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[0], std::make_pair(std::string("Kits"), int32_t(RenamedFrom)));
    EXPECT_EQ(s[1], std::make_pair(std::string("Drums"), int32_t(RenamedTo)));
    EXPECT_TRUE(got[0].isDirectory && got[1].isDirectory);
    // The children's pairs follow in cache order, each pair adjacent.
    tSummary children(s.begin() + 2, s.end());
    for (size_t i = 0; i < children.size(); i += 2) {
        EXPECT_EQ(children[i].second, RenamedFrom);
        EXPECT_EQ(children[i + 1].second, RenamedTo);
        // substr(4) cuts off "Kits": "Kits/hat.wav" leaves "/hat.wav", which gives
        // "Drums/hat.wav".
        EXPECT_EQ("Drums" + children[i].first.substr(4), children[i + 1].first);
    }
    // Cache order is not part of the expectation, so the pairs are sorted by path once their
    // adjacency has been checked.
    std::sort(children.begin(), children.end());
    EXPECT_EQ(children, (tSummary{{"Drums/hat.wav", RenamedTo},
                                  {"Drums/kick.wav", RenamedTo},
                                  {"Kits/hat.wav", RenamedFrom},
                                  {"Kits/kick.wav", RenamedFrom}}));
    // The trailing slash matters: without it the key of Kits2/ride.wav, which rightly stays, would
    // match as well.
    for (const auto& key : tAccess::cache(*w))
        EXPECT_EQ(key.first.find(ConvertToWideStringFromUTF8(t.at("Kits/").c_str())), std::wstring::npos);
    EXPECT_TRUE(cached("Drums/kick.wav"));
    EXPECT_TRUE(cached("Drums/hat.wav"));
    const auto siblingAfter = tAccess::cache(*w).at(ConvertToWideStringFromUTF8(t.at("Kits2/ride.wav").c_str()));
    EXPECT_EQ(siblingAfter.path, siblingBefore.path);
    EXPECT_EQ(siblingAfter.actionType, siblingBefore.actionType);
}

// Three records come from two pushed ones: one for each of the two cached children, then the
// folder. unknown.wav was never cached, so its removal yields nothing.
TEST_F(DirectoryWatcherOnline, RemovedCachedFolderGivesItsChildrenThenItselfAndUnknownItemsNothing)
{
    start();
    std::filesystem::remove_all(t.at("Kits"));
    const auto got = settle({raw(t.at("Kits"), Removed), raw(t.at("unknown.wav"), Removed)});
    ASSERT_EQ(got.size(), 3u);
    tSummary children = summary({got[0], got[1]});
    std::sort(children.begin(), children.end());
    EXPECT_EQ(children, (tSummary{{"Kits/hat.wav", Removed}, {"Kits/kick.wav", Removed}}));
    // Unlike a rename, a removal does not carry over the cached size and time: kick.wav had 4
    // bytes and reports 0.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(got[i].size, 0);
        EXPECT_EQ(got[i].timestamp, 0);
    }
    EXPECT_EQ(summary({got[2]}), (tSummary{{"Kits", Removed}}));
    EXPECT_TRUE(got[2].isDirectory);
    EXPECT_FALSE(cached("Kits/kick.wav"));
    EXPECT_TRUE(cached("Kits2/ride.wav"));
}

TEST_F(DirectoryWatcherOnline, AddedKnownFileIsModifiedAndANewFolderBringsItsContents)
{
    start();
    t.write("Kits/kick.wav", "123456789");
    // The path is already cached, so Added turns into Modified, and the cached size moves from 4
    // to 9 with the new content.
    const auto modified = settle({raw(t.at("Kits/kick.wav"), Added)});
    ASSERT_EQ(summary(modified), (tSummary{{"Kits/kick.wav", Modified}}));
    EXPECT_EQ(modified[0].size, 9);
    EXPECT_EQ(tAccess::cache(*w).at(ConvertToWideStringFromUTF8(t.at("Kits/kick.wav").c_str())).size, 9);

    t.write("New/b.wav");
    t.write("New/Sub/a.wav");
    t.write("New/skip.txt");
    // Just the folder's own record is pushed, so the entries below it must come from listing the
    // disk. skip.txt is left out by its extension, and vanished.wav because no such file exists.
    const auto added = settle({raw(t.at("New"), Added), raw(t.at("vanished.wav"), Added)});
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(summary({added[0]}), (tSummary{{"New", Added}}));
    auto s = summary(added);
    std::sort(s.begin(), s.end());
    EXPECT_EQ(s, (tSummary{{"New", Added}, {"New/Sub", Added}, {"New/Sub/a.wav", Added}, {"New/b.wav", Added}}));
    EXPECT_TRUE(cached("New/Sub/a.wav"));
}

TEST_F(DirectoryWatcherOnline, BadRecordsAreReportedOrDroppedSilently)
{
    start();
    struct cCase
    {
        cFileAttribute record;
        bool reported;
    };
    // An empty path or the action None counts as malformed and is reported. Well-formed records
    // that concern nothing watched are dropped quietly: a path outside the root, the root itself
    // with or without a trailing slash, and a change to a file not in the cache.
    const cCase cases[] = {
        {raw("", Added), true},
        {raw(t.at("top.wav"), None), true},
        {raw("/elsewhere/x.wav", Modified), false},
        {raw(t.root, Modified), false},
        {raw(t.root + "/", Removed), false},
        {raw(t.at("unknown.wav"), Modified), false},
    };
    for (const auto& c : cases) {
        // The log keeps growing over the cases, so each case is judged by the increase.
        const size_t before = errors.all().size();
        EXPECT_TRUE(settle({c.record}).empty()) << c.record.path;
        const auto reports = errors.all();
        ASSERT_EQ(reports.size(), before + (c.reported ? 1 : 0)) << c.record.path;
        if (c.reported) {
            EXPECT_EQ(reports.back(), std::make_pair(true, std::string("Invalid notification path or action type")));
        }
    }
    EXPECT_EQ(listened, 0);
}

TEST_F(DirectoryWatcherOnline, StartTwiceRunsOneThreadAndStopWhenIdleDoesNothing)
{
    start();
    EXPECT_EQ(w->startMonitoring(), Monitoring);
    EXPECT_EQ(tAccess::notifierThreadCount(*w), 1u);
    // Opened before the stop, so that a back end still held by the hook can end.
    gate.release();
    EXPECT_EQ(w->stopMonitoring(), Idle);
    EXPECT_EQ(w->stopMonitoring(), Idle);
    EXPECT_EQ(tAccess::notifierThreadCount(*w), 0u);
    // A new start works after a stop.
    EXPECT_EQ(w->startMonitoring(), Monitoring);
    EXPECT_EQ(w->stopMonitoring(), Idle);
}

TEST_F(DirectoryWatcherOnline, UnfetchedRecordsAreGoneAfterAStop)
{
    start();
    // The record is worked off but deliberately not fetched, so the stop finds it waiting in the
    // outgoing list.
    tAccess::push(*w, {raw(t.at("top.wav"), Modified)});
    ASSERT_TRUE(tAccess::settled(*w));
    gate.release();
    EXPECT_EQ(w->stopMonitoring(), Idle);
    EXPECT_TRUE(w->getOnlineNotifications().empty());
    EXPECT_TRUE(tAccess::buffer(*w).empty());
}

// The pair of a renamed folder's child goes behind whatever is queued; with the ring full it must not overwrite
// the entry being worked on, and the loss must be reported.
TEST_F(DirectoryWatcherOnline, FullBufferDuringARequeueReportsTheOverflow)
{
    start();
    move("Kits", "Drums");
    std::vector<cFileAttribute> records{raw(t.at("Kits"), RenamedFrom), raw(t.at("Drums"), RenamedTo)};
    // Fills the ring to exactly its capacity. The filler paths lie outside the root and are
    // dropped without a report, so they add neither records nor errors to the expectations.
    while (records.size() < tAccess::bufferCapacity(*w))
        records.push_back(raw("/filler/" + std::to_string(records.size()), Modified));
    const auto got = settle(records);
    EXPECT_EQ(summary(got), (tSummary{{"Kits", RenamedFrom}, {"Drums", RenamedTo}}));
    const auto reports = errors.all();
    // Two reports for the two cached children of Kits: one for each lost pair, not one for each
    // record.
    EXPECT_EQ(reports, (std::vector<std::pair<bool, std::string>>(2, {true, "Notification buffer overflow"})));
}

TEST_F(DirectoryWatcherOnline, AThrowingListenerCostsOnlyItsOwnEntry)
{
    start();
    throwFromListener = true;
    // The first listener call, for top.wav, throws. Its record still reaches the list, and the
    // notifier goes on to the second entry.
    const auto got = settle({raw(t.at("top.wav"), Modified), raw(t.at("Kits/kick.wav"), Modified)});
    EXPECT_EQ(summary(got), (tSummary{{"top.wav", Modified}, {"Kits/kick.wav", Modified}}));
    EXPECT_EQ(errors.all(),
              (std::vector<std::pair<bool, std::string>>{{true, "Error in processNotifications: listener failed"}}));
}

// With the inotify back end delivering on a real tree.
class DirectoryWatcherEndToEnd : public ::testing::Test
{
protected:
    DirectoryWatcherEndToEnd()
    {
        t.mkdir("root");
        w.addPaths({t.at("root")});
        EXPECT_EQ(w.startMonitoring(), Monitoring);
    }
    ~DirectoryWatcherEndToEnd() override { w.stopMonitoring(); }

    // Collects online records until one matches path and kind (bounded); true when it came.
    bool waitFor(const std::string& path, int32_t kind)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            for (auto& r : w.getOnlineNotifications())
                seen.push_back(std::move(r));
            for (const auto& r : seen)
                if (sameRecord(r, path, kind))
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    cWatchTree t;
    cErrorLog errors;
    cDirectoryWatcher w{{}, nullptr, errors.callback(), {".wav"}, false};
    std::vector<cFileAttribute> seen;
};

TEST_F(DirectoryWatcherEndToEnd, CreateWriteRenameDeleteAndFolderMoves)
{
    t.write("root/a.wav");
    // Waiting after each change lets the watcher handle it while the disk still shows it; the next
    // step would otherwise rename or delete the file too early.
    EXPECT_TRUE(waitFor("a.wav", Added));
    t.write("root/a.wav", "longer");
    EXPECT_TRUE(waitFor("a.wav", Modified));
    std::filesystem::rename(t.at("root/a.wav"), t.at("root/b.wav"));
    EXPECT_TRUE(waitFor("a.wav", RenamedFrom));
    EXPECT_TRUE(waitFor("b.wav", RenamedTo));
    std::filesystem::remove(t.at("root/b.wav"));
    EXPECT_TRUE(waitFor("b.wav", Removed));

    // A folder moved in from outside is new with its contents; moved within, its child follows; moved out, gone.
    t.write("outside/F/x.wav");
    std::filesystem::rename(t.at("outside/F"), t.at("root/F"));
    EXPECT_TRUE(waitFor("F", Added));
    EXPECT_TRUE(waitFor("F/x.wav", Added));
    std::filesystem::rename(t.at("root/F"), t.at("root/G"));
    EXPECT_TRUE(waitFor("G", RenamedTo));
    EXPECT_TRUE(waitFor("F/x.wav", RenamedFrom));
    EXPECT_TRUE(waitFor("G/x.wav", RenamedTo));
    std::filesystem::rename(t.at("root/G"), t.at("outside/G"));
    EXPECT_TRUE(waitFor("G/x.wav", Removed));
    EXPECT_TRUE(waitFor("G", Removed));
    // The file can be written before the new folder is being watched, so it must be found either
    // by listing the folder or through its own event.
    t.write("root/G2/y.wav");
    EXPECT_TRUE(waitFor("G2/y.wav", Added));
    EXPECT_TRUE(errors.all().empty());
}

// A root reached through a link, and a linked folder inside a root: the records name the items below the root as
// it was given, as the walks do.
TEST_F(DirectoryWatcherEndToEnd, LinksOnTheWayToARootAndInsideIt)
{
    t.mkdir("real");
    std::filesystem::create_directory_symlink(t.at("real"), t.at("viaLink"));
    t.mkdir("elsewhere/Pack");
    t.mkdir("linking");
    std::filesystem::create_directory_symlink(t.at("elsewhere/Pack"), t.at("linking/Linked"));
    // Monitoring has been running since the fixture's constructor, so these roots are added to a
    // live watcher.
    w.addPaths({t.at("viaLink"), t.at("linking")});
    // Writes, changes and renames an item in folder (below root) and expects each record, named below root.
    const auto exercise = [&](const std::string& root, const std::string& folder) {
        const std::string a = folder + "a.wav", b = folder + "b.wav";
        std::ofstream(root + "/" + a) << "1";
        EXPECT_TRUE(waitFor(a, Added)) << root;
        // Append mode changes the existing file without truncating it first.
        std::ofstream(root + "/" + a, std::ios::app) << "2";
        EXPECT_TRUE(waitFor(a, Modified)) << root;
        std::filesystem::rename(root + "/" + a, root + "/" + b);
        EXPECT_TRUE(waitFor(a, RenamedFrom)) << root;
        EXPECT_TRUE(waitFor(b, RenamedTo)) << root;
        // The root must be the path given to addPaths: viaLink, not the folder real that it leads
        // to.
        for (const auto& r : seen)
            EXPECT_EQ(r.rootPath.string(), root) << r.path;
        // Records of this root would fail the root check of the next call, which may use another
        // root.
        seen.clear();
    };
    exercise(t.at("viaLink"), "");
    exercise(t.at("linking"), "Linked/");

    // A link made while monitoring is followed as the start-up walk follows one: what its folder holds is listed
    // once the watch is there, and changes behind it are seen.
    t.write("elsewhere/Later/first.wav");
    // first.wav was written before the link existed and lies outside the watched roots, so only
    // following the new link can bring its Added record.
    std::filesystem::create_directory_symlink(t.at("elsewhere/Later"), t.at("linking/Later"));
    EXPECT_TRUE(waitFor("Later/first.wav", Added));
    exercise(t.at("linking"), "Later/");
    EXPECT_TRUE(errors.all().empty());
}

TEST_F(DirectoryWatcherOnline, OwnRecordsJoinTheListInOrderAndCallTheListener)
{
    start();
    tAccess::push(*w, {raw(t.at("top.wav"), Modified)});
    ASSERT_TRUE(tAccess::settled(*w));
    cFileAttribute own;
    own.rootPath = t.root;
    own.path = "Kits";
    own.actionType = Added;
    // Given directly to the outgoing list, two equal records are both kept.
    w->notifyOnlineListeners({own, own});
    EXPECT_EQ(summary(w->getOnlineNotifications()),
              (tSummary{{"top.wav", Modified}, {"Kits", Added}, {"Kits", Added}}));
    // One call for top.wav and one for the whole batch of two.
    EXPECT_EQ(listened, 2);
    EXPECT_TRUE(w->getOnlineNotifications().empty());
}

// A stop that falls between the notifier's test of the request and its wait must still end the thread.
TEST(DirectoryWatcherStop, AStopBetweenTheNotifiersTestAndItsWaitIsNotLost)
{
    cWatchTree t;
    cDirectoryWatcher w({}, nullptr, nullptr, {".wav"}, false);
    w.addPaths({t.root});
    std::promise<void> inWindow;
    std::atomic<int> calls{0};
    // Set before the start so that the notifier's first wait is caught. Only the first call
    // signals, because a promise can be fulfilled just once; the sleep then holds the notifier in
    // the window while the stop request arrives.
    tAccess::setBeforeWaitHook(w, [&] {
        if (++calls == 1) {
            inWindow.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    ASSERT_EQ(w.startMonitoring(), Monitoring);
    inWindow.get_future().wait();
    // Run on its own thread so that a stop that hangs shows up as a timeout after 5 seconds and
    // does not block the test.
    auto stopped = std::async(std::launch::async, [&] { return w.stopMonitoring(); });
    const bool returned = stopped.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the stop request was lost";
    if (!returned)
        tAccess::push(w, {raw("/outside/x.wav", Added)}); // wakes the notifier so that the test can end
    // get() blocks until the stop returns, which is why the notifier is woken first if the wait
    // timed out.
    EXPECT_EQ(stopped.get(), Idle);
}

// The offline scan against the internal cache, and the two resynchronisations, on a real tree with set times.

#include "dravel/globals/watcher/cDirectoryWatcher.h"
#include "platform/common/StringConversion.h"
#include "tests/dravel/globals/DirectoryWatcherAccess.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace QIM::FileSystem;
using namespace DravelTest;
using tAccess = cDirectoryWatcherTestAccess;

namespace {

// Compares a small tree on disk with the watcher's cache, and the cache with an owner's database,
// by the records each comparison returns. The fixture builds the tree with fixed times, make()
// gives a watcher with an empty or given cache, and scanned() fills that cache with a first scan.
// Tests then change the disk, the cache or a copy of the database and ask again. Monitoring is
// never started, so only these calls change the cache. Results are sorted before they are compared
// as a whole, and the unsorted result is used where the order itself matters.
tSummary sortedSummary(const std::vector<cFileAttribute>& records)
{
    tSummary out = summary(records);
    std::sort(out.begin(), out.end());
    return out;
}

// One call of the progress callback, with the root kept as a string for easy comparison.
struct cProgress
{
    float fraction;
    int index;
    int count;
    std::string root;
};

class DirectoryWatcherOffline : public ::testing::Test
{
protected:
    DirectoryWatcherOffline()
    {
        // Four bytes, a size the later tests rely on; files written without a text hold one byte.
        t.write("root/kick.wav", "1234");
        // Its extension is not in the default list, so no scan may report it.
        t.write("root/skip.txt");
        t.write("root/Kits/hat.wav");
        t.write("root/Kits/Sub/ride.wav");
        setTime("root/kick.wav", 1600000000);
        setTime("root/Kits/hat.wav", 1600000100);
    }

    void setTime(const std::string& relative, int64_t seconds) const
    {
        // Access and modification time, in whole seconds. A later write replaces the modification
        // time, so set it after writing.
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, t.at(relative).c_str(), times, 0), 0);
    }
    std::unique_ptr<cDirectoryWatcher> make(std::vector<std::string> extensions = {".wav"}, FileAttributeDb db = {})
    {
        auto w = std::make_unique<cDirectoryWatcher>(std::move(db), nullptr, errors.callback(), std::move(extensions),
                                                     false);
        w->addPaths({root()});
        return w;
    }
    // A watcher whose cache holds the whole tree, as after a first scan.
    std::unique_ptr<cDirectoryWatcher> scanned()
    {
        auto w = make();
        // Two folders and three .wav files; skip.txt is left out.
        EXPECT_EQ(w->getOfflineNotifications(nullptr).size(), 5u);
        return w;
    }
    std::string root() const { return t.at("root"); }
    // Cache entries are keyed by the absolute path as a wide string, while their path field is
    // relative to the root.
    std::wstring key(const std::string& relative) const
    {
        return ConvertToWideStringFromUTF8(t.at("root/" + relative).c_str());
    }

    cWatchTree t;
    cErrorLog errors;
};

} // namespace

TEST_F(DirectoryWatcherOffline, FirstScanAddsEverythingAndAnUnchangedTreeGivesNothing)
{
    auto w = make();
    EXPECT_EQ(sortedSummary(w->getOfflineNotifications(nullptr)), (tSummary{{"Kits", Added},
                                                                            {"Kits/Sub", Added},
                                                                            {"Kits/Sub/ride.wav", Added},
                                                                            {"Kits/hat.wav", Added},
                                                                            {"kick.wav", Added}}));
    EXPECT_TRUE(w->getOfflineNotifications(nullptr).empty());
    const auto cache = tAccess::cache(*w);
    EXPECT_EQ(cache.size(), 5u);
    // The action kind belongs to the scan that found the change: after a scan without changes the
    // entries hold None, although they were first reported as Added.
    for (const auto& [k, entry] : cache)
        EXPECT_EQ(entry.actionType, None) << entry.path;
    EXPECT_TRUE(errors.all().empty());
}

TEST_F(DirectoryWatcherOffline, SizeOnlyAndTimeOnlyChangesAreModifications)
{
    auto w = scanned();
    t.write("root/kick.wav", "123456");
    // The write moved the file's time, so it is put back to leave the size, now 6 instead of 4, as
    // the only difference.
    setTime("root/kick.wav", 1600000000);
    setTime("root/Kits/hat.wav", 1700000000);
    const auto got = w->getOfflineNotifications(nullptr);
    ASSERT_EQ(sortedSummary(got), (tSummary{{"Kits/hat.wav", Modified}, {"kick.wav", Modified}}));
    for (const auto& r : got) {
        EXPECT_EQ(r.rootPath.string(), root());
        EXPECT_EQ(r.size, r.path == "kick.wav" ? 6 : 1);
        EXPECT_EQ(r.timestamp, r.path == "kick.wav" ? 1600000000 : 1700000000);
    }
    // The scan stores the new values in the cache as it reports them, which is why the next scan
    // finds nothing.
    EXPECT_EQ(tAccess::cache(*w).at(key("kick.wav")).actionType, Modified);
    EXPECT_EQ(tAccess::cache(*w).at(key("kick.wav")).size, 6);
    EXPECT_TRUE(w->getOfflineNotifications(nullptr).empty());
}

TEST_F(DirectoryWatcherOffline, NewItemsDeletionsAndUnlistedExtensions)
{
    auto w = scanned();
    t.write("root/new.wav");
    t.write("root/New/Deep/a.wav");
    // Not listed, so not reported. It also changes the time of Kits/Sub, which shows that a
    // folder's new time is no modification.
    t.write("root/Kits/Sub/new.txt");
    std::filesystem::remove(t.at("root/kick.wav"));
    const auto got = w->getOfflineNotifications(nullptr);
    EXPECT_EQ(sortedSummary(got), (tSummary{{"New", Added},
                                            {"New/Deep", Added},
                                            {"New/Deep/a.wav", Added},
                                            {"kick.wav", Removed},
                                            {"new.wav", Added}}));
    // Removals come last and carry the cached values.
    EXPECT_EQ(got.back().path, "kick.wav");
    // The file is gone from disk, so these values can only come from the cache.
    EXPECT_EQ(got.back().size, 4);
    EXPECT_EQ(got.back().timestamp, 1600000000);
    EXPECT_FALSE(tAccess::cache(*w).count(key("kick.wav")));

    // The same cache under a list without ".wav": every file is gone, the folders stay.
    auto narrower = make({".aif"}, tAccess::cache(*w));
    EXPECT_EQ(sortedSummary(narrower->getOfflineNotifications(nullptr)), (tSummary{{"Kits/Sub/ride.wav", Removed},
                                                                                   {"Kits/hat.wav", Removed},
                                                                                   {"New/Deep/a.wav", Removed},
                                                                                   {"new.wav", Removed}}));
}

TEST_F(DirectoryWatcherOffline, ProgressWithASkippedRootAndWithNoRoots)
{
    t.write("A/a.wav");
    auto w = std::make_unique<cDirectoryWatcher>(FileAttributeDb{}, nullptr, errors.callback(),
                                                 std::vector<std::string>{".wav"}, false);
    // B is never created on disk, so the scan has to skip it.
    w->addPaths({t.at("A"), t.at("B")});
    {
        // An entry under the missing second root, as if it had been scanned before.
        cFileAttribute gone;
        gone.rootPath = t.at("B");
        gone.path = "b.wav";
        // The cache is changed directly here, so its lock is held around the call.
        std::lock_guard<std::recursive_mutex> lock(tAccess::cacheMutex(*w));
        w->addToInternalCache(gone);
    }
    std::vector<cProgress> calls;
    const auto progress = [&](float f, int index, int count, boost::filesystem::path r) {
        calls.push_back({f, index, count, r.string()});
    };
    // The entry under the missing root is reported as removed; skipping a root does not keep its
    // cached entries.
    EXPECT_EQ(sortedSummary(w->getOfflineNotifications(progress)), (tSummary{{"a.wav", Added}, {"b.wav", Removed}}));
    ASSERT_GE(calls.size(), 2u);
    // All calls but the last belong to A, index 0 of 2; the missing B gets none of its own.
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
        EXPECT_EQ(std::tie(calls[i].index, calls[i].count, calls[i].root), std::make_tuple(0, 2, t.at("A")));
        EXPECT_TRUE(calls[i].fraction >= 0.0f && calls[i].fraction <= 1.0f);
    }
    // The closing call has fraction 1, an empty root and the last index, count minus one: 1 for
    // two roots.
    EXPECT_EQ(std::make_tuple(calls.back().fraction, calls.back().index, calls.back().count, calls.back().root),
              std::make_tuple(1.0f, 1, 2, std::string()));

    w->removePaths({t.at("A"), t.at("B")});
    {
        std::lock_guard<std::recursive_mutex> lock(tAccess::cacheMutex(*w));
        // Gives the cache an entry for a.wav while no root is registered.
        w->addAllInPath(t.at("A"), t.at("A"), nullptr);
    }
    calls.clear();
    // The file still exists on disk, but no watched root covers it any more, so it counts as
    // removed.
    EXPECT_EQ(sortedSummary(w->getOfflineNotifications(progress)), (tSummary{{"a.wav", Removed}}));
    EXPECT_TRUE(tAccess::cache(*w).empty());
    ASSERT_EQ(calls.size(), 1u);
    // With no roots only the closing call is made, and count minus one gives -1.
    EXPECT_EQ(std::make_tuple(calls[0].fraction, calls[0].index, calls[0].count, calls[0].root),
              std::make_tuple(1.0f, -1, 0, std::string()));
}

// The comparison follows links like the walk; a cached link to an ancestor must not be entered again.
TEST_F(DirectoryWatcherOffline, LinksToAncestorsAreNotEnteredAgain)
{
    std::filesystem::create_directory_symlink(t.at("root"), t.at("root/Kits/toRoot"));
    auto w = make();
    const auto first = w->getOfflineNotifications(nullptr);
    // The five usual entries plus the link itself; entering it would list the tree again.
    EXPECT_EQ(first.size(), 6u) << "the link is recorded as a folder, not entered";
    // On the second scan the link is a cached folder, so this covers the comparison and not only
    // the first walk.
    EXPECT_TRUE(w->getOfflineNotifications(nullptr).empty());
}

TEST_F(DirectoryWatcherOffline, ResyncInternalDbThenAScanOfAnUnchangedTreeGivesNothing)
{
    // The cache is returned by value, so it outlives the temporary watcher it came from.
    const FileAttributeDb owners = tAccess::cache(*scanned());
    auto w = make();
    w->resyncInternalDb(owners);
    EXPECT_EQ(tAccess::cache(*w).size(), owners.size());
    // An empty result shows that the adopted entries match the disk in key, size and time, just
    // like scanned ones.
    EXPECT_TRUE(w->getOfflineNotifications(nullptr).empty());
}

TEST_F(DirectoryWatcherOffline, ResyncExternalDbTable)
{
    auto w = scanned();
    // A copy, so the edits below change only the owner's side.
    const FileAttributeDb same = tAccess::cache(*w);
    EXPECT_TRUE(w->resyncExternalDb(same).empty());

    FileAttributeDb db = same;
    db.erase(key("kick.wav"));                        // only in the cache: Added
    db[key("gone.wav")] = db.at(key("Kits/hat.wav")); // only in the database: Removed
    // The copied entry still carries the path of hat.wav, and the expected record is named after
    // the path field.
    db.at(key("gone.wav")).path = "gone.wav";
    db.at(key("Kits/hat.wav")).timestamp = 1;  // another time: Modified with the cache's values
    db.at(key("Kits/Sub/ride.wav")).size = 99; // another size only: nothing
    db.at(key("Kits")).timestamp = 1;          // a folder with another time: nothing
    // The records tell the owner how to bring its database up to the cache, so the cache's side
    // counts as the newer one.
    const auto got = w->resyncExternalDb(db);
    EXPECT_EQ(sortedSummary(got), (tSummary{{"Kits/hat.wav", Modified}, {"gone.wav", Removed}, {"kick.wav", Added}}));
    for (const auto& r : got) {
        if (r.path == "Kits/hat.wav") {
            // The cache's time, not the 1 set in the database.
            EXPECT_EQ(r.timestamp, 1600000100);
        }
    }
    // Removals come last here too, as in the offline scan.
    EXPECT_EQ(got.back().path, "gone.wav");
    EXPECT_EQ(tAccess::cache(*w).size(), same.size()); // the cache is not changed
}

/*
 * Exercises the directory watcher's filter, folder walk, cache and debug log by calling them
 * directly, without starting a watch. A walk turns files and folders into records relative to a
 * root and puts them into a cache keyed by root and path; changing the watched roots drops the
 * entries of the roots that go. Private state is read through cDirectoryWatcherTestAccess. Tests
 * that need real files build them in a cWatchTree, and cErrorLog collects what the watcher reports
 * through its callback instead of throwing.
 */
#include "dravel/globals/watcher/cDirectoryWatcher.h"

#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "tests/dravel/globals/DirectoryWatcherAccess.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace QIM::FileSystem;
using namespace DravelTest;

namespace {

// Without an error log the watcher gets an empty callback, so a test that wants to see reports has
// to pass one. A db given here becomes the cache the watcher starts with.
std::unique_ptr<cDirectoryWatcher> makeWatcher(std::vector<std::string> extensions, cErrorLog* errors = nullptr,
                                               FileAttributeDb db = {}, bool debug = false)
{
    return std::make_unique<cDirectoryWatcher>(std::move(db), nullptr,
                                               errors ? errors->callback() : cDirectoryWatcher::tErrorCallback(),
                                               std::move(extensions), debug);
}

// Makes a record without touching the disk; size and time keep their defaults, so tests that need
// them set them afterwards.
cFileAttribute record(const std::string& root, const std::string& path, int32_t kind = None)
{
    cFileAttribute a;
    a.rootPath = root;
    a.path = path;
    a.actionType = kind;
    return a;
}

// Keeps the order of the records, which the level-by-level test relies on; tests that do not care
// sort the result.
std::vector<std::string> paths(const std::vector<cFileAttribute>& records)
{
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r.path.string());
    return out;
}

// Counts separators, so "Kits" is at depth 0 and "Kits/Sub/b.wav" at depth 2.
size_t depth(const std::string& relative)
{
    return std::count(relative.begin(), relative.end(), '/');
}

} // namespace

TEST(DirectoryWatcher, ConstructionAllocatesTheWholeBufferAndStartsIdle)
{
    auto w = makeWatcher({".wav"}, nullptr, {}, true); // debug log without a log path: ignored, no throw
    // Capacity is checked here and emptiness below: the memory is reserved up front, but holds no
    // bytes yet.
    EXPECT_EQ(cDirectoryWatcherTestAccess::bufferCapacity(*w), 65535u);
    EXPECT_EQ(cDirectoryWatcherTestAccess::state(*w), Idle);
    EXPECT_TRUE(cDirectoryWatcherTestAccess::buffer(*w).empty());
}

TEST(DirectoryWatcher, FilterTable)
{
    struct cCase
    {
        std::vector<std::string> extensions;
        std::string name;
        bool folder;
        bool filtered;
    };
    // A "._" name is dropped before the extensions count, even under ".*" and for folders.
    // Otherwise folders pass whatever the list says, while files need their last extension in it,
    // in any case of letters. An empty string in the list admits names without an extension. ".*"
    // admits everything else when it stands alone, but as second entry it adds nothing: "kick.aif"
    // stays out with {".wav", ".*"}.
    const std::vector<cCase> cases = {
        {{".wav"}, "._kick.wav", false, true},
        {{".*"}, "._kick.wav", false, true},
        {{".wav"}, "._Kits", true, true},
        {{".wav"}, "Kick.WAV", false, false},
        {{".wav"}, "kick", false, true},
        {{".wav", ""}, "kick", false, false},
        {{".*"}, "kick.aif", false, false},
        {{".*"}, "kick", false, false},
        {{".wav", ".*"}, "kick.aif", false, true},
        {{".wav", ".*"}, "kick.wav", false, false},
        {{}, "kick.wav", false, true},
        {{}, "Kits", true, false},
        {{".gz"}, "a.tar.gz", false, false},
        {{".tar"}, "a.tar.gz", false, true},
        {{".wav"}, "Kits.wav.d", true, false},
        {{".hidden"}, ".hidden", false, false},
    };
    for (const auto& c : cases) {
        // The list is fixed at construction, so each row needs its own watcher. Nothing exists
        // under "/r/": the answer comes from the name and the folder flag alone.
        auto w = makeWatcher(c.extensions);
        EXPECT_EQ(cDirectoryWatcherTestAccess::isFilteredOut(*w, "/r/" + c.name, c.folder), c.filtered)
            << c.name << " with " << c.extensions.size() << " extensions";
    }
}

TEST(DirectoryWatcher, PathContainsTable)
{
    struct cCase
    {
        const char* root;
        const char* path;
        bool contained;
    };
    // Contained means strictly below, compared by whole path parts: "/a/bc/d.wav" starts with the
    // text "/a/b" but is not inside it, and a root does not contain itself. A separator at the end
    // of the root makes no difference.
    const cCase cases[] = {
        {"/a/b", "/a/b/c.wav", true},  {"/a/b/", "/a/b/c/d.wav", true},
        {"/a/b", "/a/b", false},       {"/a/b", "/a/bc/d.wav", false},
        {"/a/b", "/a", false},         {"/a/b/", "/a/b/c.wav", true},
        {"/a/b", "/x/b/c.wav", false}, {"/a/b", "", false},
    };
    auto w = makeWatcher({".wav"});
    for (const auto& c : cases)
        EXPECT_EQ(w->pathContains(c.root, c.path), c.contained) << c.root << " " << c.path;
}

TEST(DirectoryWatcher, FileInformationOfFolderFileAndMissingPath)
{
    cWatchTree t;
    t.write("k.wav", "12345");
    auto w = makeWatcher({".wav"});
    const auto folder = w->getFileInformation(t.root);
    EXPECT_TRUE(folder.isDirectory);
    EXPECT_EQ(folder.size, 0);
    // The time is set by hand so that the expected value, in seconds since 1970, is known.
    boost::filesystem::last_write_time(t.at("k.wav"), 1600000000);
    const auto file = w->getFileInformation(t.at("k.wav"));
    EXPECT_FALSE(file.isDirectory);
    EXPECT_EQ(file.size, 5);
    EXPECT_EQ(file.timestamp, 1600000000);
    try {
        w->getFileInformation(t.at("gone.wav"));
        FAIL() << "no throw";
    } catch (const std::runtime_error& e) {
        // The exact text matters because the walk and the cache put it, behind a prefix of their
        // own, into their reports.
        EXPECT_EQ(std::string(e.what()), "Get file information failed: No such file or directory: " + t.at("gone.wav"));
    }
}

class DirectoryWatcherWalk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        t.write("top.wav");
        t.write("skip.txt");
        t.write("Kits/a.wav", "aaa");
        t.write("Kits/Sub/b.wav");
        t.write("Kits/Sub/Deeper/c.wav");
        // "d.wav" would pass the filter by itself, so its absence from the results shows that the
        // walk does not enter a filtered folder.
        t.write("._Hidden/d.wav");
    }
    cWatchTree t;
    cErrorLog errors;
};

TEST_F(DirectoryWatcherWalk, RootWalkRecordsEverythingAcceptedButTheRoot)
{
    auto w = makeWatcher({".wav"}, &errors);
    std::vector<float> progress;
    // The mutex is recursive, so code called further down may lock it again on this thread.
    std::lock_guard<std::recursive_mutex> lock(cDirectoryWatcherTestAccess::cacheMutex(*w));
    const auto result = w->addAllInPath(t.root, t.root, [&](float f) { progress.push_back(f); });
    auto got = paths(result);
    // A directory lists its items in no fixed order, so the names are sorted before they are
    // compared.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"Kits", "Kits/Sub", "Kits/Sub/Deeper", "Kits/Sub/Deeper/c.wav",
                                             "Kits/Sub/b.wav", "Kits/a.wav", "top.wav"}));
    for (const auto& r : result) {
        EXPECT_EQ(r.rootPath.string(), t.root);
        EXPECT_EQ(r.actionType, Added);
        // Works as a test for folders only because no folder in this tree ends in ".wav".
        EXPECT_EQ(r.isDirectory, r.path.extension() != ".wav");
        EXPECT_EQ(r.size, r.path.string() == "Kits/a.wav" ? 3 : (r.isDirectory ? 0 : 1));
    }
    // Caching an item also caches its parent folder. Equal sizes show that this made no second
    // entry for a folder and did not bring in the root.
    EXPECT_EQ(cDirectoryWatcherTestAccess::cache(*w).size(), result.size());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0.0f);
    EXPECT_EQ(progress.back(), 1.0f);
    EXPECT_TRUE(errors.all().empty());
}

TEST_F(DirectoryWatcherWalk, SubFolderWalkGoesLevelByLevel)
{
    auto w = makeWatcher({".wav"}, &errors);
    const auto result = w->addAllInPath(t.at("Kits"), t.root, nullptr);
    // Kits, Kits/a.wav, Kits/Sub, Kits/Sub/b.wav, Kits/Sub/Deeper and its c.wav. Unlike the root,
    // a start folder below the root is recorded itself, and the paths stay relative to the root.
    ASSERT_EQ(paths(result).size(), 6u);
    EXPECT_EQ(result.front().path.string(), "Kits");
    EXPECT_TRUE(result.front().isDirectory);
    // The depth may stay the same or grow but never shrink, so a folder is recorded before
    // anything inside it.
    for (size_t i = 1; i < result.size(); ++i)
        EXPECT_LE(depth(result[i - 1].path.string()), depth(result[i].path.string())) << result[i].path;
}

TEST_F(DirectoryWatcherWalk, EmptyListStillWalksFolders)
{
    auto w = makeWatcher({}, &errors);
    auto got = paths(w->addAllInPath(t.root, t.root, nullptr));
    std::sort(got.begin(), got.end());
    // No file passes an empty list, yet the folders are still entered, as Kits/Sub/Deeper shows;
    // "._Hidden" stays out here too.
    EXPECT_EQ(got, (std::vector<std::string>{"Kits", "Kits/Sub", "Kits/Sub/Deeper"}));
}

TEST_F(DirectoryWatcherWalk, LinkLoopsEndAndVanishedItemsAreReported)
{
    // Two links lead back to folders above themselves, so following them would never end. The
    // third has an accepted name but no target, so it passes the filter and fails when its
    // information is read.
    std::filesystem::create_directory_symlink(t.root, t.at("Kits/Sub/toRoot"));
    std::filesystem::create_directory_symlink(t.at("Kits"), t.at("Kits/toKits"));
    std::filesystem::create_symlink(t.at("nowhere.wav"), t.at("Kits/dangling.wav"));
    auto w = makeWatcher({".wav"}, &errors);
    // Without an end the work list grows for ever: stop it at a bound far above the tree's size.
    size_t steps = 0;
    // The progress callback is the one place where the test gets control during the walk, so the
    // count is kept here and the exception thrown from here.
    const auto bounded = [&](float) {
        if (++steps > 1000)
            throw std::logic_error("the walk does not end");
    };
    const auto fromRoot = paths(w->addAllInPath(t.root, t.root, bounded));
    // The links themselves are recorded as folders, but never entered: nothing lies below them.
    EXPECT_NE(std::find(fromRoot.begin(), fromRoot.end(), "Kits/Sub/toRoot"), fromRoot.end());
    EXPECT_NE(std::find(fromRoot.begin(), fromRoot.end(), "Kits/toKits"), fromRoot.end());
    for (const auto& p : fromRoot)
        EXPECT_TRUE(p.find("toRoot/") == std::string::npos && p.find("toKits/") == std::string::npos) << p;
    // A walk that starts below the root ends as well.
    steps = 0;
    const auto fromSub = paths(w->addAllInPath(t.at("Kits"), t.root, bounded));
    // Only a loose bound: what matters is that the walk ends, not how many items it finds around
    // the links.
    EXPECT_LT(fromSub.size(), 40u);

    const auto reports = errors.all();
    ASSERT_FALSE(reports.empty());
    // The failed item is reported and left out while the walk goes on. The flag is false, so one
    // unreadable item does not ask for a resync.
    for (const auto& [resync, text] : reports) {
        EXPECT_FALSE(resync);
        EXPECT_EQ(text, "Error in addAllInPath: Get file information failed: No such file or directory: " +
                            t.at("Kits/dangling.wav"));
    }
}

TEST_F(DirectoryWatcherWalk, CachingAddsTheImmediateParentOnly)
{
    t.write("A/B/x.wav", "xx");
    auto w = makeWatcher({".wav"}, &errors);
    {
        std::lock_guard<std::recursive_mutex> lock(cDirectoryWatcherTestAccess::cacheMutex(*w));
        w->addToInternalCache(record(t.root, "A/B/x.wav", Added));
    }
    const auto cache = cDirectoryWatcherTestAccess::cache(*w);
    // The file and its folder "A/B". "A" is not added, because the parent is cached without going
    // on to its own parent.
    EXPECT_EQ(cache.size(), 2u);
    ASSERT_TRUE(cache.count(ConvertToWideStringFromUTF8(t.at("A/B").c_str())));
    const auto& parent = cache.at(ConvertToWideStringFromUTF8(t.at("A/B").c_str()));
    EXPECT_EQ(parent.path.string(), "A/B");
    EXPECT_TRUE(parent.isDirectory);
    // The parent was not reported as a change, so it carries None rather than the Added of the
    // item that brought it in.
    EXPECT_EQ(parent.actionType, None);
    EXPECT_FALSE(cache.count(ConvertToWideStringFromUTF8(t.at("A").c_str())));

    // A parent that cannot be examined is reported; the item stays cached.
    {
        std::lock_guard<std::recursive_mutex> lock(cDirectoryWatcherTestAccess::cacheMutex(*w));
        // "Missing" does not exist on disk, so reading the parent's information throws. The
        // exception ends inside the call and becomes a report.
        w->addToInternalCache(record(t.root, "Missing/y.wav", Added));
    }
    EXPECT_TRUE(
        cDirectoryWatcherTestAccess::cache(*w).count(ConvertToWideStringFromUTF8(t.at("Missing/y.wav").c_str())));
    ASSERT_EQ(errors.all().size(), 1u);
    EXPECT_EQ(errors.all()[0], std::make_pair(false, "Error in addToInternalCache: Get file information failed: No "
                                                     "such file or directory: " +
                                                         t.at("Missing")));
}

TEST(DirectoryWatcher, CacheKeyJoinsRootAndPathWide)
{
    auto w = makeWatcher({".wav"});
    // The UTF-8 bytes are decoded, not widened one by one: the two bytes of "ß" become a single
    // wide character.
    EXPECT_EQ(w->cacheKey(record("/r/Ü", "a/ß.wav")), L"/r/Ü/a/ß.wav");
    // An empty path leaves the bare root, with no separator behind it.
    EXPECT_EQ(w->cacheKey(record("/r", "")), L"/r");
}

TEST(DirectoryWatcher, RemovePathsForgetsTheRootsEntriesWithOrWithoutSeparator)
{
    for (const char* given : {"/r/a", "/r/a/"}) {
        FileAttributeDb db;
        // Lends only its cacheKey: the db has to be filled with proper keys before the watcher
        // under test is built from it.
        auto w0 = makeWatcher({".wav"});
        for (const auto& a : {record("/r/a", "x.wav"), record("/r/a", "K/y.wav"), record("/r/ab", "z.wav")})
            db[w0->cacheKey(a)] = a;
        auto w = makeWatcher({".wav"}, nullptr, db);
        w->addPaths({"/r/a", "/r/ab"});
        // "/r/ab" begins with the same text as "/r/a", so its entry survives only if roots are
        // compared whole. With the separator at the end the result must be the same.
        w->removePaths({given});
        const auto cache = cDirectoryWatcherTestAccess::cache(*w);
        ASSERT_EQ(cache.size(), 1u) << given;
        EXPECT_EQ(cache.begin()->second.rootPath.string(), "/r/ab");
        EXPECT_EQ(cDirectoryWatcherTestAccess::watchedPaths(*w), (std::set<boost::filesystem::path>{"/r/ab"}));
    }
}

TEST(DirectoryWatcher, UpdatePathsWithTrailingSeparatorChangesNothing)
{
    FileAttributeDb db;
    auto w0 = makeWatcher({".wav"});
    db[w0->cacheKey(record("/r/a", "x.wav"))] = record("/r/a", "x.wav");
    auto w = makeWatcher({".wav"}, nullptr, db);
    w->addPaths({"/r/a"});
    // If the separator made this a different root, "/r/a" would be removed and added again, and
    // its cached entry would be lost on the way.
    w->updatePaths({"/r/a/"});
    EXPECT_EQ(cDirectoryWatcherTestAccess::watchedPaths(*w), (std::set<boost::filesystem::path>{"/r/a"}));
    EXPECT_EQ(cDirectoryWatcherTestAccess::cache(*w).size(), 1u);

    // A real change: "/r/a" goes and takes its entry along, and the new roots are kept without a
    // final separator.
    w->updatePaths({"/r/b/", "/r/c"});
    EXPECT_EQ(cDirectoryWatcherTestAccess::watchedPaths(*w), (std::set<boost::filesystem::path>{"/r/b", "/r/c"}));
    EXPECT_TRUE(cDirectoryWatcherTestAccess::cache(*w).empty());
}

class DirectoryWatcherDebugLog : public ::testing::Test
{
protected:
    // The log path belongs to the process, so it is cleared for the tests that follow.
    ~DirectoryWatcherDebugLog() override { QIM::clearLogPath(); }
    std::string read() const
    {
        // The watcher writes to a file of its own, named after the log path: "Test Log.txt" gives
        // "Test DirectoryWatcher Log.txt". Binary mode keeps the line ends as written.
        std::ifstream in(t.at("Test DirectoryWatcher Log.txt"), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    cWatchTree t;
};

TEST_F(DirectoryWatcherDebugLog, GoldenLinesQuoteAndJoinRenamePairs)
{
    QIM::setLogPath(t.at("Test Log.txt"));
    auto w = makeWatcher({".wav"}, nullptr, {}, true);
    cFileAttribute a = record("/r/Drums & \"Loops\"", "kick\"&.wav", Added);
    a.timestamp = 1700000000;
    w->debugLogging(a);
    a.actionType = RenamedFrom;
    w->debugLogging(a);
    a.actionType = RenamedTo;
    a.path = "snare.wav";
    w->debugLogging(a);
    // Inside the quotes & is written as && and a quote as &", so a reader can tell where a name
    // ends. RenamedFrom (4) ends in a tab instead of a line end, which puts RenamedTo (5) on the
    // same line.
    EXPECT_EQ(read(), "1700000000 [\"/r/Drums && &\"Loops&\"\"] \"kick&\"&&.wav\" 1\n"
                      "1700000000 [\"/r/Drums && &\"Loops&\"\"] \"kick&\"&&.wav\" 4\t"
                      "1700000000 [\"/r/Drums && &\"Loops&\"\"] \"snare.wav\" 5\n");
}

TEST_F(DirectoryWatcherDebugLog, WalkLinesAreMarkedOffline)
{
    // The walk gets a sub-folder, so the log file, which lies beside it, is not part of the walked
    // tree.
    t.mkdir("root");
    t.write("root/k.wav");
    QIM::setLogPath(t.at("Test Log.txt"));
    auto w = makeWatcher({".wav"}, nullptr, {}, true);
    w->addAllInPath(t.at("root"), t.at("root"), nullptr);
    // The file was written just now, so its time is read back instead of being written into the
    // expected line.
    const auto mtime = w->getFileInformation(t.at("root/k.wav")).timestamp;
    EXPECT_EQ(read(), "OFFLINE:\t" + std::to_string(mtime) + " [\"" + t.at("root") + "\"] \"k.wav\" 1\n");
}

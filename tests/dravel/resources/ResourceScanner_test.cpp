// The resource scanner over a domain folder: key order, extension filters, ignored folders, links and their loops,
// archives, the walk cache and the depth it reaches.

#include "dravel/resources/scan/cFileScanner.h"
#include "dravel/resources/scan/iScanForResources.h"
#include "platform/common/LogUtils.h"
#include "tests/support/Deadline.h"
#include "tests/support/QuibWriter.h"
#include "tests/support/ResourceFixture.h"
#include "tests/support/TraceCapture.h"

#include <chrono>
#include <stdexcept>
#include <tuple>

using namespace DravelTest;
namespace stdfs = std::filesystem;

namespace {

using tRecord = std::tuple<std::string, std::string, bool>; // folder path, name, entry defined

// Records every report; with tag, also which registration saw it.
class cRecorder : public iScanForResourcesAction
{
public:
    // The scanner reports files and folders through this one call; a folder arrives with its own
    // path and an empty name.
    void forEach(const std::string& folderPath, const std::string& name, const cZVResourceFileSpec& entry) override
    {
        records.emplace_back(folderPath, name, entry.IsDefined());
        // Folder paths end in "/", so plain joining gives "Drums/k1.wav" for a file and "Drums/"
        // for the record of the folder itself.
        paths.push_back(folderPath + name);
    }
    std::vector<tRecord> records;
    std::vector<std::string> paths;
};

// Breaks a scan off at its first report, which shows what remains of the walk when a receiver
// fails.
class cThrowingAction : public iScanForResourcesAction
{
public:
    void forEach(const std::string&, const std::string&, const cZVResourceFileSpec&) override
    {
        QIM_THROW(std::runtime_error("stop"));
    }
};

class ResourceScanner : public cResourceFixture
{
protected:
    ResourceScanner()
    {
        // The walk cache is shared by the whole process and outlives a scanner. It is emptied
        // before and after each test, as otherwise a walk of "scan" from one test could answer the
        // next.
        resetFileScanCache();
        fRoot = fHome / "scan";
        stdfs::create_directories(fRoot);
        fInstance->setPath("scan", folderOf(fRoot));
    }
    ~ResourceScanner() override { resetFileScanCache(); }

    void touch(const std::string& path) { writeFile(fRoot / path, "x"); }

    // Builds a new scanner and recorder for each call, so the walk cache is what two calls have in
    // common. The recorder is registered by address and must live until the scan is over.
    std::vector<std::string> scanPaths(const char* filters, bool force = false)
    {
        cRecorder recorder;
        auto scanner = createScanForResources();
        scanner->addAction(&recorder, filters);
        scanner->scan(fInstance.get(), "scan", force, false);
        return recorder.paths;
    }

    stdfs::path fRoot;
};

// nested(2, "f") gives "d0/d1/f"; with an empty file name the result is the path under which the
// folder itself is recorded.
std::string nested(int levels, const std::string& file)
{
    std::string path;
    for (int i = 0; i < levels; ++i)
        path += "d" + std::to_string(i) + "/";
    return path + file;
}

} // namespace

TEST_F(ResourceScanner, ReportsFilesAndFoldersInKeyOrder)
{
    touch("a.wav");
    touch("Drums/k1.wav");
    touch("Kits.quib/s1.wav"); // a folder named like an archive: a file record and a walked folder
    cRecorder recorder;
    auto scanner = createScanForResources();
    scanner->addAction(&recorder, nullptr);
    scanner->scan(fInstance.get(), "scan", false, false);
    // Records are ordered by folder path and then by name. The root's empty path puts its files
    // first, and a folder's empty name puts its own record ahead of its files.
    const std::vector<tRecord> expected{{"", "Kits.quib", true},  {"", "a.wav", true},
                                        {"Drums/", "", true},     {"Drums/", "k1.wav", true},
                                        {"Kits.quib/", "", true}, {"Kits.quib/", "s1.wav", true}};
    EXPECT_EQ(recorder.records, expected);
}

// Plain byte order, independent of the locale: capitals come before small letters, a space before
// "b" (so "a b/" before "ab/"), and the UTF-8 lead byte 0xC3 after ASCII letters.
TEST_F(ResourceScanner, OrdersKeysByTheirBytes)
{
    for (const char* name : {"z.wav", "\xC3\xA9.wav", "B.wav", "a.wav", "a", "ab/x", "a b/x", "\xC3\xA9/x"})
        touch(name);
    const std::vector<std::string> expected{"B.wav", "a",   "a.wav", "z.wav",     "\xC3\xA9.wav", "a b/",
                                            "a b/x", "ab/", "ab/x",  "\xC3\xA9/", "\xC3\xA9/x"};
    EXPECT_EQ(scanPaths(nullptr), expected);
}

TEST_F(ResourceScanner, FiltersByExtensionPerRegistration)
{
    for (const char* name : {"kick.WAV", "kick.wav.bak", "wav", "snare.aif", "Sub/hat.wav"})
        touch(name);
    const std::vector<std::string> all{"kick.WAV", "kick.wav.bak", "snare.aif", "wav", "Sub/", "Sub/hat.wav"};
    // An extension matches in any letter case but needs its dot, so the file named "wav" is left
    // out, and "kick.wav.bak" counts as "bak". Null and empty text let everything through, folders
    // included. "aif;wav" reports by filter and not by key: snare.aif comes before kick.WAV. A
    // trailing ";" adds no filter.
    const struct
    {
        const char* filters;
        std::vector<std::string> expected;
    } cases[] = {
        {nullptr, all},
        {"", all},
        {"wav", {"kick.WAV", "Sub/hat.wav"}},
        {"wav;", {"kick.WAV", "Sub/hat.wav"}},
        {"aif;wav", {"snare.aif", "kick.WAV", "Sub/hat.wav"}},
        {"bak", {"kick.wav.bak"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scanPaths(c.filters), c.expected) << (c.filters ? c.filters : "null");

    // An empty middle filter sees every record, folders included, between the other two.
    std::vector<std::string> middle{"kick.WAV", "Sub/hat.wav"};
    // Three passes over the same result: two records for "wav", all six for the empty filter, one
    // for "aif", nine in total, with repeats kept.
    middle.insert(middle.end(), all.begin(), all.end());
    middle.push_back("snare.aif");
    EXPECT_EQ(scanPaths("wav;;aif"), middle);
}

TEST_F(ResourceScanner, SkipsIgnoredFoldersAndTracesThem)
{
    for (const char* folder : {".github", "IGNORE-old", ".svn", "Old", "Older", "old", "kept"})
        touch(std::string(folder) + "/f.wav");
    // The list is handed out for change, and an entry works as a prefix with its letter case:
    // "Old" also skips "Older" but leaves "old" to be walked.
    fInstance->getIgnoreResources("scan").push_back(L"Old");
    cTraceCapture trace;
    // The lines about ignored folders appear just while info tracing is on. The switch is
    // process-wide, so it is turned off again right after the scan.
    QIM::infoTracing(true);
    const std::vector<std::string> paths = scanPaths("wav");
    QIM::infoTracing(false);
    EXPECT_EQ(paths, (std::vector<std::string>{"kept/f.wav", "old/f.wav"}));
    const std::vector<std::string> texts = trace.texts();
    // Counts texts that end in the line. A plain search for "Ignoring catalog Old" would also find
    // the line for "Older" and count two.
    const auto traced = [&](const std::string& folder) {
        const std::string line = "Ignoring catalog " + folder;
        return std::count_if(texts.begin(), texts.end(), [&](const std::string& text) {
            return text.size() >= line.size() && text.compare(text.size() - line.size(), line.size(), line) == 0 &&
                   (text.size() == line.size() || text[text.size() - line.size() - 1] == ' ');
        });
    };
    for (const char* folder : {".github", "IGNORE-old", ".svn", "Old", "Older"})
        EXPECT_EQ(traced(folder), 1) << folder;
    EXPECT_EQ(traced("old"), 0);
}

// A name that starts with "._" is dropped as a file but kept with the archive extension. Such a
// catalog fails to open with one warning, and the scan goes on.
TEST_F(ResourceScanner, SkipsAppleDoubleFilesButNotArchivesNamedSo)
{
    touch("._kick.wav");
    touch("kick.wav");
    touch("._kits.quib"); // no archive: reported as a file, then fails to open as a catalog
    cTraceCapture trace;
    QIM::infoTracing(true);
    const std::vector<std::string> paths = scanPaths(nullptr);
    QIM::infoTracing(false);
    EXPECT_EQ(paths, (std::vector<std::string>{"._kits.quib", "kick.wav"}));
    EXPECT_EQ(trace.linesContaining("Warning: could not open catalog ._kits.quib").size(), 1u);
}

// The collector keeps files and drops folder records: although the empty filter also reports
// "Drums/", one entry is left, with or without its folder path.
TEST_F(ResourceScanner, FileScannerCollectsPathsOrNames)
{
    touch("Drums/k1.wav");
    for (const bool flat : {false, true}) {
        std::vector<std::string> files;
        cFileScanner collector(&files, flat);
        auto scanner = createScanForResources();
        scanner->addAction(&collector, nullptr);
        scanner->scan(fInstance.get(), "scan", false, false);
        EXPECT_EQ(files, std::vector<std::string>{flat ? "k1.wav" : "Drums/k1.wav"});
    }
}

// Files added between the scans make the cache visible: b.wav stays unseen until a forced scan
// walks the folder again, and c.wav is found because the cache was emptied.
TEST_F(ResourceScanner, CachesWalksUntilForcedOrReset)
{
    touch("a.wav");
    EXPECT_EQ(scanPaths("wav"), std::vector<std::string>{"a.wav"});
    touch("b.wav");
    EXPECT_EQ(scanPaths("wav"), std::vector<std::string>{"a.wav"});
    EXPECT_EQ(scanPaths("wav", true), (std::vector<std::string>{"a.wav", "b.wav"}));
    touch("c.wav");
    resetFileScanCache();
    EXPECT_EQ(scanPaths("wav"), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
}

TEST_F(ResourceScanner, WalksNineteenLevelsDeep)
{
    // Files are reported through 19 folders (d0 to d18); the file below the twentieth, d19, is out
    // of reach.
    touch(nested(19, "deep.wav"));
    touch(nested(20, "deeper.wav"));
    const std::vector<std::string> paths = scanPaths(nullptr);
    EXPECT_NE(std::find(paths.begin(), paths.end(), nested(19, "deep.wav")), paths.end());
    EXPECT_EQ(std::find(paths.begin(), paths.end(), nested(20, "deeper.wav")), paths.end());
    // The folder 20 levels down has its record but is not walked.
    EXPECT_NE(std::find(paths.begin(), paths.end(), nested(20, "")), paths.end());
}

TEST_F(ResourceScanner, RecordsALinkToAFolderOnTheWalkPathWithoutWalkingIt)
{
    touch("a/f.wav");
    // The link leads back to the root, which is being walked at that moment. Following it would
    // never end, so it gets a record and nothing below it.
    stdfs::create_directory_symlink(fRoot, fRoot / "a" / "up");
    touch("b/g.wav");
    // A relative link target counts from the folder that holds the link, so "../a" seen from b is
    // the sibling a. Below it "up" meets the root again and is once more just recorded.
    stdfs::create_directory_symlink("../a", fRoot / "b" / "side"); // not on the walk path: walked
    const std::vector<std::string> paths = scanPaths(nullptr);
    const std::vector<std::string> expected{"a/",      "a/f.wav", "a/up/",        "b/",
                                            "b/g.wav", "b/side/", "b/side/f.wav", "b/side/up/"};
    EXPECT_EQ(paths, expected);
}

TEST_F(ResourceScanner, TwoLinkLoopsEnd)
{
    touch("a/b/f.wav");
    stdfs::create_directory_symlink(fRoot, fRoot / "a" / "root");
    // Seen from a/b the target ".." is the folder a, which lies on the walk path like the root
    // does. Either loop stops at its own link.
    stdfs::create_directory_symlink("..", fRoot / "a" / "b" / "parent");
    const std::vector<std::string> paths = scanPaths(nullptr);
    EXPECT_EQ(paths, (std::vector<std::string>{"a/", "a/b/", "a/b/f.wav", "a/b/parent/", "a/root/"}));
}

// Eighteen levels of three folders that share one region: walked whole, each level would triple the walk.
TEST_F(ResourceScanner, FoldersSharingARegionOfAnArchiveAreWalkedOnce)
{
    // Without the check for repeated regions the deepest level would be walked 3^18 times, about
    // 387 million.
    constexpr int kLevels = 18;
    std::string archive = quibArchive({quibFile("f.txt", "f")});
    for (int level = 0; level < kLevels; ++level) {
        // "a" carries the archive of the previous round. "b" and "c" are written without content
        // and then pointed at the same bytes, so the file grows by one header per level and does
        // not triple.
        std::vector<cQuibEntry> entries{quibFolder("a", archive), quibFolder("b", ""), quibFolder("c", "")};
        for (size_t i = 1; i < entries.size(); ++i) {
            entries[i].offset = 4; // the region of "a", just after the magic number
            entries[i].size = static_cast<int64_t>(archive.size());
        }
        archive = quibArchive(entries);
    }
    writeFile(fRoot / "Shared.quib", archive);
    cTraceCapture trace;
    QIM::infoTracing(true);
    std::vector<std::string> paths;
    // The deadline turns a walk that grows out of bounds into a failed test instead of one that
    // hangs.
    withinDeadline(std::chrono::seconds(10), [&] { paths = scanPaths(nullptr); });
    QIM::infoTracing(false);
    std::string deepest = "Shared.quib/";
    for (int level = 0; level < kLevels; ++level)
        deepest += "a/";
    // Three records besides the folders: the archive as a file, the archive as a folder, and
    // f.txt. Three folders at each of 18 levels add 54, which makes 57.
    EXPECT_EQ(paths.size(), 3u + 3u * kLevels);
    EXPECT_NE(std::find(paths.begin(), paths.end(), deepest + "f.txt"), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "Shared.quib/b/"), paths.end());
    EXPECT_EQ(trace.linesContaining("Not walking catalog b again (region walked)").size(), size_t(kLevels));
}

// The domain is defined but its folder was never created: a scan of it is quiet and empty, not an
// error.
TEST_F(ResourceScanner, MissingDomainFolderReportsNothing)
{
    fInstance->setPath("gone", folderOf(fHome / "gone"));
    cRecorder recorder;
    auto scanner = createScanForResources();
    scanner->addAction(&recorder, nullptr);
    EXPECT_NO_THROW(scanner->scan(fInstance.get(), "gone", true, false));
    EXPECT_TRUE(recorder.records.empty());
}

TEST_F(ResourceScanner, ActionFailureEndsTheReportAndKeepsTheCache)
{
    touch("a.wav");
    cThrowingAction thrower;
    auto scanner = createScanForResources();
    scanner->addAction(&thrower, nullptr);
    EXPECT_EQ(errorOf([&] { scanner->scan(fInstance.get(), "scan", false, false); }), "stop");
    touch("b.wav");
    // b.wav was added after the failed scan and does not show, so the walk was stored before the
    // reports began and the exception did not discard it.
    EXPECT_EQ(scanPaths(nullptr), std::vector<std::string>{"a.wav"});
}

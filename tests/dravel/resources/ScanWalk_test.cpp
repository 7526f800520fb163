// The walk over catalogs that are not folders on disk: archive-like catalogs write no physical path, mark folders
// by attribute, and hand back nested catalogs of their own.

#include "dravel/resources/scan/ScanWalk.h"

#include "tests/support/catalog/MemoryCatalog.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using DravelTest::cMemoryCatalog;

// The result is keyed by folder path and name, so the joined paths come out in key order whatever
// the order of the entries.
std::vector<std::string> walkedPaths(std::vector<cMemoryCatalog::cEntry> entries)
{
    tScanResult result;
    tWalkPath walkPath;
    walkResourceCatalog("", std::make_shared<cMemoryCatalog>(std::move(entries)), {}, result, 0, walkPath);
    std::vector<std::string> paths;
    for (const auto& [key, entry] : result)
        paths.push_back(key.first + key.second);
    return paths;
}

} // namespace

TEST(ScanWalk, WalksArchivesAsFoldersAndReportsThemAsFiles)
{
    // "Kits.quib" opens and so appears twice, as a file and as a walked folder. "Broken.QUIB" has
    // no nested catalog and keeps just its file record; "Plain", a folder that cannot be opened,
    // leaves no record at all. "._x.wav" is skipped inside an archive too.
    auto nested = std::make_shared<cMemoryCatalog>(std::vector<cMemoryCatalog::cEntry>{{"s2.wav"}});
    auto archive = std::make_shared<cMemoryCatalog>(
        std::vector<cMemoryCatalog::cEntry>{{"s1.wav"}, {"Snares", true, nested}, {"._x.wav"}});
    const std::vector<std::string> paths = walkedPaths(
        {{"Kits.quib", true, archive}, {"Broken.QUIB", true, nullptr}, {"Plain", true, nullptr}, {"a.wav"}});
    const std::vector<std::string> expected{"Broken.QUIB",
                                            "Kits.quib",
                                            "a.wav",
                                            "Kits.quib/",
                                            "Kits.quib/s1.wav",
                                            "Kits.quib/Snares/",
                                            "Kits.quib/Snares/s2.wav"};
    EXPECT_EQ(paths, expected);
}

TEST(ScanWalk, StopsTwentyLevelsDownThroughArchivesToo)
{
    std::shared_ptr<cMemoryCatalog> level;
    // Built from the inside out: level 21 comes first, and each further level holds its own file
    // and a folder "d" around the one before. The file fN.wav therefore lies below N folders.
    for (int depth = 21; depth >= 1; --depth) {
        std::vector<cMemoryCatalog::cEntry> entries{{"f" + std::to_string(depth) + ".wav"}};
        if (level)
            entries.push_back({"d", true, level});
        level = std::make_shared<cMemoryCatalog>(entries);
    }
    const std::vector<std::string> paths = walkedPaths({{"d", true, level}});
    std::string deepest;
    for (int i = 0; i < 19; ++i)
        deepest += "d/";
    EXPECT_NE(std::find(paths.begin(), paths.end(), deepest + "f19.wav"), paths.end());
    // The twentieth folder still has its record, but f20.wav inside it is absent, the same limit
    // as for folders on disk.
    EXPECT_NE(std::find(paths.begin(), paths.end(), deepest + "d/"), paths.end());
    EXPECT_EQ(std::find(paths.begin(), paths.end(), deepest + "d/f20.wav"), paths.end());
}

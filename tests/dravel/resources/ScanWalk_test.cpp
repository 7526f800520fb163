// The walk over catalogs that are not folders on disk: archive-like catalogs write no physical path, mark folders
// by attribute, and hand back nested catalogs of their own.

#include "dravel/resources/scan/ScanWalk.h"

#include "platform/common/StringConversion.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// An in-memory catalog: entries with a name, a folder flag and, for folders, the catalog they open as (null: the
// open fails).
class cMemoryCatalog : public iZVResourceCatalog
{
public:
    struct cEntry
    {
        std::string name;
        bool folder = false;
        std::shared_ptr<cMemoryCatalog> contents;
    };

    explicit cMemoryCatalog(std::vector<cEntry> entries) : fEntries(std::move(entries)) {}

    int GetEntryCount() override { return static_cast<int>(fEntries.size()); }
    void GetEntryName(int index, unsigned int* name) override
    {
        ConvertToIntString(ConvertToWideStringFromUTF8(fEntries[index].name.c_str()), 511, name);
    }
    int32_t GetEntryModifiedTime(int) override { return 0; }
    int64_t GetEntryPhysicalOffset(int, int, unsigned int*) override { return 0; }
    int FindEntry(const unsigned int*) override { return -1; }
    bool IsEntryFolder(int index) override { return fEntries[index].folder; }
    iZVResourceCatalog* OpenCatalog(int index) override
    {
        const auto& contents = fEntries[index].contents;
        return contents ? new cMemoryCatalog(*contents) : nullptr;
    }
    iZVResourceInputStream* OpenFile(int) override { return nullptr; }

private:
    std::vector<cEntry> fEntries;
};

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
    EXPECT_NE(std::find(paths.begin(), paths.end(), deepest + "d/"), paths.end());
    EXPECT_EQ(std::find(paths.begin(), paths.end(), deepest + "d/f20.wav"), paths.end());
}

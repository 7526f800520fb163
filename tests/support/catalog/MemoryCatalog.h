#pragma once
// A resource catalog over named byte vectors, for tests and fuzz targets that need entries without files: each
// entry has a name, bytes, a physical offset to report and, for folders, the catalog it opens as. FindEntry
// ignores letter case as the real catalogs do. The streams it opens share counters with their entry, so a test
// sees how often an entry was read sequentially and at random after the stream is gone; an entry can be made to
// fail on a chosen read, or to refuse random reads as CRC-checked archive entries do. Header-only, so that fuzz
// and benchmark builds without the tests use it. Counters are atomic: several threads may read one entry.

#include "dravel/resources/catalog/iZVResourceCatalog.h"
#include "platform/common/StringConversion.h"
#include "platform/common/ZVExceptions.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace DravelTest {

// What the streams of one entry did and are told to do.
struct cMemoryEntryStats
{
    std::atomic<int> fOpens{0};
    std::atomic<int> fReads{0};       // sequential Read calls
    std::atomic<int> fRandomReads{0}; // ReadRandom calls
    // The read call (counting Read and ReadRandom together, from 1) that throws xZVEOFException; 0: none.
    std::atomic<int> fFailOnCall{0};
    std::atomic<int> fCalls{0};
    // ReadRandom throws, as on an entry whose checksum is verified while it is read in order.
    std::atomic<bool> fRefuseRandom{false};
};

// A stream over shared bytes; reads past the end throw xZVEOFException as the entry streams do.
class cMemoryEntryStream : public iZVResourceInputStream
{
public:
    cMemoryEntryStream(std::shared_ptr<const std::vector<uint8_t>> bytes, std::shared_ptr<cMemoryEntryStats> stats)
        : fBytes(std::move(bytes)), fStats(std::move(stats))
    {}

    int64_t GetSize() override { return static_cast<int64_t>(fBytes->size()); }
    void Seek(int64_t position) override
    {
        if (position < 0 || position > GetSize())
            throw xZVEOFException("End of file error (trying to seek beyond end of file)");
        fPosition = position;
    }
    void Read(int64_t count, uint8_t* destination) override
    {
        ++fStats->fReads;
        countCall();
        copy(fPosition, count, destination);
        fPosition += count;
    }
    void ReadRandom(int64_t position, int64_t count, uint8_t* destination) override
    {
        ++fStats->fRandomReads;
        if (fStats->fRefuseRandom.load())
            throw xZVException("Random access is not supported for this stream");
        countCall();
        copy(position, count, destination);
    }
    int64_t GetPhysicalFileName(int maxLength, unsigned int* name) override
    {
        if (maxLength >= 0)
            name[0] = 0;
        return fPosition;
    }

private:
    void countCall()
    {
        const int call = ++fStats->fCalls;
        if (call == fStats->fFailOnCall.load())
            throw xZVEOFException("End of file error (injected)");
    }
    void copy(int64_t position, int64_t count, uint8_t* destination) const
    {
        if (position < 0 || count < 0 || count > static_cast<int64_t>(fBytes->size()) - position)
            throw xZVEOFException("End of file error (trying to read beyond end of file)");
        if (count > 0)
            std::memcpy(destination, fBytes->data() + position, static_cast<size_t>(count));
    }

    std::shared_ptr<const std::vector<uint8_t>> fBytes;
    std::shared_ptr<cMemoryEntryStats> fStats;
    int64_t fPosition = 0; // one user per stream
};

class cMemoryCatalog : public iZVResourceCatalog
{
public:
    struct cEntry
    {
        std::string name;
        bool folder = false;
        // For a folder: the catalog it opens as (null: the open fails).
        std::shared_ptr<cMemoryCatalog> contents;
        std::vector<uint8_t> bytes;
        int64_t physicalOffset = 0;
        // False: OpenFile gives null, as for an entry that cannot be opened.
        bool openable = true;
    };

    explicit cMemoryCatalog(std::vector<cEntry> entries)
    {
        for (cEntry& entry : entries) {
            fBytes.push_back(std::make_shared<const std::vector<uint8_t>>(std::move(entry.bytes)));
            fStats.push_back(std::make_shared<cMemoryEntryStats>());
            fEntries.push_back(std::move(entry));
        }
    }

    int GetEntryCount() override { return static_cast<int>(fEntries.size()); }
    void GetEntryName(int index, unsigned int* name) override
    {
        ConvertToIntString(ConvertToWideStringFromUTF8(fEntries[size_t(index)].name.c_str()), kMaxNameLength, name);
    }
    int32_t GetEntryModifiedTime(int) override { return 0; }
    int64_t GetEntryPhysicalOffset(int index, int maxLength, unsigned int* path) override
    {
        if (maxLength > 0)
            path[0] = 0;
        return fEntries[size_t(index)].physicalOffset;
    }
    int FindEntry(const unsigned int* name) override
    {
        std::wstring wanted;
        for (; *name != 0; ++name)
            wanted.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*name))));
        for (size_t i = 0; i < fEntries.size(); ++i) {
            std::wstring own = ConvertToWideStringFromUTF8(fEntries[i].name.c_str());
            for (wchar_t& c : own)
                c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
            if (own == wanted)
                return static_cast<int>(i);
        }
        return -1;
    }
    bool IsEntryFolder(int index) override { return fEntries[size_t(index)].folder; }
    iZVResourceCatalog* OpenCatalog(int index) override
    {
        const auto& contents = fEntries[size_t(index)].contents;
        return contents ? new cMemoryCatalog(*contents) : nullptr;
    }
    iZVResourceInputStream* OpenFile(int index) override
    {
        const cEntry& entry = fEntries[size_t(index)];
        if (entry.folder || !entry.openable)
            return nullptr;
        ++fStats[size_t(index)]->fOpens;
        return new cMemoryEntryStream(fBytes[size_t(index)], fStats[size_t(index)]);
    }

    cMemoryEntryStats& stats(int index) { return *fStats[size_t(index)]; }

private:
    std::vector<cEntry> fEntries;
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> fBytes;
    std::vector<std::shared_ptr<cMemoryEntryStats>> fStats;
};

} // namespace DravelTest

#pragma once
// The reader of one Quib archive: checks the magic number, loads the table of contents once, sorts it by name
// without regard to case, and opens entries as windows, file streams or nested archives. The archive stream is
// not owned; it must outlive the catalog and everything opened from it. Not changed after construction, so any
// number of threads may look entries up at once.

#include "dravel/resources/quib/cQuibPartialInputStream.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// One record of a table of contents.
struct cQuibEntryInfo
{
    int64_t fOffset = 0; // of the data region, from the start of the archive
    int64_t fSize = 0;
    uint32_t fAttributes = 0; // bit 4 (16): a folder, stored as a nested archive
    uint32_t fValue1 = 0;
    uint32_t fValue2 = 0;
    std::chrono::system_clock::time_point fFirstTime;
    std::chrono::system_clock::time_point fModifiedTime;
    int64_t fValue3 = 0;
    std::wstring fName;

    static constexpr uint32_t kFolderAttribute = 16;
    static constexpr uint32_t kMaxNameLength = 10000;

    // Parses the record at begin, reading nothing at or after end; returns the position after its padding (at
    // most end).
    const uint8_t* Read(const uint8_t* begin, const uint8_t* end);
};

class cQuibCatalog
{
public:
    static constexpr uint32_t kMagic = 0x192ce3f7;
    static constexpr uint32_t kMaxTableSize = 10000000;

    explicit cQuibCatalog(iQuibInputStream& stream);
    virtual ~cQuibCatalog() = default;
    cQuibCatalog(const cQuibCatalog&) = delete;
    cQuibCatalog& operator=(const cQuibCatalog&) = delete;

    int GetEntryCount() const { return static_cast<int>(fEntries.size()); }
    cQuibEntryInfo GetEntryInfo(int index) const { return fEntries.at(static_cast<size_t>(index)); }
    const cQuibEntryInfo& entry(int index) const { return fEntries.at(static_cast<size_t>(index)); }
    int FindEntry(const std::wstring& name) const;

    // The caller owns what these return. OpenRaw refuses a region that does not lie within the archive.
    cQuibPartialInputStream* OpenRaw(int index);
    iQuibInputStream* OpenFile(int index);
    cQuibCatalog* OpenCatalog(int index);

private:
    iQuibInputStream& fStream;
    std::vector<cQuibEntryInfo> fEntries;
};

// A nested archive: owns the raw window of its entry, which serves as its archive stream. Valid only as long as
// the parent's archive stream lives.
class cQuibInternalSubCatalog : private QuibDetail::cRawWindowHolder, public cQuibCatalog
{
public:
    explicit cQuibInternalSubCatalog(std::shared_ptr<cQuibPartialInputStream> raw);
};

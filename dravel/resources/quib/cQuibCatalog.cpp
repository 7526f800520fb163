/*
 * Loads an archive's table of contents and opens entries from it. The constructor checks the magic
 * number at the start, takes the table size from the last four bytes, reads the table just before
 * them through a composite stream and sorts the records by name. FindEntry searches in that order
 * and returns the index the open methods take, so indexes follow the sorted names, not the stored
 * sequence. All opening goes through OpenRaw, which also moves the shared archive stream to the
 * entry.
 */
#include "dravel/resources/quib/cQuibCatalog.h"

#include "dravel/resources/quib/QuibErrors.h"
#include "dravel/resources/quib/cQuibCompositeInputStream.h"
#include "platform/common/LittleEndianReaders.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/common/ZVExceptions.h"

#include <algorithm>

namespace {

std::chrono::system_clock::time_point fromSeconds(long long seconds)
{
    // The clock's own ticks, computed modulo 2^64: stored values beyond the clock's range of some hundred years
    // wrap instead of overflowing.
    using tPeriod = std::chrono::system_clock::period;
    // Multiplying by den alone is right only when one tick is 1/den of a second.
    static_assert(tPeriod::num == 1);
    const auto ticks = static_cast<int64_t>(static_cast<uint64_t>(seconds) * static_cast<uint64_t>(tPeriod::den));
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(ticks));
}

uint32_t littleUInt32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Must order names exactly as FindEntry compares them, or its binary search would miss entries.
bool nameLess(const cQuibEntryInfo& a, const cQuibEntryInfo& b)
{
    return CompareWideStringsNoCase(a.fName, b.fName) < 0;
}

} // namespace

// Fields are taken in stored order: five 64-bit and four 32-bit values make 56 bytes, then come
// the name and its padding. A five-byte name gives 56 + 5 + 3 = 64 bytes.
const uint8_t* cQuibEntryInfo::Read(const uint8_t* begin, const uint8_t* end)
{
    const unsigned char* p = begin;
    long long value64 = 0;
    int value32 = 0;
    p = ReadLittleInt64(p, end, value64);
    fOffset = value64;
    p = ReadLittleInt64(p, end, value64);
    fSize = value64;
    p = ReadLittleInt32(p, end, value32);
    fAttributes = static_cast<uint32_t>(value32);
    p = ReadLittleInt32(p, end, value32);
    fValue1 = static_cast<uint32_t>(value32);
    p = ReadLittleInt32(p, end, value32);
    fValue2 = static_cast<uint32_t>(value32);
    p = ReadLittleInt64(p, end, value64);
    fFirstTime = fromSeconds(value64);
    p = ReadLittleInt64(p, end, value64);
    fModifiedTime = fromSeconds(value64);
    p = ReadLittleInt64(p, end, value64);
    fValue3 = value64;
    fName.clear();
    p = ReadLittleInt32(p, end, value32);
    // As unsigned, a negative length becomes huge (-1 is 4294967295), so the single limit below
    // rejects it too.
    const uint32_t length = static_cast<uint32_t>(value32);
    if (length > kMaxNameLength)
        QIM_THROW(xZVEOFException("Invalid format (invalid file name length)"));
    if (length == 0)
        return p;
    if (static_cast<uint64_t>(end - p) < length)
        QIM_THROW(xEOFException());
    // A code point takes at least one UTF-8 byte, so length elements are enough for the converted
    // name.
    std::vector<uint64_t> points(length);
    const unsigned char* source = p;
    uint64_t* target = points.data();
    if (ConvertUTF8toUTF32(source, p + length, target, points.data() + points.size(), kStrictConversion) !=
        kConversionOK)
        QIM_THROW(xZVEOFException("Invalid format (invalid UTF characters in file name)"));
    fName.assign(points.data(), target);
    p += length;
    // Length 5 needs 3 bytes; the outer remainder turns the 4 that length 8 would give into 0.
    const size_t padding = (4 - length % 4) % 4;
    // The last record may lack its padding, so the step is cut off at end.
    return p + std::min(padding, static_cast<size_t>(end - p));
}

cQuibCatalog::cQuibCatalog(iQuibInputStream& stream) : fStream(stream)
{
    uint8_t word[4];
    fStream.Seek(0);
    fStream.Read(4, word);
    if (littleUInt32(word) != kMagic)
        QIM_THROW(xZVFormatException("Invalid format (not Quib file)"));
    const int64_t size = fStream.GetSize();
    fStream.Seek(size - 4);
    fStream.Read(4, word);
    const uint32_t tableSize = littleUInt32(word);
    if (tableSize > kMaxTableSize)
        QIM_THROW(xZVFormatException("Invalid format (invalid table of contents size)"));
    // For an archive of 1000 bytes and a table of 200, the table starts at 796 and ends at 996,
    // where the size word begins.
    const int64_t tableStart = size - 4 - static_cast<int64_t>(tableSize);
    cQuibPartialInputStream window(&fStream, tableStart, tableSize);
    fStream.Seek(tableStart);
    cQuibCompositeInputStream table(window);
    const int64_t payloadSize = table.GetSize();
    if (payloadSize > 0) {
        std::vector<uint8_t> buffer(static_cast<size_t>(payloadSize));
        table.Read(payloadSize, buffer.data());
        const uint8_t* end = buffer.data() + buffer.size();
        // Each call returns the start of the next record, and the loop stops when that is the end
        // of the buffer.
        for (const uint8_t* p = buffer.data(); p < end;) {
            cQuibEntryInfo entry;
            p = entry.Read(p, end);
            fEntries.push_back(std::move(entry));
        }
    }
    std::sort(fEntries.begin(), fEntries.end(), nameLess);
}

// Ignores case and returns -1 when nothing matches; among names that differ only in case it finds
// the first in sorted order.
int cQuibCatalog::FindEntry(const std::wstring& name) const
{
    const auto found = std::lower_bound(fEntries.begin(), fEntries.end(), name,
                                        [](const cQuibEntryInfo& entry, const std::wstring& wanted) {
                                            return CompareWideStringsNoCase(entry.fName, wanted) < 0;
                                        });
    // lower_bound stops at the first name not less than the wanted one, which may be a different
    // name.
    if (found == fEntries.end() || CompareWideStringsNoCase(found->fName, name) != 0)
        return -1;
    return static_cast<int>(found - fEntries.begin());
}

cQuibPartialInputStream* cQuibCatalog::OpenRaw(int index)
{
    // A -1 from FindEntry becomes a huge unsigned index here, so at() throws std::out_of_range.
    const cQuibEntryInfo& info = entry(index);
    // The region must lie within the archive: a damaged or hostile record could otherwise claim more bytes than
    // exist and make a reader allocate them before any read fails.
    if (!QuibRange::within(info.fOffset, info.fSize, fStream.GetSize()))
        QuibErrors::seekUnreachable();
    // The unique_ptr frees the window if the seek throws; ownership passes to the caller only
    // after it.
    auto window = std::make_unique<cQuibPartialInputStream>(&fStream, info.fOffset, info.fSize);
    fStream.Seek(info.fOffset);
    return window.release();
}

iQuibInputStream* cQuibCatalog::OpenFile(int index)
{
    std::shared_ptr<cQuibPartialInputStream> raw(OpenRaw(index));
    return new cQuibInternalFileInputStream(std::move(raw));
}

cQuibCatalog* cQuibCatalog::OpenCatalog(int index)
{
    // The nested table is read during construction below, so a damaged nested archive fails here
    // and not at its first lookup.
    std::shared_ptr<cQuibPartialInputStream> raw(OpenRaw(index));
    return new cQuibInternalSubCatalog(std::move(raw));
}

// The holder is the first base, so fRaw is set before the cQuibCatalog constructor reads from it;
// the order of the bases must stay.
cQuibInternalSubCatalog::cQuibInternalSubCatalog(std::shared_ptr<cQuibPartialInputStream> raw)
    : QuibDetail::cRawWindowHolder{std::move(raw)}, cQuibCatalog(*fRaw)
{}

// The Quib archive reader: layout, limits, record parsing, sorting, lookup and opening entries.

#include "dravel/resources/quib/cQuibCatalog.h"
#include "platform/common/LittleEndianReaders.h"
#include "platform/common/ZVExceptions.h"
#include "tests/dravel/resources/quib/QuibFixture.h"
#include "tests/support/QuibWriter.h"

#include <limits>

#include <gtest/gtest.h>

using namespace DravelTest;
using QuibTest::cOpenedBytes;
using QuibTest::failure;
using QuibTest::message;
using QuibTest::readAll;

namespace {

// Writes archives with the helper functions, opens them through cOpenedBytes and checks what
// cQuibCatalog reads back. An archive is four magic bytes, the data regions, the table of contents
// and a four-byte table length at the end; data regions and table each begin with a layer string
// ended by NUL. The constructor reads the table, so damage there is thrown at construction, while
// an entry's region is checked when it is opened. The first test holds the writer against bytes
// assembled by hand, because the other tests rely on it.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Each wide character is cut down to one char, so the result suits comparisons of plain ASCII
// names.
std::vector<std::string> namesOf(const cQuibCatalog& catalog)
{
    std::vector<std::string> names;
    for (int i = 0; i < catalog.GetEntryCount(); ++i) {
        const std::wstring name = catalog.GetEntryInfo(i).fName;
        names.emplace_back(name.begin(), name.end());
    }
    return names;
}

// Gives an archive without data whose table is the layer string, its NUL and the records; it lets
// a test supply records that are malformed.
std::string tableOf(const std::string& records, const std::string& layers = "")
{
    return quibArchiveWithTable("", quibLayered(layers, records));
}

} // namespace

// The writer against archives assembled byte by byte.
TEST(QuibWriter, MatchesHandAssembledArchives)
{
    // Four magic bytes, the NUL of an empty layer string and the table length 1 make nine bytes.
    // The length is passed because the literal contains NULs.
    const std::string smallest("\xF7\xE3\x2C\x19\x00\x01\x00\x00\x00", 9);
    EXPECT_EQ(quibArchive({}), smallest);

    // Integers are little-endian. The record takes 52 bytes of fixed fields, 4 for the name
    // length, 2 for the name and 2 of padding, so 60; with the NUL of the layer string the table
    // length is 61. Offsets count from the archive's start, hence 4 for the first region, and the
    // size 3 includes the region's own NUL.
    const unsigned char oneEntry[] = {
        0xF7, 0xE3, 0x2C, 0x19, // magic
        0x00, 'h',  'i',        // data region: empty layer string, "hi"
        0x00,                   // table: empty layer string
        0x04, 0,    0,    0,    0,    0,    0,    0,    0x03, 0,    0,    0,
        0,    0,    0,    0,                                                    // offset 4, size 3
        0x10, 0,    0,    0,    0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, // attributes, two values
        0x44, 0,    0,    0,    0,    0,    0,    0,    0x80, 0,    0,    0,
        0,    0,    0,    0,                            // first time 68, modified 128
        0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, // 64-bit value
        0x02, 0,    0,    0,    'a',  'b',  0xAA, 0xAA, // name length 2, name, padding
        61,   0,    0,    0};                           // table length
    cQuibEntry entry = quibFile("ab", "hi");
    entry.attributes = 16;
    entry.modified = 128;
    EXPECT_EQ(quibArchive({entry}), std::string(reinterpret_cast<const char*>(oneEntry), sizeof oneEntry));

    cOpenedBytes file(quibArchive({entry}));
    cQuibCatalog catalog(file.stream());
    ASSERT_EQ(catalog.GetEntryCount(), 1);
    const cQuibEntryInfo info = catalog.GetEntryInfo(0);
    EXPECT_EQ(info.fOffset, 4);
    EXPECT_EQ(info.fSize, 3);
    EXPECT_EQ(info.fAttributes, 16u);
    EXPECT_EQ(info.fValue1, 0x11111111u);
    EXPECT_EQ(info.fValue2, 0x22222222u);
    EXPECT_EQ(info.fFirstTime.time_since_epoch(), std::chrono::seconds(68));
    EXPECT_EQ(info.fModifiedTime.time_since_epoch(), std::chrono::seconds(128));
    EXPECT_EQ(info.fValue3, 0x3333333333333333);
    EXPECT_EQ(info.fName, L"ab");
}

TEST(QuibCatalog, SmallestArchiveHasNoEntries)
{
    cOpenedBytes file(quibArchive({}));
    EXPECT_EQ(file.stream().GetSize(), 9);
    EXPECT_EQ(cQuibCatalog(file.stream()).GetEntryCount(), 0);
}

TEST(QuibCatalog, RefusesWhatIsNoArchive)
{
    struct cCase
    {
        const char* what;
        std::string bytes;
        std::string message;
    };
    // The size limit is tested before the seek: 10,000,001 is refused as invalid although the
    // archive is tiny, while 100 passes the limit and fails on the seek. A length of zero fails as
    // well, since even an empty table needs its NUL.
    const cCase cases[] = {
        {"short file", std::string("\xF7\xE3\x2C", 3), "End of file error (trying to read beyond end of file)"},
        {"bad magic", std::string("\xF7\xE3\x2C\x18\x00\x01\x00\x00\x00", 9), "Invalid format (not Quib file)"},
        {"T zero", quibArchiveWithTable(std::string(1, '\0'), "", 0u),
         "End of file error (trying to read beyond end of data)"},
        {"T 10,000,001", quibArchiveWithTable("", std::string(1, '\0'), 10000001u),
         "Invalid format (invalid table of contents size)"},
        {"T at uint32 limit", quibArchiveWithTable("", std::string(1, '\0'), 0xFFFFFFFFu),
         "Invalid format (invalid table of contents size)"},
        {"T beyond the archive", quibArchiveWithTable("", std::string(1, '\0'), 100u),
         "Seek error (file position unreachable)"},
        {"table without NUL", quibArchiveWithTable("", "cc"), "End of file error (trying to read beyond end of data)"},
        {"bad table letter", quibArchiveWithTable("", std::string("q\0", 2)),
         "Invalid format (invalid composite stream format)"},
    };
    for (const cCase& c : cases) {
        cOpenedBytes file(c.bytes);
        EXPECT_EQ(message([&] { cQuibCatalog catalog(file.stream()); }), c.message) << c.what;
    }
    std::string badCRC = quibArchive({quibFile("a", "x")}, "C");
    // The last four bytes are the table length, so this changes one bit in the second-last byte of
    // the table. Length and layer string stay intact, which leaves the checksum to notice it.
    badCRC[badCRC.size() - 6] ^= 1;
    cOpenedBytes file(badCRC);
    EXPECT_EQ(failure<xZVFormatException>([&] { cQuibCatalog catalog(file.stream()); }), "CRC error (data is corrupt)");
}

TEST(QuibCatalog, TableOfTheLargestSizeIsAccepted)
{
    // 1000 records of 10,000 bytes minus room for the letters, the NUL and three CRCs: exactly 10,000,000 bytes.
    std::string records;
    // 999 records of 56 + 9944 bytes and one of 56 + 9928 give 9,999,984; three letters, the NUL
    // and three CRCs of 4 bytes add the missing 16.
    for (int i = 0; i < 999; ++i)
        records += quibRecord(0, 0, 0, 0, std::string(9944, 'a'));
    records += quibRecord(0, 0, 0, 0, std::string(9928, 'b'));
    const std::string table = quibLayered("ccc", records);
    // Guards the sum above: with any other size the test would no longer touch the limit.
    ASSERT_EQ(table.size(), 10000000u);
    cOpenedBytes file(quibArchiveWithTable("", table));
    cQuibCatalog catalog(file.stream());
    EXPECT_EQ(catalog.GetEntryCount(), 1000);
    // The name made of "b" sorts behind all those made of "a", so it is the last entry.
    EXPECT_EQ(catalog.GetEntryInfo(999).fName, std::wstring(9928, L'b'));
}

TEST(QuibCatalog, NameLengthLimitAndPadding)
{
    {
        cOpenedBytes file(tableOf(quibRecord(0, 0, 0, 0, std::string(10000, 'n'))));
        EXPECT_EQ(cQuibCatalog(file.stream()).GetEntryInfo(0).fName.size(), 10000u);
    }
    {
        cOpenedBytes file(tableOf(quibRecord(0, 0, 0, 0, std::string(10001, 'n'))));
        // The text speaks of the format, but the exception type is the end-of-file one; callers
        // that catch by type depend on this.
        EXPECT_EQ(failure<xZVEOFException>([&] { cQuibCatalog catalog(file.stream()); }),
                  "Invalid format (invalid file name length)");
    }
    // Names are padded to a multiple of 4 after the 56 fixed bytes: 5 characters take 8, 4 take 4
    // and an empty name takes none.
    EXPECT_EQ(quibRecord(0, 0, 0, 0, "abcde").size(), 64u);
    EXPECT_EQ(quibRecord(0, 0, 0, 0, "abcd").size(), 60u);
    EXPECT_EQ(quibRecord(0, 0, 0, 0, "").size(), 56u);
    // The offsets 1 to 4 serve as tags that show where each record ends up. A wrong padding step
    // would also spoil the record that follows.
    cOpenedBytes file(tableOf(quibRecord(1, 0, 0, 0, "abcde") + quibRecord(2, 0, 0, 0, "abcd") +
                              quibRecord(3, 0, 0, 0, "") + quibRecord(4, 0, 0, 0, "z")));
    cQuibCatalog catalog(file.stream());
    EXPECT_EQ(namesOf(catalog), (std::vector<std::string>{"", "abcd", "abcde", "z"}));
    // After sorting, the empty name written third comes first, so the tags read 3, 2, 1, 4.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(catalog.GetEntryInfo(i).fOffset, std::vector<int64_t>({3, 2, 1, 4})[static_cast<size_t>(i)]);
}

TEST(QuibCatalog, RefusesBadNamesAndCutRecords)
{
    const std::string record = quibRecord(0, 0, 0, 0, "name.wav");
    // The whole record has 64 bytes, and the cuts fall in different parts of it. The bad names are
    // a lead byte without its follower, an encoded surrogate, a code point above U+10FFFF and an
    // overlong form of "/"; strict UTF-8 allows none of them.
    const std::pair<std::string, std::string> cases[] = {
        {record.substr(0, 30), "End of file error"},         // inside the integer fields
        {record.substr(0, 55), "End of file error"},         // inside the name length
        {record.substr(0, 60), "End of file error"},         // inside the name
        {record + record.substr(0, 8), "End of file error"}, // a second record cut short
        {quibRecord(0, 0, 0, 0, "a\xC3"), "Invalid format (invalid UTF characters in file name)"},
        {quibRecord(0, 0, 0, 0, "\xED\xA0\x80"), "Invalid format (invalid UTF characters in file name)"},
        {quibRecord(0, 0, 0, 0, "\xF4\x90\x80\x80"), "Invalid format (invalid UTF characters in file name)"},
        {quibRecord(0, 0, 0, 0, "\xC0\xAF"), "Invalid format (invalid UTF characters in file name)"},
    };
    for (const auto& [records, text] : cases) {
        cOpenedBytes file(tableOf(records));
        EXPECT_EQ(message([&] { cQuibCatalog catalog(file.stream()); }), text) << records.size();
    }
    cOpenedBytes cut(tableOf(record.substr(0, 30)));
    // A cut record throws xEOFException, a different type from the xZVEOFException of an excessive
    // name length.
    EXPECT_EQ(failure<xEOFException>([&] { cQuibCatalog catalog(cut.stream()); }), "End of file error");
}

TEST(QuibCatalog, SortsAndFindsWithoutRegardToCase)
{
    // The entries are written out of order, so the checks below see the catalog's sorting and not
    // the order in the file.
    cOpenedBytes file(quibArchive({quibFile("b.wav", "b"), quibFile("A.wav", "a"), quibFile("c.wav", "c"),
                                   quibFile("kick.wav", "k"), quibFile("\xC3\xA9t\xC3\xA9.wav", "e")}));
    cQuibCatalog catalog(file.stream());
    EXPECT_EQ(namesOf(catalog)[0], "A.wav");
    EXPECT_EQ(namesOf(catalog)[1], "b.wav");
    EXPECT_EQ(namesOf(catalog)[2], "c.wav");
    const int kick = catalog.FindEntry(L"KICK.WAV");
    ASSERT_GE(kick, 0);
    EXPECT_EQ(catalog.GetEntryInfo(kick).fName, L"kick.wav");
    EXPECT_EQ(catalog.FindEntry(L"a.WAV"), 0);
    // A match needs the whole name: neither a prefix nor a longer name is found, and -1 stands for
    // absent, also for an empty name.
    EXPECT_EQ(catalog.FindEntry(L"kick"), -1);
    EXPECT_EQ(catalog.FindEntry(L"kick.wav2"), -1);
    EXPECT_EQ(catalog.FindEntry(L"zzz"), -1);
    EXPECT_EQ(catalog.FindEntry(L""), -1);
    // The stored UTF-8 name is found by its decoded wide characters, with only the ASCII letters
    // in another case.
    EXPECT_GE(catalog.FindEntry(L"\u00E9T\u00E9.WAV"), 0);
}

TEST(QuibCatalog, OpensFilesWithTheirLayersOnFirstUse)
{
    std::string archive = quibArchive({quibFile("plain", "hello"), quibFile("checked", "world", "cC"),
                                       quibFile("scrambled", "secret", "xc"), quibFile("bad", "zzz", "Z")});
    cOpenedBytes file(archive);
    cQuibCatalog catalog(file.stream());
    for (const auto& [name, content] :
         {std::pair{L"plain", "hello"}, {L"checked", "world"}, {L"scrambled", "secret"}}) {
        // The caller owns the returned stream. It delivers the content with the layers already
        // removed.
        std::unique_ptr<iQuibInputStream> stream(catalog.OpenFile(catalog.FindEntry(name)));
        EXPECT_EQ(readAll(*stream), content);
        std::unique_ptr<cQuibPartialInputStream> raw(catalog.OpenRaw(catalog.FindEntry(name)));
        // The raw stream covers the region as stored, layer string included, so its size is the
        // one in the table and not that of the content.
        EXPECT_EQ(raw->GetSize(), catalog.GetEntryInfo(catalog.FindEntry(name)).fSize);
    }
    // Opening succeeds despite the unknown letter "Z"; the layer string is judged at the first
    // use, here GetSize.
    std::unique_ptr<iQuibInputStream> bad(catalog.OpenFile(catalog.FindEntry(L"bad")));
    EXPECT_EQ(failure<xZVFormatException>([&] { bad->GetSize(); }), "Invalid format (invalid composite stream format)");
}

// An entry that claims a region outside its archive is refused when it is opened, before anyone can allocate the
// claimed size; regions that end exactly at the archive's end still open.
TEST(QuibCatalog, OpenRawRefusesRegionsOutsideTheArchive)
{
    // Stands in until the archive's real size is known; the two entries that use it are corrected
    // below.
    const int64_t placeholder = 1000;
    struct cCase
    {
        const char* name;
        int64_t offset;
        int64_t size;
        bool opens;
    };
    // The cases with the largest values matter for the arithmetic: 1 + kMax does not fit in
    // int64_t, so a check that simply adds offset and size could wrap to a negative end and accept
    // the region.
    cCase cases[] = {
        {"fits", 4, 3, true},
        {"to the end", 0, placeholder, true},
        {"one too many", 0, placeholder, false},
        {"huge", 4, int64_t(1) << 40, false},
        {"size max", 1, kMax, false},
        {"offset max", kMax, 1, false},
        {"both max", kMax, kMax, false},
        {"negative offset", -4, 3, false},
        {"negative size", 4, -1, false},
    };
    std::vector<cQuibEntry> entries;
    for (const cCase& c : cases) {
        cQuibEntry entry = quibFile(c.name, "");
        // No data is written for these entries; offset and size are pure claims in the table.
        entry.region.clear();
        entry.offset = c.offset;
        entry.size = c.size;
        entries.push_back(entry);
    }
    // Only the first entry has real bytes: the NUL and "ab" fill the 3 bytes at offset 4 that its
    // case claims.
    entries.front().region = quibLayered("", "ab");
    // Record sizes do not depend on the values, so the first build tells the archive's size.
    const int64_t archiveSize = static_cast<int64_t>(quibArchive(entries).size());
    // The indexes rely on the order of the cases: 1 ends exactly at the archive's end, 2 goes one
    // byte past it. Entries and cases must change together.
    entries[1].size = archiveSize;
    entries[2].size = archiveSize + 1;
    cases[1].size = archiveSize;
    cases[2].size = archiveSize + 1;
    const std::string archive = quibArchive(entries);
    // Confirms that the second build kept the size, without which the two boundary cases would be
    // off.
    ASSERT_EQ(static_cast<int64_t>(archive.size()), archiveSize);
    cOpenedBytes file(archive);
    cQuibCatalog catalog(file.stream());
    for (const cCase& c : cases) {
        // The catalog sorts its entries, so a case is found by name and not by its position.
        const int index = catalog.FindEntry(std::wstring(c.name, c.name + strlen(c.name)));
        if (c.opens) {
            std::unique_ptr<cQuibPartialInputStream> raw(catalog.OpenRaw(index));
            EXPECT_EQ(raw->GetSize(), c.size) << c.name;
        } else {
            EXPECT_EQ(failure<xZVEOFException>([&] { delete catalog.OpenRaw(index); }),
                      "Seek error (position unreachable)")
                << c.name;
            // OpenFile must refuse at once too, although it leaves the layers for later. The
            // delete only matters if the call wrongly succeeds, and then frees the stream.
            EXPECT_EQ(failure<xZVEOFException>([&] { delete catalog.OpenFile(index); }),
                      "Seek error (position unreachable)")
                << c.name;
        }
    }
}

TEST(QuibCatalog, NestedArchivesCountFromTheirRegion)
{
    const std::string inner = quibArchive({quibFile("one.wav", "first"), quibFile("two.wav", "second", "c")});
    const std::string outer = quibArchive({quibFile("top.txt", "top"), quibFolder("Drums", inner)});
    cOpenedBytes file(outer);
    cQuibCatalog catalog(file.stream());
    const int drums = catalog.FindEntry(L"drums");
    const int64_t drumsOffset = catalog.GetEntryInfo(drums).fOffset;
    // The region of "top.txt" is a NUL and three letters, 4 bytes, and follows the 4 magic bytes,
    // so the folder starts at 8.
    EXPECT_EQ(drumsOffset, 4 + 4);
    std::unique_ptr<cQuibCatalog> nested(catalog.OpenCatalog(drums));
    ASSERT_EQ(nested->GetEntryCount(), 2);
    const cQuibEntryInfo two = nested->GetEntryInfo(nested->FindEntry(L"two.wav"));
    // Counted from the nested archive's start: its magic takes 4 bytes and the first region 6, a
    // NUL and "first".
    EXPECT_EQ(two.fOffset, 4 + 6);
    std::unique_ptr<iQuibInputStream> stream(nested->OpenFile(nested->FindEntry(L"two.wav")));
    EXPECT_EQ(readAll(*stream), "second");
    stream->Seek(2);
    // Past the nested archive's start, the entry's start and its layer string "c" and NUL.
    EXPECT_EQ(stream->GetAbsolutePosition(), drumsOffset + two.fOffset + 2 + 2);
    EXPECT_EQ(stream->GetPhysicalFile(), file.path());
    // A file opened as a catalog is no archive.
    EXPECT_EQ(failure<xZVFormatException>([&] { delete catalog.OpenCatalog(catalog.FindEntry(L"top.txt")); }),
              "Invalid format (not Quib file)");
}

// A folder entry whose region is its whole parent opens as the same archive again, level after level, without harm.
TEST(QuibCatalog, NestedArchivePointingBackAtItsParent)
{
    cQuibEntry self = quibFolder("self", "");
    self.offset = 0;
    // Built once just to learn the size. The size field has a fixed width, so the second build is
    // equally long and the entry then covers it exactly.
    const std::string probe = quibArchive({self});
    self.size = static_cast<int64_t>(probe.size());
    cOpenedBytes file(quibArchive({self}));
    cQuibCatalog catalog(file.stream());
    // Opening a catalog reads its own table and does not follow folder entries, otherwise this
    // archive would never finish loading; each level costs one explicit call.
    std::unique_ptr<cQuibCatalog> level1(catalog.OpenCatalog(0));
    std::unique_ptr<cQuibCatalog> level2(level1->OpenCatalog(0));
    EXPECT_EQ(level2->GetEntryCount(), 1);
    EXPECT_EQ(level2->GetEntryInfo(0).fName, L"self");
}

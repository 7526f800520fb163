// The resource operations of the framework globals: routing between folders and back ends, flat names through
// the scan index, streams, hashes and copies.

#include "dravel/resources/catalog/iZVResourceCatalog.h"
#include "tests/support/Deadline.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/FileContent.h"
#include "tests/support/GlobalsFixture.h"
#include "tests/support/QuibWriter.h"
#include "tests/support/TraceCapture.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

// Each test gets its own handle on the framework globals, puts files into domain folders or
// attaches a store to a domain, and then compares what the globals answer with the files on disk.
// The handle is taken in the constructor, after the base fixture has been built, so a derived
// SetUp can already use it. Errors are compared by their text, because callers see nothing else of
// a refusal.
class GlobalsResources : public cGlobalsFixture
{
protected:
    GlobalsResources() : fGlobals(getDravelGlobals()) {}

    // Returns a copy, so no caller holds a reference to the local buffer. A resource that cannot
    // be read throws here; openResource answers the same case with an empty pointer.
    std::string text(const char* domain, const char* path, bool flat)
    {
        std::string out;
        return fGlobals->getTextResource(domain, path, flat, out, false);
    }
    std::string streamBytes(const pResourceInputStream& stream)
    {
        // Sized before the read because Read fills raw memory. A read that delivered less would
        // leave zero bytes at the end and fail the comparison.
        std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
        // Makes the result the whole content, wherever an earlier read left the position.
        stream->Seek(0);
        stream->Read(stream->GetSize(), reinterpret_cast<uint8_t*>(bytes.data()));
        return bytes;
    }

    pDravelGlobals fGlobals;
};

enum class eStore
{
    folder,
    sqlite,
    buffered
};

// Runs the same body against a plain folder, an SQLite store and a store behind a write buffer, so
// an operation that bypasses the domain's store fails for at least one parameter.
class GlobalsRouting : public GlobalsResources, public testing::WithParamInterface<eStore>
{
protected:
    void SetUp() override
    {
        // The buffered case passes here too. A write buffer needs a back end to sit on: on a
        // domain without one, addWriteBufferToDomain throws "No backend exists for domain".
        if (GetParam() != eStore::folder)
            fGlobals->addSQLiteDomain("user", (fHome / "store.db").c_str());
        if (GetParam() == eStore::buffered)
            fGlobals->addWriteBufferToDomain("user");
    }
};

TEST_P(GlobalsRouting, EveryOperationReachesTheDomainsStore)
{
    const bool backend = GetParam() != eStore::folder;
    EXPECT_EQ(fGlobals->getDomainBackend("user") != nullptr, backend);
    fGlobals->saveTextResource("user", "Deep/Er/a.txt", false, "alpha", false);
    // The last argument appends: "alpha" (5 bytes) and "bet" (3 bytes) become the 8 bytes of
    // "alphabet" that the size and hash checks below expect.
    fGlobals->saveTextResource("user", "Deep/Er/a.txt", false, "bet", true);
    // With a back end nothing may appear in the domain's folder, otherwise the text read later
    // could come from disk and hide a routing error.
    EXPECT_EQ(std::filesystem::exists(pathOf("user", "Deep/Er/a.txt")), !backend);
    // A folder domain finds bare names through its scan; a back end by itself.
    fGlobals->startResourceScan("user", true, false);

    EXPECT_EQ(text("user", "Deep/Er/a.txt", false), "alphabet");
    EXPECT_EQ(text("user", "a.txt", true), "alphabet");
    std::vector<uint8_t> raw;
    fGlobals->getRawResource("user", "a.txt", true, raw, false);
    EXPECT_EQ(std::string(raw.begin(), raw.end()), "alphabet");
    EXPECT_TRUE(fGlobals->resourceExists("user", "Deep/Er/a.txt", false));
    EXPECT_TRUE(fGlobals->resourceExists("user", "a.txt", true));
    // A path is taken literally from the top of the domain. The file lies in Deep/Er, so the bare
    // name exists only as a flat name.
    EXPECT_FALSE(fGlobals->resourceExists("user", "a.txt", false));
    EXPECT_EQ(fGlobals->getResourceSize("user", "Deep/Er/a.txt", false), 8);
    EXPECT_EQ(fGlobals->getResourceHash("user", "Deep/Er/a.txt", false), "cafc7170ed01c2f5c972cac7cde6e932");
    EXPECT_TRUE(std::regex_match(fGlobals->getResourceModifiedTime("user", "Deep/Er/a.txt", false),
                                 std::regex(R"(\d{4}-\d\d-\d\d - \d\d-\d\d-\d\d)")));
    // The write buffer streams paths only.
    if (GetParam() == eStore::buffered)
        EXPECT_EQ(errorOf([&] { fGlobals->openResource("user", "a.txt", true); }), "Not implemented");
    else
        EXPECT_EQ(fGlobals->getResourceHash("user", "a.txt", true), "cafc7170ed01c2f5c972cac7cde6e932");
    pResourceInputStream stream = fGlobals->openResource("user", "Deep/Er/a.txt", false);
    ASSERT_TRUE(stream);
    EXPECT_EQ(streamBytes(stream), "alphabet");
    // Let go before the removal below, so that no stream of this test is still open on the
    // resource.
    stream.reset();

    // The length is given because a string built from the literal alone would end at the zero byte
    // and hold just "a". Saving and reading back must keep all three bytes.
    const std::string zeros("a\0b", 3);
    fGlobals->saveRawResource("user", "Deep/z.bin", false, zeros.data(), 3, false);
    EXPECT_EQ(text("user", "Deep/z.bin", false), zeros);

    fGlobals->removeResource("user", "Deep/Er/a.txt", false);
    EXPECT_FALSE(fGlobals->resourceExists("user", "Deep/Er/a.txt", false));
    // A missing resource is no error for openResource: it gives an empty pointer, which callers
    // have to test.
    EXPECT_FALSE(fGlobals->openResource("user", "Deep/Er/a.txt", false));
}

INSTANTIATE_TEST_SUITE_P(Stores, GlobalsRouting, testing::Values(eStore::folder, eStore::sqlite, eStore::buffered),
                         [](const testing::TestParamInfo<eStore>& info) {
                             // Names the runs by store instead of by index, so a failure reads
                             // ".../sqlite" rather than ".../1".
                             return info.param == eStore::folder   ? "folder"
                                    : info.param == eStore::sqlite ? "sqlite"
                                                                   : "buffered";
                         });

TEST_F(GlobalsResources, BackendDomainNeverConsultsTheScanIndex)
{
    put("user", "Sub/only.txt", "on disk");
    fGlobals->startResourceScan("user", true, false);
    // Shows that the index knows the name. Without this, the two negative answers below would
    // prove nothing.
    ASSERT_TRUE(fGlobals->resourceExists("user", "only.txt", true));
    // Attached after the scan on purpose: the index still holds only.txt, but the domain now
    // answers from the store, which is empty.
    fGlobals->addSQLiteDomain("user", (fHome / "store.db").c_str());
    EXPECT_FALSE(fGlobals->openResource("user", "only.txt", true));
    EXPECT_FALSE(fGlobals->resourceExists("user", "only.txt", true));
}

TEST_F(GlobalsResources, FlatNameReadsWhereTheScanFoundItAndAPathReadsTheTop)
{
    put("app", "cacert.pem", "top");
    put("app", "Certs/cacert.pem", "below");
    // Both files were put after the constructor had fetched the globals, and no scan is started by
    // hand. Dropping the handle, clearing the scan cache and fetching the globals again lets the
    // flat name be resolved with the files in place.
    fGlobals.reset();
    resetFileScanCache();
    fGlobals = getDravelGlobals();
    EXPECT_EQ(text("app", "cacert.pem", true), "below");
    // Same name, other flag: as a path it means the file at the top of the domain, although the
    // index points to the one in Certs.
    EXPECT_EQ(text("app", "cacert.pem", false), "top");
    EXPECT_EQ(fGlobals->getFullPath("app", "cacert.pem", true), pathOf("app", "Certs/cacert.pem").string());
}

TEST_F(GlobalsResources, RefusalsCarryTheirTexts)
{
    EXPECT_EQ(errorOf([&] { text("app", "Missing.txt", false); }),
              "no such file app,Missing.txt (note CASE SENSITIVE!)");
    EXPECT_EQ(errorOf([&] { fGlobals->getResourceHash("app", "Missing.txt", true); }),
              "no such file app,Missing.txt (note CASE SENSITIVE!)");
    EXPECT_EQ(errorOf([&] { fGlobals->addWriteBufferToDomain("user"); }), "No backend exists for domain: user");
    // The refused call must not leave a half-made back end behind.
    EXPECT_FALSE(fGlobals->getDomainBackend("user"));
    // One byte past the limit of 63. The same refusal is expected from a lookup, an open and a
    // scan, so the length is checked on each of these ways in.
    const std::string longDomain(64, 'd');
    const std::string refusal = "resource domain longer than 63 bytes: " + longDomain;
    EXPECT_EQ(errorOf([&] { fGlobals->resourceExists(longDomain.c_str(), "a", true); }), refusal);
    EXPECT_EQ(errorOf([&] { fGlobals->openResource(longDomain.c_str(), "a", false); }), refusal);
    EXPECT_EQ(errorOf([&] { fGlobals->startResourceScan(longDomain.c_str(), false, false); }), refusal);
    // 63 bytes is the longest name accepted. The lookup may find nothing, but it must not fail
    // over the length.
    EXPECT_EQ(errorOf([&] { fGlobals->resourceExists(std::string(63, 'd').c_str(), "a", true); }).find("63 bytes"),
              std::string::npos);
    // A path that climbs out of the domain has to throw; which text it carries is left open.
    EXPECT_NE(errorOf([&] { text("user", "../../escape.txt", false); }), "");
    // Split at its first colon, such a key would name "Sub:f.txt" of "app".
    put("app", "Sub:f.txt", "another resource");
    EXPECT_EQ(errorOf([&] { text("app:Sub", "f.txt", false); }), "resource domain holds a colon: app:Sub");
}

TEST_F(GlobalsResources, VerboseTracingNamesEveryRequest)
{
    put("user", "Sub/t.txt", "t");
    fGlobals->startResourceScan("user", true, false);
    // The store is empty, so opening none.txt in it below gives the missing-resource line.
    fGlobals->addSQLiteDomain("cache", (fHome / "store.db").c_str());
    // Switched on only after the set-up, so the counts below are those of the three requests that
    // follow.
    QIM::verboseTracing(true, false);
    cTraceCapture capture;
    std::vector<uint8_t> bytes;
    fGlobals->getRawResource("user", "t.txt", true, bytes, false);
    fGlobals->copyResource("user", "c.txt", "user", "Sub/t.txt", false, false);
    EXPECT_FALSE(fGlobals->openResource("cache", "none.txt", false));
    QIM::verboseTracing(false, false);
    // The line holds the full signature and then the arguments, with "flat" added for a flat name.
    // The expected text therefore changes with the signature of getRawResource.
    EXPECT_EQ(capture
                  .linesContaining("RESOURCETRACE: virtual std::vector<uint8_t> &cDravelGlobals::getRawResource(const "
                                   "char *, const char *, bool, std::vector<uint8_t> &, bool)(user, t.txt, flat)")
                  .size(),
              1u);
    // Arguments appear in call order, destination before source. This copy names its source by
    // path, so no "flat" follows.
    EXPECT_EQ(capture
                  .linesContaining("RESOURCETRACE: virtual void cDravelGlobals::copyResource(const char *, const char "
                                   "*, const char *, const char *, bool, bool)(user, c.txt, user, Sub/t.txt)")
                  .size(),
              1u);
    EXPECT_EQ(capture.linesContaining("IO backend resource missing").size(), 1u);
    // Without verbose tracing nothing of this is written.
    capture.clear();
    fGlobals->getRawResource("user", "t.txt", true, bytes, false);
    EXPECT_TRUE(capture.linesContaining("RESOURCETRACE").empty());
}

TEST_F(GlobalsResources, RemoveTakesAFileOrAnEmptyFolderOnly)
{
    put("user", "Full/a.txt", "a");
    std::filesystem::create_directories(pathOf("user", "Empty"));
    // A folder with content is refused as a whole, and the next check makes sure that the refusal
    // came before anything inside was deleted.
    EXPECT_NE(errorOf([&] { fGlobals->removeResource("user", "Full", false); }), "");
    EXPECT_TRUE(std::filesystem::exists(pathOf("user", "Full/a.txt")));
    fGlobals->removeResource("user", "Empty", false);
    EXPECT_FALSE(std::filesystem::exists(pathOf("user", "Empty")));
}

// RFC 1321's test suite, the same on disk and in a back end.
TEST_F(GlobalsResources, HashIsMD5OfTheContent)
{
    // The lengths matter as well: 62 bytes leave no room in a 64-byte block for the padding byte
    // and the 8-byte length (62 + 1 + 8 = 71), and 80 bytes fill more than one block.
    const std::pair<std::string, std::string> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    fGlobals->addSQLiteDomain("cache", (fHome / "store.db").c_str());
    for (size_t i = 0; i < std::size(vectors); ++i) {
        const std::string name = "v" + std::to_string(i) + ".txt";
        put("user", name, vectors[i].first);
        // The same bytes go into the folder and the store under one name, v0.txt to v6.txt, so a
        // difference between the two hashes can only come from how each is read.
        fGlobals->saveTextResource("cache", name.c_str(), false, vectors[i].first, false);
        EXPECT_EQ(fGlobals->getResourceHash("user", name.c_str(), false), vectors[i].second) << "disk " << i;
        EXPECT_EQ(fGlobals->getResourceHash("cache", name.c_str(), false), vectors[i].second) << "back end " << i;
    }
}

TEST_F(GlobalsResources, CopyKeepsOrReplacesTheDestination)
{
    put("user", "src.txt", "new");
    put("user", "dst.txt", "old");
    // Destination comes first, then source. The fifth argument keeps a destination that already
    // exists: the call succeeds and changes nothing.
    fGlobals->copyResource("user", "dst.txt", "user", "src.txt", true, false);
    EXPECT_EQ(fileContent(pathOf("user", "dst.txt")), "old");
    fGlobals->copyResource("user", "dst.txt", "user", "src.txt", false, false);
    EXPECT_EQ(fileContent(pathOf("user", "dst.txt")), "new");

    // The same pair of copies with a store as destination and a folder as source, so the bytes
    // have to cross from one kind of storage to the other.
    fGlobals->addSQLiteDomain("cache", (fHome / "store.db").c_str());
    fGlobals->saveTextResource("cache", "In/dst.txt", false, "old", false);
    fGlobals->copyResource("cache", "In/dst.txt", "user", "src.txt", true, false);
    EXPECT_EQ(text("cache", "In/dst.txt", false), "old");
    fGlobals->copyResource("cache", "In/dst.txt", "user", "src.txt", false, false);
    EXPECT_EQ(text("cache", "In/dst.txt", false), "new");
}

TEST_F(GlobalsResources, CopyOfASourceThatDoesNotOpenChangesNothing)
{
    put("user", "dst.txt", "old");
    // The message names the source and its domain, not the destination. The source has to be
    // opened before the destination is touched, or the old content would be lost here.
    EXPECT_EQ(errorOf([&] { fGlobals->copyResource("user", "dst.txt", "user", "gone.txt", false, false); }),
              "could not load file to copy:gone.txt, domain:user");
    EXPECT_EQ(fileContent(pathOf("user", "dst.txt")), "old");
}

// The destination is replaced in one step: a write that fails part-way leaves the old content.
TEST_F(GlobalsResources, FailedCopyWriteLeavesTheDestination)
{
    // Four times the 16 KiB the limit below allows, so the write has to break off with part of the
    // data already out.
    put("user", "big.bin", std::string(64 * 1024, 'b'));
    put("user", "dst.txt", "old");
    const int result = runWithFileSizeLimit(16 * 1024, [&] {
        try {
            fGlobals->copyResource("user", "dst.txt", "user", "big.bin", false, false);
        } catch (const std::exception&) {
            // Zero stands for a copy that threw, one for a copy that claimed success in spite of
            // the limit.
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fileContent(pathOf("user", "dst.txt")), "old");
}

// A file save counts in an int: a copy into a folder of more bytes than that (or than a uint32_t) is refused
// whole instead of being cut short, and the destination stays. Sparse sources state sizes they do not hold: the
// refusal comes from the stated size, before any read.
TEST_F(GlobalsResources, CopiesTooLargeForAFileSaveAreRefused)
{
    constexpr uint64_t kFourGibibytes = uint64_t{1} << 32;
    // The destination is a folder domain because the limit tested here belongs to file saves.
    put("cache", "dst.bin", "old");
    // One past an int; past 32 bits, so that a uint32_t on the way cuts it to 5 bytes and an int to 5 as well.
    for (const uint64_t size : {uint64_t{1} << 31, kFourGibibytes + 5}) {
        SCOPED_TRACE(size);
        put("user", "big.bin", "");
        // Extends the empty file to the stated size without writing data. For the second size that
        // is 4294967301 bytes.
        std::filesystem::resize_file(pathOf("user", "big.bin"), size);
        // The number must appear uncut: 2147483648 for the first size, where an int would have
        // turned negative. The resource named is the destination, whose save refuses.
        EXPECT_EQ(errorOf([&] { fGlobals->copyResource("cache", "dst.bin", "user", "big.bin", false, false); }),
                  "saveFile() exception: " + std::to_string(size) +
                      " bytes are more than one save takes | resource: cache:dst.bin");
        EXPECT_EQ(fileContent(pathOf("cache", "dst.bin")), "old");
    }
}

TEST_F(GlobalsResources, ModifiedTimeHasOneFormatInFoldersAndBackEnds)
{
    put("user", "t.txt", "t");
    fGlobals->addSQLiteDomain("cache", (fHome / "store.db").c_str());
    fGlobals->saveTextResource("cache", "t.txt", false, "t", false);
    const std::string onDisk = fGlobals->getResourceModifiedTime("user", "t.txt", false);
    const std::string inStore = fGlobals->getResourceModifiedTime("cache", "t.txt", false);
    const std::regex format(R"(\d{4}-\d\d-\d\d - \d\d-\d\d-\d\d)");
    EXPECT_TRUE(std::regex_match(onDisk, format)) << onDisk;
    EXPECT_TRUE(std::regex_match(inStore, format)) << inStore;
    // Compares just the date, the first ten characters, since the two saves happen one after the
    // other and their seconds may differ.
    EXPECT_EQ(onDisk.substr(0, 10), inStore.substr(0, 10));
}

TEST_F(GlobalsResources, ReadRandomKeepsThePosition)
{
    put("user", "digits.txt", "0123456789");
    fGlobals->addSQLiteDomain("cache", (fHome / "store.db").c_str());
    fGlobals->saveTextResource("cache", "digits.txt", false, "0123456789", false);
    for (const char* domain : {"user", "cache"}) {
        SCOPED_TRACE(domain);
        pResourceInputStream stream = fGlobals->openResource(domain, "digits.txt", false);
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->GetSize(), 10);
        // Large enough for the longest read below, which is three bytes.
        char bytes[4] = {};
        stream->Read(2, reinterpret_cast<uint8_t*>(bytes));
        EXPECT_EQ(std::string(bytes, 2), "01");
        // Offset 6, count 3 gives "678". The position stays at 2, where the first read left it, so
        // the next read gives "23"; had it moved along to 9, that read would start at "9".
        stream->ReadRandom(6, 3, reinterpret_cast<uint8_t*>(bytes));
        EXPECT_EQ(std::string(bytes, 3), "678");
        stream->Read(2, reinterpret_cast<uint8_t*>(bytes));
        EXPECT_EQ(std::string(bytes, 2), "23");
    }
}

TEST_F(GlobalsResources, FlatFileListInFilterOrder)
{
    put("user", "Drums/Kicks/k1.wav", "");
    put("user", "Drums/s1.aif", "");
    put("user", "a.wav", "");
    put("user", "notes.txt", "");
    // The list starts with an entry to show that results are appended and the caller's content
    // stays.
    std::vector<std::string> flat{"kept"};
    fGlobals->getFlatFileList("user", "wav;aif", true, true, false, flat);
    // Order follows the filter text: the wav files first, then aif. The file notes.txt matches
    // neither and is left out.
    EXPECT_EQ(flat, (std::vector<std::string>{"kept", "a.wav", "k1.wav", "s1.aif"}));
    std::vector<std::string> paths;
    fGlobals->getFlatFileList("user", "wav;aif", false, false, false, paths);
    // Not a plain byte sort of the paths, in which "Drums" would come before "a.wav": the
    // top-level file leads its filter group.
    EXPECT_EQ(paths, (std::vector<std::string>{"a.wav", "Drums/Kicks/k1.wav", "Drums/s1.aif"}));
}

} // namespace

namespace {

using namespace DravelTest;

// The name Snare.txt exists three times, once inside an archive and twice as a plain file, so each
// lookup shows which of them the index chose.
class GlobalsArchives : public GlobalsResources
{
protected:
    void SetUp() override
    {
        // Deep is an archive nested in the archive, which puts a.db two levels below the file on
        // disk.
        put("app", "Content/Kits.quib",
            quibArchive({quibFile("Snare.txt", "from archive"), quibFile("abc.txt", "abc", "x"),
                         quibFolder("Deep", quibArchive({quibFile("a.db", "a")}))}));
        put("app", "Other/Snare.txt", "plain");
        // Content sorts before Other and Zzz. If a later find replaced an earlier one, the flat
        // name would end up at this file.
        put("app", "Zzz/Snare.txt", "plain, sorted last");
        fGlobals->startResourceScan("app", true, false);
    }
};

TEST_F(GlobalsArchives, ArchiveEntryWinsOverAPlainFile)
{
    EXPECT_EQ(text("app", "Snare.txt", true), "from archive");
    EXPECT_TRUE(fGlobals->resourceExists("app", "Snare.txt", true));
    // Found by its bare name although it lies in the nested archive, so the scan walks down
    // through folder entries.
    EXPECT_EQ(text("app", "a.db", true), "a");
    // The archive is walked into, never registered under its own name.
    EXPECT_FALSE(fGlobals->resourceExists("app", "Kits.quib", true));
    // An explicit path goes past the index and still reaches the plain file that lost the flat
    // name.
    EXPECT_EQ(text("app", "Other/Snare.txt", false), "plain");
}

TEST_F(GlobalsArchives, HashAndRandomReadsOfAnEntry)
{
    // The MD5 of the bytes "abc", the same value a plain file with this content gives: the hash
    // covers the entry alone and nothing of the archive around it.
    EXPECT_EQ(fGlobals->getResourceHash("app", "abc.txt", true), "900150983cd24fb0d6963f7d28e17f72");
    pResourceInputStream stream = fGlobals->openResource("app", "Snare.txt", true);
    ASSERT_TRUE(stream);
    char bytes[8] = {};
    stream->Read(4, reinterpret_cast<uint8_t*>(bytes));
    // Offsets count from the start of the entry. In "from archive" the first read takes "from" and
    // stops at 4, offset 5 gives "archive", and the read after it goes on at 4 with " ar".
    stream->ReadRandom(5, 7, reinterpret_cast<uint8_t*>(bytes));
    EXPECT_EQ(std::string(bytes, 7), "archive");
    stream->Read(3, reinterpret_cast<uint8_t*>(bytes));
    EXPECT_EQ(std::string(bytes, 3), " ar");
}

TEST_F(GlobalsArchives, CopyOutOfAnArchive)
{
    // The last argument marks the source as a flat name. It is needed here because Snare.txt is
    // not at the top of "app" and is found through the index.
    fGlobals->copyResource("user", "Copied.txt", "app", "Snare.txt", false, true);
    EXPECT_EQ(fileContent(pathOf("user", "Copied.txt")), "from archive");
}

// Three folder entries whose region is the whole archive: walked into, each would open the archive again, three
// times per level, twenty levels down.
TEST_F(GlobalsResources, ArchiveWhoseFoldersPointBackAtItselfIsWalkedOnce)
{
    std::vector<cQuibEntry> entries{quibFile("f.txt", "f")};
    for (const char* name : {"a", "b", "c"}) {
        entries.push_back(quibFolder(name, ""));
        // Offset 0 makes the folder's region begin where the archive itself begins.
        entries.back().offset = 0;
    }
    // The length is known only once the archive is built, so it is built once to measure it and
    // again below with the folder entries given that size. Both builds must be equally long for
    // the regions to span the whole archive.
    const int64_t size = static_cast<int64_t>(quibArchive(entries).size());
    for (cQuibEntry& entry : entries)
        if (entry.offset)
            entry.size = size;
    put("user", "Loop.quib", quibArchive(entries));
    cTraceCapture trace;
    QIM::infoTracing(true);
    // Unchecked, three folders per level over twenty levels make 3^20, about 3.5 billion,
    // openings. The deadline turns that into a failure instead of a hang.
    withinDeadline(std::chrono::seconds(1), [&] { fGlobals->startResourceScan("user", true, false); });
    QIM::infoTracing(false);
    std::vector<std::string> paths;
    fGlobals->getFlatFileList("user", "", false, false, false, paths);
    // An empty filter lists everything. The archive and its one file appear once each, and the
    // looping folders add nothing.
    EXPECT_EQ(paths, (std::vector<std::string>{"Loop.quib", "Loop.quib/f.txt"}));
    for (const char* name : {"a", "b", "c"})
        EXPECT_EQ(trace.linesContaining(std::string("Not walking catalog ") + name + " again (link loop)").size(), 1u);
}

} // namespace

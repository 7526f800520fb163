// The contract every storage back end keeps, run over the reference, the SQLite store and the buffer over it.

#include "dravel/resources/backends/cIOBackendDomains.h"
#include "dravel/resources/backends/iIOBackend.h"
#include "tests/dravel/resources/backends/BackendFixture.h"

#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

// Runs one set of expectations over three storage set-ups, so the back ends cannot drift apart in
// what callers see. A typed test gets a fresh temporary directory and a back end made from it,
// writes or appends by path through the iIOBackend interface, then reads back by path, by name or
// through a stream. The two plain tests at the end need no set-up and cover exception texts and
// the registry that hands out back ends by domain.
template <typename Setup> class BackendContract : public ::testing::Test
{
protected:
    cTempDir fDir;
    // Declared after the directory because members are built in order and destroyed in reverse:
    // the directory exists before the store is made in it and outlives the fixture's hold on the
    // store.
    std::shared_ptr<iIOBackend> fBackend = Setup::make(fDir);
};

using tSetups = ::testing::Types<cReferenceSetup, cSQLiteSetup, cBufferedSQLiteSetup>;
TYPED_TEST_SUITE(BackendContract, tSetups);

TYPED_TEST(BackendContract, ReadsAppendToTheVectorAndNeverClearIt)
{
    iIOBackend& b = *this->fBackend;
    b.writeTextPath("dir/a.txt", "content");
    b.appendTextPath("dir/a.txt", "+more");
    // Starting with bytes in the vector exposes a back end that clears or overwrites it: 3 old
    // bytes, then 7 written and 5 appended, which is also why the sizes below are 12.
    std::vector<uint8_t> out = bytesOf("old");
    b.readPath("dir/a.txt", out);
    EXPECT_EQ(out, bytesOf("oldcontent+more"));
    b.readFile("a.txt", out);
    EXPECT_EQ(out, bytesOf("oldcontent+morecontent+more"));
    EXPECT_EQ(b.getPathSize("dir/a.txt"), 12u);
    EXPECT_EQ(b.getFileSize("a.txt"), 12u);
    EXPECT_EQ(b.readTextFile("a.txt"), "content+more");
}

TYPED_TEST(BackendContract, TextHelpersKeepZeroBytesAndEmptyFiles)
{
    iIOBackend& b = *this->fBackend;
    // The explicit length is needed, since building a string from the bare literal would stop at
    // the first zero and keep only one byte.
    const std::string withZeros("a\0b\0\0c", 6);
    b.writeTextPath("z.bin", withZeros);
    EXPECT_EQ(b.readTextPath("z.bin"), withZeros);
    b.appendTextPath("z.bin", std::string("\0", 1));
    EXPECT_EQ(b.readTextPath("z.bin").size(), 7u);

    b.writeTextPath("empty.txt", "");
    EXPECT_TRUE(b.pathExists("empty.txt"));
    EXPECT_TRUE(b.fileExists("empty.txt"));
    EXPECT_EQ(b.getPathSize("empty.txt"), 0u);
    EXPECT_EQ(b.readTextPath("empty.txt"), "");
    std::vector<uint8_t> out;
    EXPECT_EQ(b.streamFromPath("empty.txt")->read(10, out), 0u);
    EXPECT_TRUE(out.empty());
}

TYPED_TEST(BackendContract, MissingNamesAndPathsAreFileNotFound)
{
    iIOBackend& b = *this->fBackend;
    b.writeTextPath("x/present.txt", "p");
    std::vector<uint8_t> out;
    // A call that returns is recorded as a failure without leaving the test, so the remaining
    // calls still run. Another exception type is not caught here and fails the test.
    const auto expectNotFound = [](const auto& call, const std::string& message) {
        try {
            call();
            ADD_FAILURE() << "no exception for " << message;
        } catch (const xFileNotFound& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    };
    expectNotFound([&] { b.readFile("absent.txt", out); }, "File absent.txt not found");
    expectNotFound([&] { b.getFileSize("absent.txt"); }, "File absent.txt not found");
    expectNotFound([&] { b.readPath("a/b.txt", out); }, "File a/b.txt not found");
    expectNotFound([&] { b.getPathSize("a/b.txt"); }, "File a/b.txt not found");
    expectNotFound([&] { b.getCreatedTime("a/b.txt"); }, "File a/b.txt not found");
    expectNotFound([&] { b.getModifiedTime("a/b.txt"); }, "File a/b.txt not found");
    // The buffer moves what either side holds and lets a move of nothing pass.
    if constexpr (!std::is_same_v<TypeParam, cBufferedSQLiteSetup>)
        expectNotFound([&] { b.movePath("a/b.txt", "c.txt"); }, "File a/b.txt not found");
    // A path is not a name, and a name is not a path.
    EXPECT_FALSE(b.fileExists("x/present.txt"));
    EXPECT_FALSE(b.pathExists("present.txt"));
    EXPECT_TRUE(out.empty());
    EXPECT_NO_THROW(b.removePath("a/b.txt"));
}

TYPED_TEST(BackendContract, MoveRenamesReplacesTargetAndIgnoresEqualPaths)
{
    iIOBackend& b = *this->fBackend;
    b.writeTextPath("from/a.txt", "A");
    b.writeTextPath("to/b.txt", "B");
    b.movePath("from/a.txt", "from/a.txt");
    EXPECT_EQ(b.readTextPath("from/a.txt"), "A");
    // Equal paths are accepted before existence matters: the same absent source with a different
    // target is an error in the unbuffered set-ups.
    EXPECT_NO_THROW(b.movePath("nothing", "nothing"));

    b.movePath("from/a.txt", "to/b.txt");
    EXPECT_FALSE(b.pathExists("from/a.txt"));
    EXPECT_FALSE(b.fileExists("a.txt"));
    EXPECT_EQ(b.readTextPath("to/b.txt"), "A");
    EXPECT_EQ(b.readTextFile("b.txt"), "A");
    EXPECT_EQ(b.getPathSize("to/b.txt"), 1u);
}

TYPED_TEST(BackendContract, StreamReadsInPiecesAndPastTheEndLeavesTheVector)
{
    iIOBackend& b = *this->fBackend;
    const std::vector<uint8_t> content = patternBytes(5000);
    b.writePath("s.raw", content.data(), content.size());
    std::unique_ptr<iIOStream> stream = b.streamFromPath("s.raw");
    std::vector<uint8_t> out;
    // Five full reads take the 5000 bytes, and the sixth returns 0 and ends the loop. A short
    // count, not an exception, marks the end.
    while (stream->read(1000, out) == 1000) {
    }
    EXPECT_EQ(out, content);
    EXPECT_EQ(stream->getPosition(), 5000u);

    std::vector<uint8_t> kept = bytesOf("kept");
    EXPECT_EQ(stream->read(0, kept), 0u);
    // Seeking past the end is allowed and the position is not clamped to 5000; the read there
    // yields nothing and does not move it.
    stream->seek(7000);
    EXPECT_EQ(stream->read(10, kept), 0u);
    EXPECT_EQ(kept, bytesOf("kept"));
    EXPECT_EQ(stream->getPosition(), 7000u);

    stream->seek(4995);
    // Only 5 of the 100 bytes exist from 4995 on; they land behind the four bytes of kept, so the
    // comparison takes the last five.
    EXPECT_EQ(stream->read(100, kept), 5u);
    EXPECT_TRUE(std::equal(content.end() - 5, content.end(), kept.end() - 5));
}

TYPED_TEST(BackendContract, ScanReportsEachPathOnce)
{
    iIOBackend& b = *this->fBackend;
    b.writeTextPath("a/x.txt", "1");
    b.writeTextPath("b/x.txt", "2");
    b.writeTextPath("c", "3");
    b.appendTextPath("c", "more");
    b.appendTextPath("new", "n");
    // A multiset keeps duplicates that a set would hide. With the buffer, c is both stored and
    // pending, yet must be reported once.
    std::multiset<std::string> seen;
    b.scan([&](const char* path) { seen.insert(path); });
    EXPECT_EQ(seen, (std::multiset<std::string>{"a/x.txt", "b/x.txt", "c", "new"}));
}

TYPED_TEST(BackendContract, ListsMatchTheExtension)
{
    iIOBackend& b = *this->fBackend;
    for (const char* path : {"s/a.wav", "t/a.wav", "a.wave", "b.wav.txt"})
        b.writeTextPath(path, "x");
    std::vector<std::string> names;
    // The extension has to match as a whole and stand last, which rules out a.wave and b.wav.txt.
    // Two paths with the same name give that name twice.
    b.listFiles(names, "wav");
    EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()), (std::multiset<std::string>{"a.wav", "a.wav"}));
    std::vector<std::string> paths{"kept"};
    b.listPaths(paths, "wav");
    EXPECT_EQ(std::multiset<std::string>(paths.begin(), paths.end()),
              (std::multiset<std::string>{"kept", "s/a.wav", "t/a.wav"}));
}

TYPED_TEST(BackendContract, TimesOfWriteAndAppend)
{
    iIOBackend& b = *this->fBackend;
    // The second of slack tolerates a back end that stores times more coarsely than the clock.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
    b.writeTextPath("t.txt", "x");
    const auto created = b.getCreatedTime("t.txt");
    EXPECT_GE(created, before);
    EXPECT_LE(created, std::chrono::system_clock::now());
    b.appendTextPath("t.txt", "y");
    EXPECT_EQ(b.getCreatedTime("t.txt"), created);
    EXPECT_GE(b.getModifiedTime("t.txt"), created);
}

TEST(IOBackend, ExceptionTextsAndTheDefaultFileStream)
{
    EXPECT_STREQ(xFileNotFound("a/b.txt").what(), "File a/b.txt not found");
    EXPECT_STREQ(xWriteError("a/b.txt").what(), "Write error on a/b.txt");
    // The percent signs would be altered or misread if the path were used as a format string.
    EXPECT_STREQ(xReadError("%s 100%").what(), "Read error on %s 100%");
    EXPECT_STREQ(xIOBackendError("plain").what(), "plain");

    auto buffered = createBufferedBackend(std::make_shared<cMemoryBackend>(), 16);
    try {
        buffered->streamFromFile("a");
        FAIL();
    } catch (const xIOBackendError&) {
        FAIL() << "the default is not a back-end error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not implemented");
    }
}

TEST(IOBackendDomains, RegistrationReplacesAndHoldersKeepTheirBackend)
{
    cIOBackendDomains domains;
    EXPECT_EQ(domains.getBackend("samples"), nullptr);
    auto first = std::make_shared<cMemoryBackend>();
    domains.createBackend("samples", first);
    EXPECT_EQ(domains.getBackend("samples"), first);
    EXPECT_EQ(domains.getBackend("Samples"), nullptr);

    std::shared_ptr<iIOBackend> held = domains.getBackend("samples");
    first.reset();
    domains.createBackend("samples", createBufferedBackend(held, 1024));
    EXPECT_NE(domains.getBackend("samples"), held);
    // The replaced back end stays alive through held and the new buffer, which share it, so a
    // write to held shows up in a read through the registry.
    held->writeTextPath("still.txt", "works");
    EXPECT_EQ(domains.getBackend("samples")->readTextPath("still.txt"), "works");

    domains.createBackend("samples", nullptr);
    EXPECT_EQ(domains.getBackend("samples"), nullptr);
}

} // namespace

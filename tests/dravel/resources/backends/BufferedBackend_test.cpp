// The write-behind buffer over the counting in-memory reference.

#include "dravel/resources/backends/iIOBackend.h"
#include "platform/common/LogUtils.h"
#include "tests/dravel/resources/backends/BackendFixture.h"
#include "tests/support/TraceCapture.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

// Checks the write-behind buffer by looking at both sides of it: the tests write through
// fBuffered, or straight into fInner, and compare what the buffer answers with what the wrapped
// back end really holds. Small appends to an existing path wait in memory, reads join them to the
// stored bytes, and flush, or an append that reaches the limit, passes them on. The counts taken
// from fInner show when a call got through. Creation and destruction are tested apart, because
// they need their own wrapped back ends.
class BufferedBackend : public ::testing::Test
{
protected:
    std::shared_ptr<cMemoryBackend> fInner = std::make_shared<cMemoryBackend>();
    // Shares fInner, which therefore has to be declared first. Appends to an existing path are
    // held while the pending bytes stay below this limit.
    std::unique_ptr<iIOBackend> fBuffered = createBufferedBackend(fInner, 1048576);

    void appendBytes(const char* path, const std::vector<uint8_t>& bytes)
    {
        fBuffered->appendPath(path, bytes.data(), bytes.size());
    }
    std::vector<uint8_t> innerContent(const char* path)
    {
        std::vector<uint8_t> out;
        fInner->readPath(path, out);
        return out;
    }
};

TEST_F(BufferedBackend, SmallAppendsAreHeldAndAnsweredAsStored)
{
    fInner->writeTextPath("held.bin", "stored");
    const std::vector<uint8_t> first = patternBytes(1000, 1), second = patternBytes(1000, 2);
    const size_t changes = fInner->changes();
    appendBytes("held.bin", first);
    // The pause puts the second append clearly later than the first, so the time check below can
    // tell that the latest append, not the first, sets the modified time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto beforeSecond = std::chrono::system_clock::now();
    appendBytes("held.bin", second);
    EXPECT_EQ(fInner->changes(), changes);
    EXPECT_EQ(innerContent("held.bin"), bytesOf("stored"));

    EXPECT_EQ(fBuffered->getPathSize("held.bin"), 2006u);
    EXPECT_EQ(fBuffered->getFileSize("held.bin"), 2006u);
    std::vector<uint8_t> expected = bytesOf("stored");
    expected.insert(expected.end(), first.begin(), first.end());
    expected.insert(expected.end(), second.begin(), second.end());
    std::vector<uint8_t> out;
    fBuffered->readPath("held.bin", out);
    EXPECT_EQ(out, expected);
    EXPECT_GE(fBuffered->getModifiedTime("held.bin"), beforeSecond);
    EXPECT_GT(fBuffered->getModifiedTime("held.bin"), fInner->getModifiedTime("held.bin"));

    fBuffered->flush();
    EXPECT_EQ(innerContent("held.bin"), expected);
    // Still 6 + 1000 + 1000: bytes that were flushed must stop counting as pending, or the size
    // would come out as 4006.
    EXPECT_EQ(fBuffered->getPathSize("held.bin"), 2006u);
}

TEST_F(BufferedBackend, AnAppendReachingTheLimitWritesThroughHeldBytesFirst)
{
    // With 1000 bytes already held, the first case ends at 1048575, one below the limit, and stays
    // in memory. The second lands exactly on 1048576 and is written through; the third exceeds the
    // limit by itself.
    const struct
    {
        size_t second;
        bool held;
    } cases[] = {{1048576 - 1000 - 1, true}, {1048576 - 1000, false}, {2000000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        fInner->writeTextPath("f", "");
        // The write through the buffer drops what the previous case left pending; emptying fInner
        // alone would leave those bytes to be counted in this case.
        fBuffered->writeTextPath("f", "");
        const std::vector<uint8_t> first = patternBytes(1000, 3), second = patternBytes(c.second, 4);
        appendBytes("f", first);
        appendBytes("f", second);
        std::vector<uint8_t> expected = first;
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(innerContent("f").size(), c.held ? 0u : expected.size());
        std::vector<uint8_t> out;
        fBuffered->readPath("f", out);
        EXPECT_EQ(out, expected);
        if (!c.held) {
            EXPECT_EQ(fBuffered->getModifiedTime("f"), fInner->getModifiedTime("f"));
        }
    }
}

TEST_F(BufferedBackend, AppendToAnAbsentPathWritesItAndHoldsTheNext)
{
    // An absent path is created below at once, so its existence does not depend on a later flush;
    // from then on small appends can wait.
    fBuffered->appendTextPath("new/a.txt", "first");
    EXPECT_EQ(innerContent("new/a.txt"), bytesOf("first"));
    const size_t changes = fInner->changes();
    fBuffered->appendTextPath("new/a.txt", "second");
    EXPECT_EQ(fInner->changes(), changes);
    EXPECT_EQ(fBuffered->readTextFile("a.txt"), "firstsecond");
}

TEST_F(BufferedBackend, AWriteDropsPendingBytes)
{
    fBuffered->writeTextPath("w.txt", "one");
    fBuffered->appendTextPath("w.txt", "held");
    fBuffered->writeTextPath("w.txt", "two");
    EXPECT_EQ(fBuffered->readTextPath("w.txt"), "two");
    // If the write had left the old append pending, this flush would turn two into twoheld.
    fBuffered->flush();
    EXPECT_EQ(fInner->readTextPath("w.txt"), "two");
}

TEST_F(BufferedBackend, AMoveCarriesPendingBytesToTheNewPathAndName)
{
    fBuffered->writeTextPath("old/a.txt", "stored");
    fBuffered->appendTextPath("old/a.txt", "+held");
    // The stored file and the pending bytes have to move together, under the path and under the
    // name; otherwise the later flush would append to old/a.txt.
    fBuffered->movePath("old/a.txt", "new/b.txt");
    EXPECT_FALSE(fBuffered->pathExists("old/a.txt"));
    EXPECT_FALSE(fBuffered->fileExists("a.txt"));
    EXPECT_EQ(fBuffered->readTextPath("new/b.txt"), "stored+held");
    EXPECT_EQ(fBuffered->readTextFile("b.txt"), "stored+held");
    EXPECT_EQ(fBuffered->getFileSize("b.txt"), 11u);
    EXPECT_EQ(fBuffered->getCreatedTime("new/b.txt"), fInner->getCreatedTime("new/b.txt"));
    fBuffered->flush();
    EXPECT_EQ(fInner->readTextPath("new/b.txt"), "stored+held");

    const size_t calls = fInner->calls();
    EXPECT_NO_THROW(fBuffered->movePath("neither", "nor"));
    EXPECT_NO_THROW(fBuffered->movePath("new/b.txt", "new/b.txt"));
    EXPECT_EQ(fInner->calls(), calls + 1); // the one existence check of "neither"
}

TEST_F(BufferedBackend, RemovingASameNamedPathForgetsTheName)
{
    fBuffered->writeTextPath("x/a.txt", "X");
    fBuffered->writeTextPath("y/a.txt", "Y");
    fBuffered->appendTextPath("y/a.txt", "+y");
    fBuffered->removePath("x/a.txt");
    EXPECT_FALSE(fBuffered->pathExists("x/a.txt"));
    EXPECT_TRUE(fBuffered->fileExists("a.txt"));
    // Only what the wrapped back end holds for the name: the held bytes of y/a.txt are not reachable by name.
    EXPECT_EQ(fBuffered->readTextFile("a.txt"), "Y");
    EXPECT_EQ(fBuffered->readTextPath("y/a.txt"), "Y+y");
}

// Two same-named files: the name stands for one of them, with its own pending bytes only.
TEST_F(BufferedBackend, ANameReadsOnePathWithItsOwnPendingBytes)
{
    // Written past the buffer, so its index never learns of this file. Joining this file's stored
    // bytes with the other's pending ones would give AAAbb.
    fInner->writeTextPath("a/same.txt", "AAA");
    fBuffered->writeTextPath("b/same.txt", "BB");
    fBuffered->appendTextPath("b/same.txt", "bb");
    // The reference picks a/same.txt for the name; the buffer's index says b/same.txt.
    EXPECT_EQ(fBuffered->readTextFile("same.txt"), "BBbb");
    EXPECT_EQ(fBuffered->getFileSize("same.txt"), 4u);
}

TEST_F(BufferedBackend, StreamCrossesIntoPendingBytesAndSeeksThere)
{
    const std::vector<uint8_t> stored = patternBytes(3000, 5), held = patternBytes(500, 6);
    fBuffered->writePath("s.raw", stored.data(), stored.size());
    appendBytes("s.raw", held);
    std::vector<uint8_t> all = stored;
    all.insert(all.end(), held.begin(), held.end());

    auto stream = fBuffered->streamFromPath("s.raw");
    std::vector<uint8_t> out;
    EXPECT_EQ(stream->read(2900, out), 2900u);
    EXPECT_EQ(stream->read(400, out), 400u); // 100 stored, 300 held
    EXPECT_EQ(stream->read(1000, out), 200u);
    EXPECT_EQ(out, all);

    // Offset 3100 is byte 100 of the held part, as 3000 bytes are stored. The later read from 2990
    // takes 10 bytes from either side.
    stream->seek(3100);
    std::vector<uint8_t> tail;
    EXPECT_EQ(stream->read(50, tail), 50u);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), held.begin() + 100));
    stream->seek(2990);
    tail.clear();
    EXPECT_EQ(stream->read(20, tail), 20u);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), all.begin() + 2990));
    stream->seek(3500);
    EXPECT_EQ(stream->read(1, tail), 0u);
}

// With verbose tracing, a stream read names the size query and the read of pending bytes by their signatures.
TEST_F(BufferedBackend, StreamReadTracesTheStepsItTakes)
{
    fBuffered->writeTextPath("t.txt", "stored");
    fBuffered->appendTextPath("t.txt", "held");
    auto stream = fBuffered->streamFromPath("t.txt");
    cTraceCapture capture;
    // Tracing is on for the one read only and goes off before the checks, so neither opening the
    // stream nor later tests add lines.
    QIM::verboseTracing(true, false);
    std::vector<uint8_t> out;
    const size_t got = stream->read(100, out);
    QIM::verboseTracing(false, false);
    EXPECT_EQ(got, 10u);
    for (const char* signature :
         {"size_t cBufferedBackend::getFlushedPathSize(const std::string &) const",
          "size_t cBufferedBackend::readBufferedDataAt(const std::string &, size_t, size_t, std::vector<uint8_t> &)"})
        EXPECT_FALSE(capture.linesContaining(signature).empty()) << signature;
    // Cut at the parenthesis, this matches any parameter list: the read must leave no line of its
    // own for readAt.
    EXPECT_TRUE(capture.linesContaining("cBufferedBackend::readAt(").empty());
}

TEST_F(BufferedBackend, FlushWithNothingPendingCallsNothing)
{
    fBuffered->writeTextPath("a", "x");
    const size_t calls = fInner->calls();
    // The write went straight through, so nothing is pending and flush must not touch the wrapped
    // back end, not even with a flush of its own.
    fBuffered->flush();
    EXPECT_EQ(fInner->calls(), calls);
    EXPECT_EQ(fInner->flushCalls(), 0u);
}

TEST_F(BufferedBackend, ScanReportsPendingOnlyPathsOnce)
{
    fBuffered->writeTextPath("p", "1");
    fBuffered->appendTextPath("p", "2");
    fInner->writeTextPath("q", "3");
    fInner->removePath("p"); // the entry outlives the wrapped file
    std::multiset<std::string> seen;
    fBuffered->scan([&](const char* path) { seen.insert(path); });
    EXPECT_EQ(seen, (std::multiset<std::string>{"p", "q"}));
}

TEST_F(BufferedBackend, AFailedWriteThroughKeepsTheBytesPending)
{
    fBuffered->writeTextPath("f", "s");
    fBuffered->appendTextPath("f", "held");
    fInner->fFailAppends = true;
    EXPECT_THROW(fBuffered->flush(), xWriteError);
    // A pending entry may go only after its append succeeded. The retry then writes the bytes
    // once, giving sheld.
    EXPECT_EQ(fBuffered->readTextPath("f"), "sheld");
    fInner->fFailAppends = false;
    fBuffered->flush();
    EXPECT_EQ(fInner->readTextPath("f"), "sheld");
}

TEST(BufferedBackendCreation, RefusesBackendsWithoutReadOrWrite)
{
    // Read is checked before write, so a back end with neither gets the read message.
    const struct
    {
        unsigned capabilities;
        const char* message;
    } cases[] = {
        {0, "Provided backend needs to have read capabilities"},
        {iIOBackend::kCanWrite, "Provided backend needs to have read capabilities"},
        {iIOBackend::kCanRead, "Provided backend needs to have write capabilities"},
    };
    for (const auto& c : cases) {
        try {
            createBufferedBackend(std::make_shared<cMemoryBackend>(c.capabilities), 10);
            ADD_FAILURE() << c.capabilities;
        } catch (const xIOBackendError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(BufferedBackendDestruction, AFailedFinalFlushIsLoggedWithPathAndCount)
{
    auto inner = std::make_shared<cMemoryBackend>();
    // Set up outside the block so that it outlives the buffer, whose destructor does the failing
    // flush at the closing brace.
    cTraceCapture capture;
    {
        auto buffered = createBufferedBackend(inner, 1024);
        buffered->writeTextPath("lost/file.txt", "");
        buffered->appendTextPath("lost/file.txt", "twelve bytes");
        // Failing starts only now, after the append was accepted as pending; the destructor has to
        // swallow the error and log it instead, with the 12 bytes of the text as the count.
        inner->fFailAppends = true;
    }
    const auto lines = capture.linesContaining("lost 12 pending bytes of lost/file.txt");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ERROR"), std::string::npos) << lines[0];
}

} // namespace

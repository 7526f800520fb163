// Back ends under several threads at once.

#include "dravel/resources/backends/iIOBackend.h"
#include "tests/dravel/resources/backends/BackendFixture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

// A file removed between the existence check and the read is not found: never an empty read reported as
// success.
TEST(SQLiteStoreConcurrency, AVanishingFileIsNotFoundNeverEmpty)
{
    // Declared before the store and so destroyed after it: the folder outlives the open database.
    cTempDir dir;
    auto store = cSQLiteSetup::make(dir);
    std::atomic<bool> done{false};
    // Writes and removes the same path 400 times, so the reader below keeps meeting the file in
    // both states and in the moments between them.
    std::thread churn([&] {
        for (int i = 0; i < 400; ++i) {
            store->writeTextPath("d/f.txt", "data");
            store->removePath("d/f.txt");
        }
        done = true;
    });
    std::vector<std::string> wrong;
    // Each read has two right answers, the full text or xFileNotFound. Only this thread touches
    // the list of wrong answers, so it needs no lock.
    while (!done) {
        try {
            const std::string text = store->readTextPath("d/f.txt");
            if (text != "data")
                wrong.push_back("read '" + text + "'");
        } catch (const xFileNotFound&) {
        }
        // The time query meets the same gap: a row that disappears has to surface as
        // xFileNotFound, and any other exception is recorded as a wrong answer.
        try {
            store->getModifiedTime("d/f.txt");
        } catch (const xFileNotFound&) {
        } catch (const std::exception& e) {
            wrong.push_back(e.what());
        }
    }
    churn.join();
    // The operands after the macro are evaluated only when the check fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, first: " << wrong.front();
}

// Appenders, readers and streams through the buffer over the SQLite store while another thread flushes.
TEST(BufferedSQLiteConcurrency, AppendsReadsStreamsAndFlushesTogether)
{
    cTempDir dir;
    auto backend = createBufferedBackend(cSQLiteSetup::make(dir), 4096);
    // Each log ends with 300 pieces of 16 bytes, 4800 in all.
    constexpr int kWriters = 3, kAppends = 300;
    const std::string piece = "0123456789abcdef";
    // The files exist before any thread starts, so the reader never has to deal with a missing
    // path.
    for (int w = 0; w < kWriters; ++w)
        backend->writeTextPath(("log/" + std::to_string(w)).c_str(), "");

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // One writer per log keeps its content predictable. Writers fill the first kWriters places of
    // the vector, which the two join loops at the end depend on. The index is captured by value
    // because the loop variable moves on while the thread runs.
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < kAppends; ++i)
                backend->appendTextPath(("log/" + std::to_string(w)).c_str(), piece);
        });
    std::atomic<int> badReads{0};
    threads.emplace_back([&] {
        while (!stop) {
            for (int w = 0; w < kWriters; ++w) {
                const std::string path = "log/" + std::to_string(w);
                const std::string text = backend->readTextPath(path.c_str());
                // An append must appear whole or not at all, so every length is a multiple of 16.
                // Taking the smaller length lets an empty log pass.
                if (text.size() % piece.size() != 0 || text.substr(0, std::min(text.size(), piece.size())) !=
                                                           piece.substr(0, std::min(text.size(), piece.size())))
                    ++badReads;
                auto stream = backend->streamFromPath(path.c_str());
                std::vector<uint8_t> bytes;
                // 1000 is 62 pieces and 8 bytes, so reads stop in the middle of a piece and the
                // stream must carry on from there.
                while (stream->read(1000, bytes) > 0) {
                }
                if (bytes.size() % piece.size() != 0)
                    ++badReads;
            }
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            backend->flush();
            std::this_thread::yield();
        }
    });
    for (int w = 0; w < kWriters; ++w)
        threads[w].join();
    // The reader and the flusher loop until this is set, so it has to come after the writers are
    // joined and before the other two are.
    stop = true;
    for (size_t t = kWriters; t < threads.size(); ++t)
        threads[t].join();

    EXPECT_EQ(badReads, 0);
    for (int w = 0; w < kWriters; ++w) {
        const std::string path = "log/" + std::to_string(w);
        EXPECT_EQ(backend->getPathSize(path.c_str()), piece.size() * kAppends);
    }
    // Destroying the buffer has to write out what is still pending, because the store opened next
    // reads the database without a buffer in front.
    backend.reset();
    auto reopened = cSQLiteSetup::make(dir);
    std::string expected;
    for (int i = 0; i < kAppends; ++i)
        expected += piece;
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(reopened->readTextPath(("log/" + std::to_string(w)).c_str()), expected);
}

// A stream that steps byte by byte across the line between stored and pending bytes while flushes keep moving
// that line: every byte it returns lies at its own place, and it returns at least what the file held when it was
// opened (the file only grows).
TEST(BufferedSQLiteConcurrency, AStreamSeesEveryByteInPlaceWhileFlushesMoveThem)
{
    cTempDir dir;
    auto backend = createBufferedBackend(cSQLiteSetup::make(dir), 4096);
    const std::string piece = "0123456789abcdef";
    backend->writeTextPath("log", "");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 600; ++i)
            backend->appendTextPath("log", piece);
        stop = true;
    });
    std::thread flusher([&] {
        while (!stop)
            backend->flush();
    });
    std::vector<std::string> wrong;
    while (!stop && wrong.empty()) {
        // Measured before the stream is opened. Appends in between can only make the file longer,
        // so this is a lower limit for what the stream must return.
        const size_t atOpen = backend->getPathSize("log");
        auto stream = backend->streamFromPath("log");
        std::vector<uint8_t> bytes;
        while (stream->read(1, bytes) > 0) {
        }
        // The log is one piece repeated, so byte i must equal piece[i % 16]; a byte that is lost
        // or returned twice shifts all that follow.
        for (size_t i = 0; i < bytes.size() && wrong.empty(); ++i)
            if (bytes[i] != static_cast<uint8_t>(piece[i % piece.size()]))
                wrong.push_back("byte " + std::to_string(i) + " out of place");
        if (bytes.size() < atOpen)
            wrong.push_back("stream ended at " + std::to_string(bytes.size()) + " of " + std::to_string(atOpen));
    }
    // The writer sets stop itself after its 600 appends, so both joins return even if the loop
    // above ended early on a wrong answer.
    writer.join();
    flusher.join();
    EXPECT_TRUE(wrong.empty()) << wrong.front();
}

} // namespace

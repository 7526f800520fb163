// Named mutexes and pooled connections under several threads.

#include "tests/support/GlobalsFixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

using namespace DravelTest;

class ConcurrentGlobalsDatabases : public cGlobalsFixture
{};

// A try never waits: the watchdog fails the test when the trying thread stops making progress while another
// thread takes and gives back the same name as fast as it can.
TEST_F(ConcurrentGlobalsDatabases, ThousandTriesAgainstABusyNameNeverBlock)
{
    pDravelGlobals held = getDravelGlobals();
    cDravelGlobals& globals = real(held);
    std::atomic<bool> stop{false};
    std::atomic<int> tries{0};
    std::mutex gate;
    std::condition_variable release;
    bool holding = false;
    // Takes the name, and keeps it until the trying thread is done.
    std::thread holder([&] {
        auto lock = globals.lockMutex("busy", false);
        std::unique_lock<std::mutex> wait(gate);
        holding = true;
        release.notify_all();
        release.wait(wait, [&] { return stop.load(); });
    });
    // Takes and gives back another name without pause, so the tries on it often meet it busy.
    std::thread churn([&] {
        while (!stop)
            globals.lockMutex("churn", false);
    });
    {
        std::unique_lock<std::mutex> wait(gate);
        release.wait(wait, [&] { return holding; });
    }
    std::atomic<bool> done{false};
    std::thread trier([&] {
        for (int i = 0; i < 1000; ++i) {
            EXPECT_FALSE(globals.lockMutex("busy", true));
            globals.lockMutex("churn", true);
            ++tries;
        }
        done = true;
    });
    int last = -1;
    for (int second = 0; second < 60 && !done; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const int now = tries.load();
        if (now == last)
            break;
        last = now;
    }
    const bool finished = done.load();
    {
        std::lock_guard<std::mutex> wait(gate);
        stop = true;
    }
    release.notify_all();
    holder.join();
    churn.join();
    trier.join();
    EXPECT_TRUE(finished) << "a try blocked after " << tries.load() << " tries";
}

TEST_F(ConcurrentGlobalsDatabases, EightThreadsTakePooledConnectionsOfDifferentFiles)
{
    constexpr int kThreads = 8;
    constexpr int kFiles = 4;
    std::filesystem::create_directories(pathOf("user", ""));
    for (int f = 0; f < kFiles; ++f)
        SQLite::Database(pathOf("user", "db" + std::to_string(f) + ".sqlite").string(),
                         SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
            .exec("CREATE TABLE t (x INTEGER)");
    pDravelGlobals held = getDravelGlobals();
    cDravelGlobals& globals = real(held);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Two threads share each file: on a loaded machine a writer can outwait the connection's busy
                // time-out, which is SQLite's answer, not the pool's; the write is then tried again.
                for (int attempt = 0;; ++attempt) {
                    try {
                        auto db =
                            globals.acquirePooledDatabase("user", "db" + std::to_string((t + i) % kFiles) + ".sqlite");
                        db->exec("INSERT INTO t VALUES (" + std::to_string(t) + ")");
                        break;
                    } catch (const SQLite::Exception& error) {
                        if (error.getErrorCode() != SQLITE_BUSY || attempt == 20) {
                            ++failures;
                            break;
                        }
                    } catch (const std::exception&) {
                        ++failures;
                        break;
                    }
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    int rows = 0;
    for (int f = 0; f < kFiles; ++f)
        rows += globals.acquirePooledDatabase("user", "db" + std::to_string(f) + ".sqlite")
                    ->execAndGet("SELECT count(*) FROM t")
                    .getInt();
    EXPECT_EQ(rows, kThreads * 50);
    globals.clearDatabasePools();
}

} // namespace

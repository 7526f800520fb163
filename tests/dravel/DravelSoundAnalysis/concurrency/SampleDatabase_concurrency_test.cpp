// The sample map under readers and writers at once: every view sees one load whole, and a reader taking its shared
// hold a second time is not hung by a setter that waits for the exclusive one.

#include "dravel/DravelSoundAnalysis/SampleDatabase.h"
#include "tests/support/soundanalysis/SampleMapFixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using DravelTest::cSampleMapFixture;

std::vector<DravelTest::SampleMapRow> sampleMapConcurrencyRows(int count)
{
    std::vector<DravelTest::SampleMapRow> rows;
    for (int i = 0; i < count; ++i) {
        const double v = i / static_cast<double>(count);
        rows.push_back({"s" + std::to_string(i), i % 2 == 0 ? "Kick" : "Snare", "h" + std::to_string(i % 40), "d", v,
                        1 - v, v * v, 0.5});
    }
    return rows;
}

// Runs body on its own thread and fails the process when it has not ended within the given time: a hang here would
// otherwise only show as the test program's timeout.
void sampleMapWithinWatchdog(std::chrono::seconds limit, const std::function<void()>& body)
{
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(limit) != std::future_status::ready) {
        fprintf(stderr, "sample map threads did not finish within %d s\n", static_cast<int>(limit.count()));
        std::abort();
    }
    done.get();
}

TEST(SampleDatabaseConcurrency, ReadersSeeWholeLoadsWhileWritersRun)
{
    cSampleMapFixture fixture(sampleMapConcurrencyRows(300));
    cSampleDatabase map;
    DravelTest::configureSampleMap(map);
    map.setAllSamples(*fixture.database, DravelTest::kSampleMapLoadQuery);
    const std::string smaller = std::string(DravelTest::kSampleMapLoadQuery) + " WHERE rowid % 3 = 0";
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    sampleMapWithinWatchdog(std::chrono::seconds(60), [&] {
        std::vector<std::thread> threads;
        for (int r = 0; r < 3; ++r) {
            threads.emplace_back([&, r] {
                int round = 0;
                while (!stop.load()) {
                    auto names = map.getNames();
                    auto colors = map.getColors();
                    const auto coordinates = map.getCoordinates();
                    const auto filtered = map.getFilteredSamples();
                    const auto factory = map.getFactorySamples();
                    const std::size_t n = names->size();
                    if (colors->size() != n || coordinates->size() != n || filtered->size() != n ||
                        factory->size() != n) {
                        ++mismatches;
                    }
                    // A third shared hold while two views live.
                    for (const auto& [key, dist] : map.getSimilarityList(
                             20, glm::vec4(0.5f), 0.6f, [&](uint32_t i) { return (*filtered)[i] || r; })) {
                        if (key.empty() || dist < 0) {
                            ++mismatches;
                        }
                    }
                    names.reset();
                    colors.reset();
                    map.getSampleCoordinates("s" + std::to_string(round++ % 300));
                    // Readers come as paints and proc calls do, not back to back: a writer's timed attempt that
                    // meets a reader re-taking its hold gives way and needs a moment with no view alive.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
        threads.emplace_back([&] {
            SQLite::Database connection(fixture.path.string(), SQLite::OPEN_READONLY);
            for (int i = 0; i < 10; ++i) {
                map.setAllSamples(connection, i % 2 == 0 ? smaller : DravelTest::kSampleMapLoadQuery);
                map.setFiltered(connection, DravelTest::kSampleMapFilterQuery);
            }
        });
        threads.emplace_back([&] {
            SQLite::Database connection(fixture.path.string(), SQLite::OPEN_READONLY);
            for (int i = 0; i < 10; ++i) {
                map.setFiltered(connection, DravelTest::kSampleMapFilterQuery);
                map.setCategoryColor("Kick", static_cast<uint32_t>(i));
                map.setFactoryDomain(i % 2 == 0 ? "d" : "");
                DravelTest::configureSampleMap(map);
            }
        });
        threads[4].join();
        threads[3].join();
        stop = true;
        for (int r = 0; r < 3; ++r) {
            threads[static_cast<std::size_t>(r)].join();
        }
    });
    EXPECT_EQ(mismatches.load(), 0);
    // The last filter update was staged against the load then present.
    EXPECT_EQ(map.getFilteredSamples()->size(), map.getSampleCount());
}

TEST(SampleDatabaseConcurrency, ReaderRetakingItsHoldIsNotHungByAWaitingSetter)
{
    cSampleMapFixture fixture(sampleMapConcurrencyRows(50));
    cSampleDatabase map;
    DravelTest::configureSampleMap(map);
    map.setAllSamples(*fixture.database, DravelTest::kSampleMapLoadQuery);
    sampleMapWithinWatchdog(std::chrono::seconds(5), [&] {
        auto names = map.getNames();
        auto coordinates = map.getCoordinates();
        std::atomic<int> setters{0};
        std::vector<std::thread> writers;
        writers.emplace_back([&] {
            map.setCategoryColor("Kick", 1);
            ++setters;
        });
        writers.emplace_back([&] {
            map.setFactoryDomain("d");
            ++setters;
        });
        // Let the setters reach their wait before the reader asks again.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(setters.load(), 0);
        EXPECT_FALSE(map.getSimilarityList(5, (*coordinates)[0], 0.5f, [](uint32_t) { return true; }).empty());
        EXPECT_TRUE(map.getSampleCoordinates((*names)[0]));
        names.reset();
        coordinates.reset();
        for (auto& w : writers) {
            w.join();
        }
        EXPECT_EQ(setters.load(), 2);
    });
}

} // namespace

#include "platform/audio/KDShared/cQVACSample.h"
#include "tests/support/qvac/QvacWriter.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <latch>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr int kThreads = 4;

// Clusters of code 3 (mono, 8 bits), the bytes of cluster i all i + 1.
std::vector<uint8_t> qvacOfFilledClusters(int clusterCount)
{
    DravelTest::cQvacFile file;
    file.fChannels = 1;
    for (int i = 0; i < clusterCount; ++i)
        file.fClusters.push_back(DravelTest::filledQvacCluster(3, 0, static_cast<uint8_t>(i + 1)));
    return DravelTest::writeQvac(file.withFrames(clusterCount * kQVACFramesPerCluster));
}

void runOnThreads(const std::function<void(int)>& body)
{
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            body(t);
        });
    for (std::thread& thread : threads)
        thread.join();
}

// Slow reads widen the window in which other threads find a cluster claimed.
std::shared_ptr<DravelTest::cMemoryStream> slowStream(int clusterCount)
{
    auto stream = DravelTest::memoryStream(qvacOfFilledClusters(clusterCount));
    stream->fOnRead = [] {
        for (int i = 0; i < 50; ++i)
            std::this_thread::yield();
    };
    return stream;
}

// Threads walk the clusters from different starting points, so they meet on every cluster; load(thread, cluster)
// returns how many clusters it read. Returns the sum.
int loadOnThreads(const cQVACSample& sample, const std::function<int(int, int)>& load)
{
    const int clusters = sample.GetClusterCount();
    std::atomic<int> loadedHere{0};
    runOnThreads([&](int t) {
        for (int round = 0; round < clusters; ++round) {
            const int cluster = (round + t * 3) % clusters;
            loadedHere.fetch_add(load(t, cluster));
            EXPECT_TRUE(sample.IsInMemory(cluster, 1));
            const uint8_t* bytes = sample.GetData() + sample.GetCluster(cluster).fOffset;
            EXPECT_EQ(std::count(bytes, bytes + 2112, cluster + 1), 2112) << cluster;
        }
    });
    return loadedHere.load();
}

} // namespace

// Each test runs in a process of its own, so these are the process's first constructions.
TEST(QVACSampleConcurrency, FirstConstructionsFillTheTablesOnce)
{
    const std::vector<uint8_t> bytes = qvacOfFilledClusters(1);
    runOnThreads([&](int) {
        cQVACSample sample(DravelTest::memoryStream(bytes), nullptr);
        EXPECT_EQ(cQVACSample::gGainConstants[40], 0.5f);
        EXPECT_EQ(cQVACSample::gDeltaConstants[255], 1.0f);
    });
    for (int i = 1; i < 256; ++i)
        EXPECT_EQ(cQVACSample::gGainConstants[i], 1.0f / static_cast<float>(std::exp2((i - 30) / 10.0))) << i;
}

// Loads of the same clusters on several threads (a load job and underrun loads): every cluster's bytes are read
// once, one load reports it, and whoever sees a cluster in memory sees its bytes.
TEST(QVACSampleConcurrency, LoadsOfOneClusterReadItOnce)
{
    constexpr int kClusters = 16;
    auto stream = slowStream(kClusters);
    cQVACSample sample(stream, nullptr);
    const int loaded = loadOnThreads(
        sample, [&](int, int cluster) { return !sample.IsInMemory(cluster, 1) && sample.LoadCluster(cluster); });
    EXPECT_EQ(loaded, kClusters);
    std::map<int64_t, int> readsPerPosition;
    for (const auto& read : stream->reads())
        ++readsPerPosition[read.fPosition];
    EXPECT_EQ(readsPerPosition.size(), static_cast<size_t>(kClusters));
    for (const auto& [position, reads] : readsPerPosition)
        EXPECT_EQ(reads, 1) << position;
}

// Run loads (a load job's step) meet cluster loads (underruns) and other runs: every byte is read once, and every
// cluster is counted by the one load that read it.
TEST(QVACSampleConcurrency, RunLoadsAndClusterLoadsReadEachByteOnce)
{
    constexpr int kClusters = 16;
    auto stream = slowStream(kClusters);
    cQVACSample sample(stream, nullptr);
    const int loaded = loadOnThreads(sample, [&](int t, int cluster) {
        return t % 2 == 0 ? sample.LoadClusters(cluster, std::min(3, kClusters - cluster))
                          : int(sample.LoadCluster(cluster));
    });
    EXPECT_EQ(loaded, kClusters);
    std::map<int64_t, int> readsPerByte;
    for (const auto& read : stream->reads())
        for (int64_t position = read.fPosition; position < read.fPosition + read.fCount; ++position)
            ++readsPerByte[position];
    EXPECT_EQ(readsPerByte.size(), static_cast<size_t>(kClusters * 2112));
    for (const auto& [position, reads] : readsPerByte)
        ASSERT_EQ(reads, 1) << position;
}

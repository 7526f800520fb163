// The stream blocks' queue: 260-byte batches handed from a producer thread to a consumer thread through the
// blocks' wait-free single-producer single-consumer queue, against a std::deque behind a std::mutex holding the
// same batches with the same capacity, in the same run. Both sides wait alike on a full or an empty queue (a short
// spin, then a yield); counters give batches per second, and the ratio of the times per batch is the figure.

#include "bench/BenchSize.h"
#include "platform/audio/blocks/StreamBatchQueue.h"

#include <deque>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

namespace {

constexpr size_t kQueueCapacity = 8192;

int streamQueueBatches()
{
    return benchSize(1 << 18, 1 << 10);
}

Block::cSingleBatch streamQueueEntry(int k)
{
    Block::cSingleBatch entry;
    entry.fGain = 1.0f;
    entry.fSamples[0] = static_cast<float>(k);
    return entry;
}

// The standard design: a bounded deque under one mutex.
class cMutexBatchQueue
{
public:
    bool push(const Block::cSingleBatch& entry)
    {
        const std::lock_guard lock(fMutex);
        if (fEntries.size() >= kQueueCapacity)
            return false;
        fEntries.push_back(entry);
        return true;
    }
    bool pop(Block::cSingleBatch& entry)
    {
        const std::lock_guard lock(fMutex);
        if (fEntries.empty())
            return false;
        entry = fEntries.front();
        fEntries.pop_front();
        return true;
    }

private:
    std::mutex fMutex;
    std::deque<Block::cSingleBatch> fEntries;
};

// Spins a little before it gives the core away: a yield costs a system call, far more than a queue operation.
class cStreamQueueWait
{
public:
    void operator()()
    {
        if (++fSpins < 64)
            return;
        fSpins = 0;
        std::this_thread::yield();
    }

private:
    int fSpins = 0;
};

template <typename tQueue> void transferBatches(benchmark::State& state, tQueue& queue)
{
    const int batches = streamQueueBatches();
    for (auto _ : state) {
        std::thread producer([&] {
            cStreamQueueWait wait;
            for (int k = 0; k < batches; ++k)
                while (!queue.push(streamQueueEntry(k)))
                    wait();
        });
        cStreamQueueWait wait;
        Block::cSingleBatch entry;
        float sum = 0.0f;
        for (int k = 0; k < batches; ++k) {
            while (!queue.pop(entry))
                wait();
            sum += entry.fSamples[0];
        }
        producer.join();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * batches);
}

void BM_SpscBatchQueue(benchmark::State& state)
{
    Block::tStreamQueue queue(kQueueCapacity);
    transferBatches(state, queue);
}
BENCHMARK(BM_SpscBatchQueue)->UseRealTime();

void BM_MutexDequeBatchQueue(benchmark::State& state)
{
    cMutexBatchQueue queue;
    transferBatches(state, queue);
}
BENCHMARK(BM_MutexDequeBatchQueue)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

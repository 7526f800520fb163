// The stream blocks' queue: 260-byte batches handed from a producer thread to a consumer thread through the
// blocks' wait-free single-producer single-consumer queue, against a std::deque behind a std::mutex holding the
// same batches with the same capacity, in the same run. Both take the blocks' path: the producer pushes an entry it
// built, the consumer restores the oldest entry into a batch buffer. The producer runs for the whole benchmark and
// the timed iterations only pop, so they see the steady state (the queue's pages touched, both threads at speed)
// rather than thread start-up. Each thread keeps one CPU of the process's set when it has two (pin with taskset to
// two cores), and both queues wait alike on a full or an empty queue: a growing spin that leaves the queue alone,
// then a yield. The ratio of the times per batch is the figure.

#include "bench/BenchSize.h"
#include "platform/audio/blocks/StreamBatchQueue.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

namespace {

constexpr size_t kQueueCapacity = 8192;

int batchesPerIteration()
{
    return benchSize(1 << 14, 1 << 8);
}

// A batch's number as its first sample, wrapped well below 2^24 so that the float holds it exactly.
float batchMark(int k)
{
    return static_cast<float>(k & 0xfffff);
}

Block::cSingleBatch streamQueueEntry(int k)
{
    Block::cSingleBatch entry;
    entry.fGain = 1.0f;
    entry.fSamples[0] = batchMark(k);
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
    bool pop(Block::cAudioBatchBuffer& batch)
    {
        const std::lock_guard lock(fMutex);
        if (fEntries.empty())
            return false;
        Block::restoreSingleBatch(fEntries.front(), batch);
        fEntries.pop_front();
        return true;
    }

private:
    std::mutex fMutex;
    std::deque<Block::cSingleBatch> fEntries;
};

bool popBatch(Block::tStreamQueue& queue, Block::cAudioBatchBuffer& batch)
{
    return Block::popSingleBatch(queue, batch);
}

bool popBatch(cMutexBatchQueue& queue, Block::cAudioBatchBuffer& batch)
{
    return queue.pop(batch);
}

// Backs off without touching the queue, so that a waiting side does not take the other's cache lines (or lock)
// at every turn; only a long wait gives the core away, since a yield costs a system call.
class cStreamQueueWait
{
public:
    void operator()()
    {
        if (fRound == kSpinRounds) {
            std::this_thread::yield();
            return;
        }
        for (int i = 0; i < 1 << fRound; ++i)
            __builtin_ia32_pause();
        ++fRound;
    }
    void reset() { fRound = 0; }

private:
    static constexpr int kSpinRounds = 10;
    int fRound = 0;
};

// Keeps the calling thread on one CPU while it lives; the thread's former set comes back afterwards.
class cCpuPin
{
public:
    explicit cCpuPin(int cpu)
    {
        pthread_getaffinity_np(pthread_self(), sizeof fFormer, &fFormer);
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
    ~cCpuPin() { pthread_setaffinity_np(pthread_self(), sizeof fFormer, &fFormer); }
    cCpuPin(const cCpuPin&) = delete;
    cCpuPin& operator=(const cCpuPin&) = delete;

private:
    cpu_set_t fFormer;
};

// The first two CPUs the process may run on; none when it has only one, or for a smoke run, which measures nothing.
std::vector<int> twoCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (benchSmokeRun() || sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    if (cpus.size() < 2)
        cpus.clear();
    return cpus;
}

// Pops count batches, checking that they come in the order they were pushed; false when one did not.
template <typename tQueue>
bool popInOrder(tQueue& queue, Block::cAudioBatchBuffer& batch, int count, int& next, cStreamQueueWait& wait)
{
    bool inOrder = true;
    for (int k = 0; k < count; ++k, ++next) {
        while (!popBatch(queue, batch))
            wait();
        wait.reset();
        inOrder = inOrder && batch.fChannels[0][0] == batchMark(next);
    }
    return inOrder;
}

template <typename tQueue> void transferBatches(benchmark::State& state, tQueue& queue)
{
    const std::vector<int> cpus = twoCpus();
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        std::optional<cCpuPin> pin;
        if (!cpus.empty())
            pin.emplace(cpus[1]);
        cStreamQueueWait wait;
        for (int k = 0; !stop.load(std::memory_order_relaxed); ++k) {
            const Block::cSingleBatch entry = streamQueueEntry(k);
            while (!queue.push(entry)) {
                if (stop.load(std::memory_order_relaxed))
                    return;
                wait();
            }
            wait.reset();
        }
    });
    {
        std::optional<cCpuPin> pin;
        if (!cpus.empty())
            pin.emplace(cpus[0]);
        Block::cAudioBatchBuffer batch;
        batch.setNumChannels(1);
        cStreamQueueWait wait;
        int next = 0;
        bool inOrder = popInOrder(queue, batch, benchSize(static_cast<int>(2 * kQueueCapacity), 256), next, wait);
        for (auto _ : state)
            inOrder = popInOrder(queue, batch, batchesPerIteration(), next, wait) && inOrder;
        if (!inOrder)
            state.SkipWithError("batches out of order");
    }
    stop.store(true);
    producer.join();
    state.SetItemsProcessed(state.iterations() * batchesPerIteration());
    state.counters["time/batch"] = benchmark::Counter(double(state.iterations()) * batchesPerIteration(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["pinned"] = cpus.empty() ? 0 : 1;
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

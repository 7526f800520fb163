// Model store reads against plain atomics and against the naive design (a map behind a std::shared_mutex), and the
// lock-free FIFO against boost::lockfree::queue.

#include "platform/common/model/ModelStore.h"
#include "platform/common/model/cLockFreeFifo.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/lockfree/queue.hpp>

namespace {

constexpr int kObjects = 64;

// ---------------------------------------------------------------------------------------------------------------
// Uncontended reads

void BM_StoreGetFloat(benchmark::State& state)
{
    auto store = ModelStore_createInstance(kObjects + 2);
    const int id = store->create("Gain", 0);
    store->setFloat(id, 0.5f);
    for (auto _ : state)
        benchmark::DoNotOptimize(store->getFloat(id));
}
BENCHMARK(BM_StoreGetFloat);

void BM_AtomicFloatLoad(benchmark::State& state)
{
    std::atomic<float> value{0.5f};
    for (auto _ : state)
        benchmark::DoNotOptimize(value.load());
}
BENCHMARK(BM_AtomicFloatLoad);

// Two uncontended read-modify-writes: the cost a pinned read is allowed.
void BM_FetchAddPair(benchmark::State& state)
{
    std::atomic<int> value{0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(value.fetch_add(1));
        benchmark::DoNotOptimize(value.fetch_sub(1));
    }
}
BENCHMARK(BM_FetchAddPair);

// ---------------------------------------------------------------------------------------------------------------
// 4 reader threads (the benchmark's) while 2 background threads write as fast as they can, on 64 objects.
// Argument 0: every reader reads all objects in turn; argument 1: each reader reads its own 16. Writers always
// write all of them. Rates: reads of the readers, and writes done meanwhile.

constexpr int kReaders = 4;
constexpr int kWriters = 2;

class cBackgroundWriters
{
public:
    void start(std::function<void(int, float)> set)
    {
        fStop = false;
        for (int w = 0; w < kWriters; ++w)
            fThreads.emplace_back([this, set, w] {
                for (unsigned n = static_cast<unsigned>(w) * 29; !fStop.load(std::memory_order_relaxed); ++n) {
                    set(static_cast<int>(n % kObjects), static_cast<float>(n));
                    fWrites.fetch_add(1, std::memory_order_relaxed);
                }
            });
    }
    void stop()
    {
        fStop = true;
        for (auto& t : fThreads)
            t.join();
        fThreads.clear();
    }
    int64_t writes() const { return fWrites.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> fStop{false};
    std::atomic<int64_t> fWrites{0};
    std::vector<std::thread> fThreads;
};

cBackgroundWriters gWriters;

template <typename tGet> void runReaders(benchmark::State& state, tGet&& get)
{
    const bool ownObjects = state.range(0) == 1;
    constexpr unsigned kOwn = kObjects / kReaders;
    const int64_t writesBefore = gWriters.writes();
    unsigned n = static_cast<unsigned>(state.thread_index()) * 7;
    for (auto _ : state) {
        const int index = ownObjects ? state.thread_index() * static_cast<int>(kOwn) + static_cast<int>(n % kOwn)
                                     : static_cast<int>(n % kObjects);
        benchmark::DoNotOptimize(get(index));
        ++n;
    }
    state.counters["reads"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (state.thread_index() == 0)
        state.counters["writes"] =
            benchmark::Counter(static_cast<double>(gWriters.writes() - writesBefore), benchmark::Counter::kIsRate);
}

Model::pStore gContendedStore;
std::vector<int> gContendedIds;

void contendedStoreSetup(const benchmark::State&)
{
    gContendedStore = ModelStore_createInstance(kObjects + 2);
    gContendedIds.clear();
    for (int i = 0; i < kObjects; ++i)
        gContendedIds.push_back(gContendedStore->create(("P" + std::to_string(i)).c_str(), 0));
    Model::iStore* store = gContendedStore.get();
    gWriters.start(
        [store](int index, float value) { store->setFloat(gContendedIds[static_cast<size_t>(index)], value); });
}

void contendedStoreTeardown(const benchmark::State&)
{
    gWriters.stop();
    gContendedStore.reset();
}

void BM_StoreGetFloatContended(benchmark::State& state)
{
    Model::iStore& store = *gContendedStore;
    runReaders(state, [&](int index) { return store.getFloat(gContendedIds[static_cast<size_t>(index)]); });
}
BENCHMARK(BM_StoreGetFloatContended)
    ->Arg(0)
    ->Arg(1)
    ->Threads(kReaders)
    ->UseRealTime()
    ->Setup(contendedStoreSetup)
    ->Teardown(contendedStoreTeardown);

struct cSharedMutexStore
{
    std::shared_mutex lock;
    std::unordered_map<int, float> values;

    float get(int id)
    {
        std::shared_lock<std::shared_mutex> l(lock);
        return values.find(id)->second;
    }
    void set(int id, float value)
    {
        std::unique_lock<std::shared_mutex> l(lock);
        values[id] = value;
    }
};

cSharedMutexStore gSharedMutexStore;

void sharedMutexSetup(const benchmark::State&)
{
    for (int i = 0; i < kObjects; ++i)
        gSharedMutexStore.values[i] = 0.0f;
    gWriters.start([](int index, float value) { gSharedMutexStore.set(index, value); });
}

void sharedMutexTeardown(const benchmark::State&)
{
    gWriters.stop();
}

void BM_SharedMutexMapGetContended(benchmark::State& state)
{
    runReaders(state, [](int index) { return gSharedMutexStore.get(index); });
}
BENCHMARK(BM_SharedMutexMapGetContended)
    ->Arg(0)
    ->Arg(1)
    ->Threads(kReaders)
    ->UseRealTime()
    ->Setup(sharedMutexSetup)
    ->Teardown(sharedMutexTeardown);

// ---------------------------------------------------------------------------------------------------------------
// FIFO throughput: the first half of the threads produce, the second half consume. Every thread moves the same
// number of items, so the queue is empty again when a run ends. Rate counted: items taken by consumers.

constexpr int kQueueCapacity = 65536;

// Both queues wait the same way when full or empty: a short spin, then a yield now and then, so that the
// measurement is of the queue rather than of the scheduler.
void backOff(int& failures)
{
    if (++failures % 64 == 0)
        std::this_thread::yield();
    else
        __builtin_ia32_pause();
}

cLockFreeFifo<void*> gFifo(kQueueCapacity);

void BM_LockFreeFifo(benchmark::State& state)
{
    const int batch = static_cast<int>(state.range(0));
    const bool producer = state.thread_index() < state.threads() / 2;
    std::vector<void*> items(static_cast<size_t>(batch), &gFifo);
    int failures = 0;
    for (auto _ : state) {
        for (int done = 0; done < batch;) {
            const int moved =
                producer ? gFifo.push(batch - done, items.data() + done) : gFifo.pop(batch - done, items.data() + done);
            if (moved > 0)
                done += moved;
            else
                backOff(failures);
        }
    }
    if (!producer)
        state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_LockFreeFifo)->Arg(1)->Arg(64)->Threads(2)->Threads(8)->UseRealTime();

boost::lockfree::queue<void*> gBoostQueue(kQueueCapacity);

void BM_BoostLockfreeQueue(benchmark::State& state)
{
    const int batch = static_cast<int>(state.range(0));
    const bool producer = state.thread_index() < state.threads() / 2;
    void* item = &gBoostQueue;
    int failures = 0;
    for (auto _ : state) {
        for (int done = 0; done < batch;) {
            // bounded_push never allocates, like the FIFO.
            const bool moved = producer ? gBoostQueue.bounded_push(item) : gBoostQueue.pop(item);
            if (moved)
                ++done;
            else
                backOff(failures);
        }
    }
    if (!producer)
        state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_BoostLockfreeQueue)->Arg(1)->Arg(64)->Threads(2)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

// The lock-free FIFO between producer and consumer threads: every item once, in order, across the counter wrap.

#include "platform/common/model/cLockFreeFifo.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Item = producer number in the top bits, sequence number below.
constexpr int kProducerShift = 40;

struct cRunResult
{
    std::vector<std::vector<uint64_t>> perConsumer;
};

cRunResult run(int producers, int consumers, int itemsPerProducer, int capacity, uint32_t startCounters)
{
    cLockFreeFifo<uint64_t> fifo(capacity);
    fifo.startCountersAt(startCounters);
    std::atomic<int> producersLeft{producers};
    cRunResult result;
    result.perConsumer.resize(consumers);

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            std::vector<uint64_t> batch;
            int next = 0;
            int batchSize = 1;
            while (next < itemsPerProducer) {
                batch.clear();
                for (int i = 0; i < batchSize && next + i < itemsPerProducer; ++i)
                    batch.push_back((static_cast<uint64_t>(p) << kProducerShift) | static_cast<uint64_t>(next + i));
                const int pushed = fifo.push(static_cast<int>(batch.size()), batch.data());
                next += pushed;
                if (pushed == 0)
                    std::this_thread::yield();
                batchSize = batchSize % 5 + 1;
            }
            --producersLeft;
        });
    }
    for (int c = 0; c < consumers; ++c) {
        threads.emplace_back([&, c] {
            uint64_t out[4];
            auto& mine = result.perConsumer[c];
            int batchSize = 1;
            for (;;) {
                const bool done = producersLeft.load() == 0;
                const int popped = fifo.pop(batchSize, out);
                mine.insert(mine.end(), out, out + popped);
                if (popped == 0) {
                    if (done)
                        break;
                    std::this_thread::yield();
                }
                batchSize = batchSize % 4 + 1;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    return result;
}

void expectEveryItemOnceInProducerOrder(const cRunResult& result, int producers, int itemsPerProducer)
{
    std::vector<std::vector<int>> seen(producers, std::vector<int>(itemsPerProducer, 0));
    for (const auto& items : result.perConsumer) {
        std::vector<int64_t> last(producers, -1);
        for (uint64_t item : items) {
            const int p = static_cast<int>(item >> kProducerShift);
            const int64_t n = static_cast<int64_t>(item & ((uint64_t(1) << kProducerShift) - 1));
            ASSERT_LT(p, producers);
            ASSERT_LT(n, itemsPerProducer);
            // A consumer's pops are claimed in FIFO order, so what one consumer sees of a producer is increasing.
            ASSERT_GT(n, last[p]) << "producer " << p;
            last[p] = n;
            ++seen[p][n];
        }
    }
    for (int p = 0; p < producers; ++p)
        for (int n = 0; n < itemsPerProducer; ++n)
            ASSERT_EQ(seen[p][n], 1) << "producer " << p << " item " << n;
}

TEST(LockFreeFifoConcurrency, TwoProducersTwoConsumersDeliverEveryItemOnceInOrder)
{
    const auto result = run(2, 2, 1000, 16, 0);
    expectEveryItemOnceInProducerOrder(result, 2, 1000);
}

TEST(LockFreeFifoConcurrency, ManyItemsThroughASmallFifoAcrossTheCounterWrap)
{
    const auto result = run(2, 2, 50000, 8, 0xFFFF0000u);
    expectEveryItemOnceInProducerOrder(result, 2, 50000);
}

TEST(LockFreeFifoConcurrency, OneConsumerSeesEachProducersItemsInOrder)
{
    const auto result = run(4, 1, 20000, 64, 0xFFFFFF00u);
    expectEveryItemOnceInProducerOrder(result, 4, 20000);
}

} // namespace

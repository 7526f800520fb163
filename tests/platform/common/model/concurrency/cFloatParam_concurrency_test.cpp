// A reader must never keep a value one change behind: whatever interleaving of the writer's changes and the
// reader's reads, once the writer stops the reader's next read gives the last value written.

#include "platform/common/model/cFloatParam.h"
#include "platform/common/model/cFloatWrap.h"
#include "platform/common/model/cMetaData.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

constexpr int kWrites = 20000;

struct cRun
{
    std::atomic<bool> writerDone{false};
    std::atomic<bool> readerStarted{false};
};

// The writer changes the value continuously; the reader reads in a loop (delivering queued notifications first
// when asked to) and, once the writer is done, reads once more.
template <typename tRead, typename tDeliver>
float race(const Model::pStore& store, int id, tRead read, tDeliver deliver)
{
    cRun run;
    std::thread writer([&] {
        while (!run.readerStarted.load())
            std::this_thread::yield();
        for (int i = 1; i <= kWrites; ++i)
            store->setFloat(id, static_cast<float>(i) / kWrites);
        run.writerDone.store(true);
    });
    float last = 0.0f;
    run.readerStarted.store(true);
    while (!run.writerDone.load()) {
        deliver();
        last = read();
    }
    writer.join();
    deliver();
    last = read();
    return last;
}

void bindLevel(Model::cFloatParam& p, const Model::pStore& store, const std::shared_ptr<Model::iObserverHandle>& handle)
{
    p.init(store, "Level", -1, handle, Model::metaSpec(0.0f, Model::Linear, 0, 2, 1), false, false);
}

TEST(FloatParamRace, DirectHandleReaderEndsOnTheLastValue)
{
    for (int round = 0; round < 5; ++round) {
        Model::pStore store = ModelStore_createInstance(20);
        auto handle = store->createObserverHandle(nullptr, true, -1);
        Model::cFloatParam p;
        bindLevel(p, store, handle);
        const float last = race(
            store, p.id(),
            [&] {
                p.getScaled(false);
                return p.get();
            },
            [] {});
        EXPECT_EQ(last, 1.0f);
        EXPECT_EQ(p.getScaled(false), 2.0f);
    }
}

TEST(FloatParamRace, QueuedHandleReaderEndsOnTheLastValue)
{
    for (int round = 0; round < 5; ++round) {
        Model::pStore store = ModelStore_createInstance(20);
        auto handle = store->createObserverHandle(nullptr, false, -1);
        Model::cFloatParam p;
        bindLevel(p, store, handle);
        const float last = race(
            store, p.id(), [&] { return p.getScaled(false) * 0.5f; }, [&] { store->processNotifications(handle); });
        EXPECT_EQ(last, 1.0f);
        EXPECT_EQ(p.get(), 1.0f);
    }
}

TEST(FloatWrapRace, DirectHandleReaderEndsOnTheLastValue)
{
    for (int round = 0; round < 5; ++round) {
        Model::pStore store = ModelStore_createInstance(20);
        auto handle = store->createObserverHandle(nullptr, true, -1);
        const int id = store->create("Level", 0);
        Model::cFloatWrap w;
        w.init(store, id, handle);
        EXPECT_EQ(race(
                      store, id, [&] { return static_cast<float>(w); }, [] {}),
                  1.0f);
    }
}

} // namespace

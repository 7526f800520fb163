// Every effect type in one series chain rendered offline through the engine (48 kHz stereo, 10 s of noise) while
// another thread writes random values in 0..1 to the blocks' parameters through the store every 100 ms of audio
// and rewrites some of their meta specs: the output stays finite, the rendering thread (armed over whole host
// calls, so over whole batches: delivery, drive list and pull) neither allocates nor waits for a lock nor raises
// the invalid-operation flag. While some
// type of the chain is still a stub the test is skipped (EffectTypes.NoneIsStillAStub fails then).

#include "tests/support/audio/EffectChain.h"

#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/audio/api/cDriveManager.h"
#include "tests/support/alloc/AllocationHook.h"
#include "tests/support/audio/FakePlugChain.h"
#include "tests/support/audio/MetaSpecSpelling.h"
#include "tests/support/audio_engine/EngineRig.h"

#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr float kRate = 48000.0f;
constexpr int kHostFrames = 512;
constexpr long kSeconds = 10;
constexpr long kWriteEvery = 4800; // frames: 100 ms

bool isChainName(const char* name)
{
    return name != nullptr && name[0] == 'E' && std::strlen(name) > 4 && name[3] == '_';
}

// The ids of the values the chain's blocks made (no children such as ".AudioToGui").
std::vector<int> chainValueIds(const Model::pStore& store)
{
    std::vector<int> ids;
    for (int id = 0; id < store->getObjectCount(); ++id) {
        const char* name = store->getName(id);
        if (isChainName(name) && std::strchr(name, '.') == nullptr)
            ids.push_back(id);
    }
    return ids;
}

// The meta specs of the chain's parameters: id, the spec and the same spec spelled otherwise.
struct cMetaSpec
{
    int fId;
    std::string fTexts[2];
};

std::vector<cMetaSpec> chainMetaSpecs(const Model::pStore& store)
{
    std::vector<cMetaSpec> specs;
    for (int id = 0; id < store->getObjectCount(); ++id) {
        const char* name = store->getName(id);
        if (!isChainName(name) || !std::string(name).ends_with(".meta"))
            continue;
        std::string spec;
        store->getString(id, spec);
        const std::string respelled = DravelTest::respelledMetaSpec(spec);
        if (respelled != spec)
            specs.push_back({id, {spec, respelled}});
    }
    return specs;
}

TEST(EffectChain, EveryEffectTypeInSeriesWhileParametersChange)
{
    const DravelTest::cFakePlugChainRegistration chains;
    {
        const Model::pStore probeStore = ModelStore_createInstance(20000);
        const auto unbuilt = DravelTest::unbuiltChainTypes(
            *Block::createBlockFactory(), probeStore, probeStore->createObserverHandle(nullptr, false, -1),
            probeStore->createObserverHandle(nullptr, false, 20000), std::make_shared<Block::cDriveManager>());
        if (!unbuilt.empty())
            GTEST_SKIP() << "the whole chain waits for these effect types, still stubs: "
                         << DravelTest::joined(unbuilt);
    }

    DravelTest::cEngineRig rig;
    cDravelAudioEngine& engine = rig.boot();
    const Block::pBlock root = rig.makeRoot();
    std::vector<size_t> links(std::size(DravelTest::kEffectChain));
    for (size_t k = 0; k < links.size(); ++k)
        links[k] = k;
    DravelTest::addEffectChain(*root, *engine.getBlockFactory(), rig.store, rig.firstHandle, rig.secondHandle,
                               rig.driveManager, links);
    const std::vector<int> ids = chainValueIds(rig.store);
    ASSERT_GT(ids.size(), links.size());
    const std::vector<cMetaSpec> metaSpecs = chainMetaSpecs(rig.store);
    ASSERT_GT(metaSpecs.size(), links.size() / 2);
    for (int id : ids)
        if (std::string(rig.store->getName(id)).ends_with("_Enable"))
            rig.store->setFloat(id, 1.0f);
    rig.publisher->publish(root);
    engine.prepare(2, 2, kRate, kHostFrames, true);
    rig.publisher->collect();

    std::atomic<long> rendered{0};
    std::atomic<bool> done{false};
    std::atomic<long> writes{0};
    std::atomic<long> metaWrites{0};
    std::atomic<long> marksWritten{0};
    std::thread writer([&] {
        std::mt19937 random(80);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        std::uniform_int_distribution<size_t> pick(0, ids.size() - 1);
        std::uniform_int_distribution<size_t> pickMeta(0, metaSpecs.size() - 1);
        std::vector<int> spelling(metaSpecs.size(), 0);
        long next = kWriteEvery;
        while (!done.load()) {
            if (rendered.load() < next) {
                std::this_thread::yield();
                continue;
            }
            next += kWriteEvery;
            for (int n = 0; n < 16; ++n)
                rig.store->setFloat(ids[pick(random)], value(random));
            for (int n = 0; n < 4; ++n) {
                const size_t k = pickMeta(random);
                spelling[k] ^= 1;
                const std::string& text = metaSpecs[k].fTexts[spelling[k]];
                rig.store->setData(metaSpecs[k].fId, text.c_str(), -1);
            }
            writes.fetch_add(16);
            metaWrites.fetch_add(4);
            marksWritten.fetch_add(1);
        }
    });

    std::vector<float> left(kHostFrames);
    std::vector<float> right(kHostFrames);
    float* channels[2] = {left.data(), right.data()};
    uint32_t noise = 12345;
    DravelTest::cAllocationTally tally;
    long nonFinite = 0;
    long firstInvalid = -1;
    long sounding = 0;
    const long calls = (kSeconds * static_cast<long>(kRate) + kHostFrames - 1) / kHostFrames;
    for (long call = 0; call < calls; ++call) {
        for (int i = 0; i < kHostFrames; ++i)
            for (float* channel : channels) {
                noise = noise * 1664525u + 1013904223u;
                channel[i] = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
            }
        std::feclearexcept(FE_INVALID);
        {
            const DravelTest::cScopedAllocationCount count(tally);
            engine.process(kHostFrames, channels, 2, 2, 0, nullptr);
        }
        if (std::fetestexcept(FE_INVALID) != 0 && firstInvalid < 0)
            firstInvalid = call;
        bool heard = false;
        for (const float* channel : channels)
            for (int i = 0; i < kHostFrames; ++i) {
                nonFinite += !std::isfinite(channel[i]);
                heard = heard || channel[i] != 0.0f;
            }
        sounding += heard;
        // The writes of one 100 ms mark go on while the next 100 ms render; a writer further behind is waited for.
        const long marks = rendered.fetch_add(kHostFrames) / kWriteEvery;
        while (marksWritten.load() < marks - 1)
            std::this_thread::yield();
    }
    done.store(true);
    writer.join();

    EXPECT_EQ(nonFinite, 0);
    EXPECT_EQ(firstInvalid, -1) << "FE_INVALID raised in host block " << firstInvalid;
    EXPECT_EQ(tally.fAllocations.load(), 0);
    EXPECT_EQ(tally.fMutexLocks.load(), 0);
    EXPECT_GE(writes.load(), 16 * (calls * kHostFrames / kWriteEvery - 2));
    EXPECT_EQ(metaWrites.load() * 4, writes.load());
    EXPECT_GT(sounding, 0);
}

} // namespace

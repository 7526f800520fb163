// Relations settled by the model sync against plain store writes: per relation, what does a write that drives
// queued relations cost compared with writing the target directly?

#include "dravel/lua/cModelSync.h"

#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

namespace {

struct cSetup
{
    std::shared_ptr<Model::iStore> store = ModelStore_createInstance(4096);
    std::unique_ptr<cModelSync> sync = std::make_unique<cModelSync>();
    int source = store->create("source", 0);
    int spec = store->create("spec", 1);

    cSetup() { sync->init(store); }
    void hook(const std::string& text)
    {
        store->setData(spec, text.c_str(), -1);
        sync->hookRelationSpecParam(spec);
    }
    // One changing write of the source and one doSync per iteration; returns the last value written.
    float drive(benchmark::State& state)
    {
        float value = 0.0f;
        for (auto _ : state) {
            value = value == 0.25f ? 0.5f : 0.25f;
            store->setFloat(source, value);
            sync->doSync(0.0f, false);
        }
        return value;
    }
    static std::string copy(int from, int to)
    {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "c %x %x ", from, to);
        return buffer;
    }
};

// 100 queued copies driven by one write: ten chains of ten links from one source, so the sync settles them in
// ten passes (a single chain of 100 links would need more passes than one doSync allows).
void BM_WriteThrough100QueuedRelations(benchmark::State& state)
{
    cSetup s;
    std::string text;
    int last = -1;
    for (int chain = 0; chain < 10; ++chain) {
        int from = s.source;
        for (int link = 0; link < 10; ++link) {
            const int to = s.store->create(("c" + std::to_string(chain) + "_" + std::to_string(link)).c_str(), 0);
            text += cSetup::copy(from, to);
            from = to;
        }
        last = from;
    }
    s.hook(text);
    const float value = s.drive(state);
    if (s.store->getFloat(last) != value)
        state.SkipWithError("chain did not settle");
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_WriteThrough100QueuedRelations);

// One pass of 768 queued copies of one source into 768 targets.
void BM_SyncPassWith768Relations(benchmark::State& state)
{
    cSetup s;
    std::string text;
    for (int i = 0; i < cRelationSpecHandler::kMaxRelationsPerSpec; ++i)
        text += cSetup::copy(s.source, s.store->create(("t" + std::to_string(i)).c_str(), 0));
    s.hook(text);
    s.drive(state);
    state.SetItemsProcessed(state.iterations() * cRelationSpecHandler::kMaxRelationsPerSpec);
}
BENCHMARK(BM_SyncPassWith768Relations);

// Baseline: the target written directly, one changing setFloat per item.
void BM_PlainSetFloat(benchmark::State& state)
{
    cSetup s;
    const int target = s.store->create("target", 0);
    float value = 0.0f;
    for (auto _ : state) {
        value = value == 0.25f ? 0.5f : 0.25f;
        s.store->setFloat(target, value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainSetFloat);

} // namespace

BENCHMARK_MAIN();

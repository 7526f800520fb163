// doQuery of the beats table over 50,000 generated records with grid, tempo and intensity scoring on, against the
// same query sorted with compareForSort alone, which computes both scores afresh in every comparison; the two
// orders are checked to be identical before measuring.

#include "bench/BenchSize.h"
#include "dravel/DravelMIDI/cDBQueryBeats.h"
#include "dravel/DravelMIDI/cDBTableBeats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

cDBTableBeats generatedTable()
{
    const int records = benchSize(50000, 2000);
    std::mt19937 random(106);
    cDBTableBeats table;
    for (int i = 0; i < records; ++i) {
        cDBRowBeats row;
        row.FileName = "beat" + std::to_string(i) + ".mid";
        row.Group = "Groove " + std::to_string(random() % 5000);
        row.Variant = "Variant " + std::to_string(random() % 8);
        row.Library = "Library";
        row.Category = "Rock";
        row.TimeSign = "4/4";
        row.Tempo = float(60 + random() % 120);
        row.IsBeat = true;
        row.Swing = float(random() % 100) / 100.0f;
        row.Intensity = float(random() % 100) / 100.0f;
        row.HH_Vel = uint32_t(random() & 0xFFFFFF);
        row.SN_Vel = uint32_t(random() & 0xFFFFFF);
        row.KK_Vel = uint32_t(random() & 0xFFFFFF);
        table.addBeat(row);
    }
    return table;
}

cDBQueryBeats scoringQuery()
{
    cDBQueryBeats query;
    query.fLibrary = query.fCategory = query.fTimeSign = "All";
    query.fWantBeats = query.fWantFills = true;
    query.fNearTempo = true;
    query.fHostTempo = 120;
    query.fTempoMin = 0;
    query.fTempoMax = 1000;
    query.fWeightTempo = 1;
    query.fIntensityEnable = true;
    query.fIntensityAmount = 0.7f;
    query.fWeightIntensity = 1;
    query.fGridEnable = true;
    query.fHHGrid = 0xA28A28;
    query.fSNGrid = 0x082082;
    query.fKKGrid = 0x800800;
    query.fWeightHH = query.fWeightSN = query.fWeightKK = 1;
    return query;
}

// doQuery's steps with the sort left to compareForSort.
void uncachedQuery(cDBTableBeats& table, const cDBQueryBeats& query)
{
    table.fQueryResult.clear();
    table.fInQueryResult.assign(table.fRows.size(), 0);
    for (size_t id = 0; id < table.fRows.size(); ++id)
        if (query.filter(table.fRows[id]))
            table.fQueryResult.push_back(int32_t(id));
    std::sort(table.fQueryResult.begin(), table.fQueryResult.end(), [&](int32_t a, int32_t b) {
        return query.compareForSort(table.fRows[size_t(a)], table.fRows[size_t(b)]);
    });
    for (int32_t id : table.fQueryResult)
        table.fInQueryResult[size_t(id)] = 1;
}

cDBTableBeats& checkedTable()
{
    static cDBTableBeats table = [] {
        cDBTableBeats generated = generatedTable();
        cDBQueryBeats query = scoringQuery();
        generated.doQuery(query);
        const std::vector<int32_t> cached = generated.fQueryResult;
        uncachedQuery(generated, query);
        if (cached != generated.fQueryResult || cached.size() != generated.fRows.size()) {
            std::fprintf(stderr, "the cached and the uncached query disagree\n");
            std::abort();
        }
        return generated;
    }();
    return table;
}

void BM_DoQueryScoreCache(benchmark::State& state)
{
    cDBTableBeats& table = checkedTable();
    cDBQueryBeats query = scoringQuery();
    for (auto _ : state) {
        table.doQuery(query);
        benchmark::DoNotOptimize(table.fQueryResult.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(table.fRows.size()));
}

void BM_ScoresInEveryComparisonBaseline(benchmark::State& state)
{
    cDBTableBeats& table = checkedTable();
    const cDBQueryBeats query = scoringQuery();
    for (auto _ : state) {
        uncachedQuery(table, query);
        benchmark::DoNotOptimize(table.fQueryResult.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(table.fRows.size()));
}

BENCHMARK(BM_DoQueryScoreCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScoresInEveryComparisonBaseline)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// A live waveform as the window paints it: 512 columns of style 0 read from the model (two descriptors of 512
// values, as the engine leaves them) and drawn as bars, against the same bars drawn by a plain loop of
// DrawFilledRect over a prepared array of bar heights, in the same run. The ratio of interest is the waveform's
// time over the plain loop's.

#include "dravel/WaveformDrawing/DrawWaveform.h"
#include "dravel/WaveformDrawing/cWaveformData.h"
#include "platform/common/model/ModelStore.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kColumns = 512, kHeight = 120;

struct cLiveWaveform
{
    cLiveWaveform()
    {
        for (int j = 0; j < 2; ++j) {
            std::vector<int32_t> ids = {-1, addFloat(kColumns), addFloat(300)};
            for (int k = 0; k < kColumns; ++k)
                ids.push_back(addFloat(0.5f + 0.45f * std::sin(float(k * (j + 1)) * 0.05f)));
            const int id = store->create(("descriptor" + std::to_string(j)).c_str(), 1);
            store->setData(id, ids.data(), int(ids.size() * 4));
            spec.fArrayIds[j] = id;
        }
        spec.fCount = kColumns;
        target.Create(kColumns + 16, kHeight + 16, 1);
        target.SetClipRect(sdRect{0, 0, kColumns + 16, kHeight + 16});
    }
    int addFloat(float v)
    {
        const int id = store->create(("v" + std::to_string(next++)).c_str(), 0);
        store->setFloat(id, v);
        return id;
    }

    Model::pStore store = ModelStore_createInstance(2000);
    WaveformDrawing::cWaveformData::cDataSpec spec;
    sdBitmap target;
    int next = 0;
};

void BM_LiveWaveformFromTheModel(benchmark::State& state)
{
    cLiveWaveform live;
    WaveformDrawing::cDrawSpec draw;
    draw.fBitmap = &live.target;
    draw.fX = 4;
    draw.fY = 8;
    draw.fWidth = kColumns;
    draw.fHeight = kHeight;
    draw.fColor = 0x40C0FF;
    draw.fAlpha = 0.8f;
    for (auto _ : state) {
        const WaveformDrawing::cWaveformData data(live.store, live.spec);
        WaveformDrawing::drawWaveform(draw, data);
    }
    state.SetItemsProcessed(state.iterations() * kColumns);
}
BENCHMARK(BM_LiveWaveformFromTheModel);

// Baseline: the bars of the same heights, prepared once, drawn by a plain loop.
void BM_PlainLoopOfBars(benchmark::State& state)
{
    cLiveWaveform live;
    const WaveformDrawing::cWaveformData data(live.store, live.spec);
    std::vector<int> heights(kColumns);
    for (int k = 0; k < kColumns; ++k)
        heights[size_t(k)] = int(
            float(kHeight) * std::max(std::fabs(data.fPeaks[size_t(k)]), std::fabs(data.fPeaks2[size_t(k)])) * 0.5f);
    const int mid = 8 + kHeight / 2;
    for (auto _ : state) {
        for (int k = 0; k < kColumns; ++k) {
            const int t = heights[size_t(k)];
            live.target.DrawFilledRect(sdRect{4 + kColumns - k, mid - t, 1, 2 * t}, 0x40C0FF, 5, 204);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kColumns);
}
BENCHMARK(BM_PlainLoopOfBars);

} // namespace

BENCHMARK_MAIN();

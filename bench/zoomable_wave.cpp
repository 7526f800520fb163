// A ten-minute stereo sample (48 kHz) drawn at full view into 1000 columns: the zoomable waveform's envelope from
// its min/max pyramid, against the naive envelope that scans every frame of a column and draws the same shapes,
// in the same run. The ratio of interest is the naive time over the pyramid's. Also the delay-reverb graph's draw.

#include "bench/BenchSize.h"
#include "dravel/DravelGUIUtils/cDurvexGraphDrawing.h"
#include "dravel/WaveformDrawing/cZoomableWaveForm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include <benchmark/benchmark.h>

namespace {

constexpr int kColumns = 1000, kHeight = 200;

const cZoomableWaveForm& tenMinutes()
{
    static const cZoomableWaveForm wave = [] {
        cZoomableWaveForm w;
        w.fChannels = 2;
        w.fFrames = size_t(48000) * benchSize<size_t>(600, 2);
        w.fSamples.resize(w.fFrames * 2);
        std::minstd_rand generator(1);
        for (size_t k = 0; k < w.fSamples.size(); ++k) {
            const float envelope = 0.5f + 0.4f * std::sin(float(k % w.fFrames) * 1e-5f);
            w.fSamples[k] = envelope * (float(generator() % 2001) / 1000.0f - 1.0f);
        }
        w.calculateMipLevels();
        return w;
    }();
    return wave;
}

struct cTarget
{
    cTarget()
    {
        bitmap.Create(kColumns + 8, kHeight + 8, 1);
        bitmap.SetClipRect(sdRect{0, 0, kColumns + 8, kHeight + 8});
    }
    sdBitmap bitmap;
    const sdRect rect{4, 4, kColumns, kHeight};
};

void BM_ZoomableCurveFullView(benchmark::State& state)
{
    const cZoomableWaveForm& wave = tenMinutes();
    cTarget target;
    for (auto _ : state) {
        wave.drawCurve(target.bitmap, target.rect, 0.0f, 1.0f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kColumns);
}
BENCHMARK(BM_ZoomableCurveFullView)->Unit(benchmark::kMillisecond);

// Baseline: every column's minimum and maximum scanned from all its frames of both channels, then the same lines
// and quadrilateral per column.
void BM_NaiveEnvelopeFullView(benchmark::State& state)
{
    const cZoomableWaveForm& wave = tenMinutes();
    cTarget target;
    const size_t n = wave.fFrames;
    const float h = float(kHeight), y = 4.0f;
    for (auto _ : state) {
        float prevTop = 0.0f, prevBottom = 0.0f;
        for (int u = 0; u < kColumns; ++u) {
            const size_t from = n * size_t(u) / kColumns, to = n * size_t(u + 1) / kColumns;
            float min = 1.0f, max = -1.0f;
            for (int c = 0; c < 2; ++c) {
                const auto [lo, hi] = std::minmax_element(wave.fSamples.begin() + std::ptrdiff_t(c * n + from),
                                                          wave.fSamples.begin() + std::ptrdiff_t(c * n + to));
                min = std::min(min, *lo);
                max = std::max(max, *hi);
            }
            const float top = (min * 0.5f + 0.5f) * h + y, bottom = top + (max - min) * 0.5f * h;
            const float x = 4.0f + float(u);
            if (u > 0) {
                target.bitmap.LinesBegin(1.0f);
                target.bitmap.LinesMoveTo(x - 1.0f, prevTop);
                target.bitmap.LinesLineTo(x, top);
                target.bitmap.LinesMoveTo(x - 1.0f, prevBottom);
                target.bitmap.LinesLineTo(x, bottom);
                target.bitmap.LinesDraw(0xFFFFFF, 5, 255);
                target.bitmap.PolygonBegin(x - 1.0f, prevTop);
                target.bitmap.PolygonLineTo(x, top);
                target.bitmap.PolygonLineTo(x, bottom);
                target.bitmap.PolygonLineTo(x - 1.0f, prevBottom);
                target.bitmap.PolygonDraw(0xFFFFFF, 5, 255);
            }
            prevTop = top;
            prevBottom = bottom;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kColumns);
}
BENCHMARK(BM_NaiveEnvelopeFullView)->Unit(benchmark::kMillisecond);

// The graph at its widest, with eight tails and spikes.
void BM_DurvexGraphDraw(benchmark::State& state)
{
    sdBitmap bitmap;
    bitmap.Create(512, 128, 1);
    bitmap.SetClipRect(sdRect{0, 0, 512, 128});
    cDurvexGraphDrawing graph;
    for (auto _ : state) {
        graph.draw(bitmap, 0.0f, 0.0f, 507.0f, 120.0f, 0.3f, 0.2f, 0.7f, 0.6f, 0.4f, 0.5f, 0.3f, 1, 0x3080FF, 160,
                   0xFFFFFF, 255);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DurvexGraphDraw)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

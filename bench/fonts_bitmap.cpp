// Text measuring and bitmap drawing. sdFontText::Create over 10^5 strings of 30 characters (and 512-character
// texts) must not allocate once its record exists; Draw of a 256x256 ARGB bitmap with the alpha blend into an
// 800x600 bitmap is measured against a naive per-pixel loop of the same blend in the same run, and against a copy of
// the same rows (memcpy), which moves the same bytes without blending.

#include "bench/AllocationCounter.h"
#include "raster/Bitmap.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

std::vector<std::string> makeTexts(size_t count, size_t length)
{
    std::mt19937 rng(7);
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789     .,";
    std::vector<std::string> texts(count);
    for (std::string& t : texts)
        for (size_t i = 0; i < length; ++i)
            t.push_back(letters[rng() % letters.size()]);
    return texts;
}

void BM_FontTextCreate(benchmark::State& state)
{
    const size_t length = size_t(state.range(0));
    const auto texts = makeTexts(length > 100 ? 1000 : 100000, length);
    sdFont font;
    font.CreateDefault(0);
    sdFontText text;
    text.Create(texts[0].c_str(), font, -1, -1, 0, 0); // the record and its buffers
    size_t i = 0;
    const long before = DravelBench::gAllocations.load();
    for (auto _ : state) {
        text.Create(texts[i].c_str(), font, 300, -1, 0x10, 0);
        benchmark::DoNotOptimize(text.GetWidth());
        i = i + 1 == texts.size() ? 0 : i + 1;
    }
    DravelBench::reportAllocations(state, before, true);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FontTextCreate)->Arg(30)->Arg(512);

void BM_DrawText512(benchmark::State& state)
{
    const auto texts = makeTexts(16, 512);
    sdFont font;
    font.CreateDefault(0);
    sdBitmap target;
    target.Create(800, 600, 0);
    size_t i = 0;
    const long before = DravelBench::gAllocations.load();
    for (auto _ : state) {
        target.DrawTextInRect(texts[i].c_str(), font, 0, 0, sdRect{0, 0, 800, 600}, 0xFFFFFF, 0x10, 0, 0, 255);
        i = (i + 1) % texts.size();
    }
    DravelBench::reportAllocations(state, before, true);
}
BENCHMARK(BM_DrawText512);

struct DrawFixture
{
    DrawFixture()
    {
        std::mt19937 rng(3);
        source.Create(256, 256, SGFX32_ALPHA);
        for (int k = 0; k < 256 * 256; ++k)
            source._access_bits()[k] = rng();
        target.Create(800, 600, 0);
    }
    sdBitmap source, target;
};

uint32_t channel(uint32_t p, int c)
{
    return (p >> (8 * c)) & 0xFF;
}

// The alpha blend per channel, one pixel at a time, written from its formula.
[[gnu::noinline]] void naiveAlphaDraw(uint32_t* dst, int dstPitch, const uint32_t* src, int w, int h, int x, int y)
{
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            uint32_t& d = dst[size_t(y + j) * dstPitch + x + i];
            const uint32_t s = src[size_t(j) * w + i];
            const uint32_t a = channel(s, 3);
            uint32_t out = 0;
            for (int c = 0; c < 3; ++c) {
                const int v = int(channel(d, c)) * 255 + (int(channel(s, c)) - int(channel(d, c))) * int(a);
                out |= uint32_t((v + (v >> 8) + 1) >> 8) << (8 * c);
            }
            d = out;
        }
}

void BM_DrawAlpha(benchmark::State& state)
{
    DrawFixture f;
    for (auto _ : state) {
        f.target.Draw(f.source, 300, 200, SD_BLEND_ALPHA, 255, 0x808080);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 256 * 256);
}
BENCHMARK(BM_DrawAlpha);

void BM_DrawAlphaNaive(benchmark::State& state)
{
    DrawFixture f;
    for (auto _ : state) {
        naiveAlphaDraw(f.target._access_bits(), 800, f.source._access_bits(), 256, 256, 300, 200);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 256 * 256);
}
BENCHMARK(BM_DrawAlphaNaive);

void BM_DrawRowsMemcpy(benchmark::State& state)
{
    DrawFixture f;
    for (auto _ : state) {
        for (int j = 0; j < 256; ++j)
            std::memcpy(f.target._access_bits() + size_t(200 + j) * 800 + 300,
                        f.source._access_bits() + size_t(j) * 256, 256 * sizeof(uint32_t));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 256 * 256);
}
BENCHMARK(BM_DrawRowsMemcpy);

} // namespace

BENCHMARK_MAIN();

// Deriving GUI bitmaps: the cache's resize calculation of a 1024 x 1024 image to 300 x 300 (a clone of the cached
// source, then the high-quality resize), against JUCE's high-quality rescale of the same picture in the same run.

#include "bench/BenchHome.h"
#include "dravel/DravelGUIUtils/cDravelGUIBitmap.h"
#include "dravel/globals/cDravelGlobals.h"
#include "platform/PlugWrap/JUCE/DravelUserResourceFuncs.h"

#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <juce_graphics/juce_graphics.h>

namespace {

constexpr int kSide = 1024, kTarget = 300;

juce::Image makePicture()
{
    juce::Image image(juce::Image::ARGB, kSide, kSide, false);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            image.setPixelAt(x, y, juce::Colour(uint8_t(x), uint8_t(y), uint8_t(x ^ y), uint8_t(255)));
    return image;
}

class cSetup
{
public:
    cSetup() : fRoot(makeBenchHome("/tmp/gui_bitmaps_XXXXXX")), fPicture(makePicture())
    {
        setUserResourceFuncsInitializer(&dravelGlobals_InitUserResourceFuncs);
        registerDravelGlobals();
        fGlobals = getDravelGlobals();
        juce::MemoryOutputStream png;
        juce::PNGImageFormat().writeImageToStream(fPicture, png);
        fGlobals->saveRawResource("app", "picture.png", false, static_cast<const char*>(png.getData()),
                                  uint32_t(png.getDataSize()), false);
        const std::string source = fGlobals->makeUserResourceKey(0, "app", "picture.png", false, "");
        fSource = fGlobals->getCachedUserResource(source)->acquire(false);
        fKey = fGlobals->makeUserCalculationKey(0, std::to_string(kTarget) + " " + std::to_string(kTarget), source);
    }
    ~cSetup()
    {
        fSource.reset();
        fGlobals.reset();
        setDravelGlobalsFactory({});
        juce::DeletedAtShutdown::deleteAll();
        std::error_code ignored;
        std::filesystem::remove_all(fRoot, ignored);
    }

    std::filesystem::path fRoot;
    juce::Image fPicture;
    pDravelGlobals fGlobals;
    std::shared_ptr<iUserResourceBase> fSource; // keeps the decoded source in the cache
    std::string fKey;
};

cSetup& setup()
{
    static cSetup s;
    return s;
}

void BM_ProcessBitmapResize(benchmark::State& state)
{
    cSetup& s = setup();
    for (auto _ : state) {
        int usage = 0;
        const auto made = dravelProcessBitmap(s.fKey, 0, usage);
        if (static_cast<const cDravelGUIBitmap&>(*made).fBitmap.GetWidth() != kTarget)
            state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(made);
    }
}
BENCHMARK(BM_ProcessBitmapResize)->Unit(benchmark::kMicrosecond);

void BM_JuceRescaledHighQuality(benchmark::State& state)
{
    cSetup& s = setup();
    for (auto _ : state) {
        juce::Image made = s.fPicture.rescaled(kTarget, kTarget, juce::Graphics::highResamplingQuality);
        benchmark::DoNotOptimize(made.getPixelData());
    }
}
BENCHMARK(BM_JuceRescaledHighQuality)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

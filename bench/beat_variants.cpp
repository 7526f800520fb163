// "beatVariation" through the proc (groove tables in, tables of decoded lanes out, cached models) against the two
// cBeatVariants::run calls it makes on the same lanes, in the same run. Models: the groove auto-encoder of the
// tests with latent size 32 (64 x 32 weights each way). Items: proc calls, pairs of runs.

#include "bench/AudioProcsBenchWindow.h"
#include "dravel/DravelSoundAnalysis/TFLiteUtils.h"
#include "tests/support/TinyTfliteModel.h"
#include "tests/support/instance/FakeDravelInstance.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kLatent = 32;
constexpr const char* kBeatMetadata = R"({"latent_dim": 32})";

TinyTflite::cAutoencoderModels beatBenchModels()
{
    TinyTflite::cAutoencoderModels models = TinyTflite::autoencoder(kLatent);
    DravelTest::appendZip(models.encoder, {{"metadata.json", kBeatMetadata}});
    return models;
}

float beatBenchValue(size_t groove, size_t lane, size_t step)
{
    return ((groove * 7 + lane * 3 + step) % 5) * 0.25f;
}

// The double's flat look-up walks the domain's folder on every call; here the proc's two full paths are joined, so
// that the figure is the proc's own work.
class cJoinedPathGlobals : public DravelBench::cWindowBenchGlobals
{
public:
    std::string getFullPath(const char* domain, const char* path, bool) override
    {
        // A domain's folder is checked and made once; the folder walk and path arithmetic are no part of the proc.
        auto found = fFolders.find(domain);
        if (found == fFolders.end())
            found = fFolders.emplace(domain, domainFolder(domain).string() + "/").first;
        return found->second + path;
    }

private:
    std::map<std::string, std::string, std::less<>> fFolders;
};

class cBeatVariantsBench
    : public DravelBench::cAudioProcsBenchWindow<DravelTest::cFakeDravelInstance, cJoinedPathGlobals>
{
public:
    cBeatVariantsBench()
    {

        const TinyTflite::cAutoencoderModels models = beatBenchModels();
        fGlobals->saveRawResource("sound", "enc.tflite", true, models.encoder.data(),
                                  static_cast<uint32_t>(models.encoder.size()), false);
        fGlobals->saveRawResource("sound", "dec.tflite", true, models.decoder.data(),
                                  static_cast<uint32_t>(models.decoder.size()), false);
        open();
    }

    cLuaGGUIWindow& window() { return *fWindow; }
};

cBeatVariantsBench* gBeatBench = nullptr;

const std::vector<std::string> kLaneNames = {"hat", "kick", "snare", "tom"};

void BM_BeatVariationProc(benchmark::State& state)
{
    Diluculum::LuaValueMap grooves;
    for (size_t g = 0; g < 2; ++g) {
        Diluculum::LuaValueMap lanes;
        for (size_t l = 0; l < 4; ++l) {
            Diluculum::LuaValueMap steps;
            for (size_t s = 0; s < 16; ++s)
                steps[Diluculum::LuaValue(static_cast<double>(s + 1))] = beatBenchValue(g, l, s);
            lanes[Diluculum::LuaValue(kLaneNames[l])] = steps;
        }
        grooves[Diluculum::LuaValue(g == 0 ? "A" : "B")] = lanes;
    }
    const Diluculum::LuaValueList args = {"beatVariation", "sound", "enc.tflite", "dec.tflite", grooves, 0.2, 0.8};
    for (auto _ : state) {
        Diluculum::LuaValueList results;
        gBeatBench->window().proc("beatVariation", args, results);
        benchmark::DoNotOptimize(results);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BeatVariationProc)->Unit(benchmark::kMicrosecond);

void BM_BeatVariantsRunTwice(benchmark::State& state)
{
    const TinyTflite::cAutoencoderModels models = beatBenchModels();
    QIM::cBeatVariants beats(std::make_shared<const std::vector<char>>(models.encoder),
                             std::make_shared<const std::vector<char>>(models.decoder));
    QIM::cBeatVariants::tLanes grooves[2];
    for (size_t g = 0; g < 2; ++g)
        for (size_t l = 0; l < 4; ++l) {
            grooves[g].emplace_back();
            for (size_t s = 0; s < 16; ++s)
                grooves[g][l].push_back(beatBenchValue(g, l, s));
        }
    const QIM::cBeatVariants::tLanes ranges = {{0.0f, 1.0f}, {0.0f, 1.0f}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(beats.run(grooves[0], {0.2f, 0.8f}, ranges, false));
        benchmark::DoNotOptimize(beats.run(grooves[1], {0.2f, 0.8f}, ranges, false));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BeatVariantsRunTwice)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    {
        cBeatVariantsBench bench;
        gBeatBench = &bench;
        benchmark::RunSpecifiedBenchmarks();
        gBeatBench = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}

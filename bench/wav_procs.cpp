// The WAV procs against the plain work they wrap, in the same run: "getWavPeaks" of a loaded 10-minute stereo
// 44.1 kHz file (decoded once, before the timing) against a max-abs loop over the same floats plus the drawer's
// copy and pyramid; "trimWavFile" of 60 s of a 70 s stereo file against libsndfile reading the same range from the
// same file and writing it as a 24-bit WAV. Items: frames.

#include "bench/BenchSize.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/audioprocs/AudioProcs.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/WaveformDrawing/cZoomableWaveForm.h"
#include "dravel/globals/DravelGlobalsServicesImpl.h"
#include "platform/PlugWrap/JUCE/DravelUserResourceFuncs.h"
#include "platform/PlugWrap/JUCE/cDravelSampleData.h"
#include "platform/audio/api/BusLayoutsForTesting.h"
#include "platform/audio/api/cAudioSample.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelStore.h"
#include "tests/support/instance/WindowBenchDoubles.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <malloc.h>
#include <sndfile.h>

namespace {

constexpr int kRate = 44100;
constexpr int kPoints = 1000;
const int kPeakSeconds = benchSize(600, 2);
const int kTrimSeconds = benchSize(60, 1);
const int kTrimStart = benchSize(5, 1);

// A stereo 16-bit WAV of a tone with a slow swell, so that the peaks differ from point to point.
std::vector<unsigned char> toneWav(int seconds)
{
    const size_t frames = size_t(seconds) * kRate;
    std::vector<float> planar(frames * 2);
    for (size_t f = 0; f < frames; ++f) {
        const float swell = 0.5f + 0.4f * std::sin(float(f) * 1e-5f);
        planar[f] = swell * std::sin(float(f) * 0.0627f);
        planar[frames + f] = swell * std::sin(float(f) * 0.0391f);
    }
    return QIM::cAudioSample(std::move(planar), 2, kRate, false).GetWavData(0, -1, 16);
}

class cWavProcsBench
{
public:
    cWavProcsBench()
    {
        QIM::infoTracing(false);
        QIM::verboseTracing(false, false);
        setUserResourceFuncsInitializer(&dravelGlobals_InitUserResourceFuncs);
        dravelGlobals_FillUserResourceFuncs();
        setDravelSampleLoader(createAudioSampleLoader());
        resetProcProviders();
        registerDravelAudioProcs();
        resetBusLayoutsForTesting();
        fGlobals->saveTextResource("luasystem", "BaseSystem.lua", false,
                                   "function luaErrorFunc(message) return tostring(message) end", false);
        fGlobals->saveTextResource("app", "GUIBoot.lua", false, "", false);
        fStore->setData(fStore->create("Platform", 1), "linux", -1);
        fStore->create("Peaks", 1);
        save("long.wav", toneWav(kPeakSeconds));
        save("trim.wav", toneWav(kTrimStart + kTrimSeconds + 5));
        fWindow = std::make_unique<cLuaGGUIWindow>(&fInstance, fStore, fStore->createObserverHandle(nullptr, false, -1),
                                                   fStore->createObserverHandle(nullptr, false, -1),
                                                   std::make_shared<Block::cDriveManager>());
        fHandle = call({"loadWavFile", "app", "long.wav", false}).at(0).asNumber();
        // Decoded here, once: the timed calls find the sample in the cache entry.
        call({"getWavPeaks", fHandle, double(kPoints), "Peaks"});
        fLoaded = std::dynamic_pointer_cast<cDravelSampleData>(
            fGlobals->getUserResource(2, "app", "long.wav", false, "")->acquire(false));
    }
    ~cWavProcsBench()
    {
        fWindow.reset();
        resetProcProviders();
        setWindowProcStateFactory({}, eWindowProcStateSlot::kAudioProcs);
        resetBusLayoutsForTesting();
        setDravelSampleLoader(nullptr);
        setUserResourceFuncsInitializer(nullptr);
        dravelGlobals_FillUserResourceFuncs();
        juce::DeletedAtShutdown::deleteAll();
    }

    Diluculum::LuaValueList call(const Diluculum::LuaValueList& args)
    {
        Diluculum::LuaValueList results;
        fWindow->proc(args.at(0).asString(), args, results);
        return results;
    }
    const QIM::cAudioSample& loaded() const { return *fLoaded->fSample; }
    double handle() const { return fHandle; }
    std::string fullPath(const char* domain, const char* path) { return fGlobals->getFullPath(domain, path, false); }

private:
    void save(const char* path, const std::vector<unsigned char>& bytes)
    {
        fGlobals->saveRawResource("app", path, false, reinterpret_cast<const char*>(bytes.data()),
                                  uint32_t(bytes.size()), false);
    }

    std::shared_ptr<DravelBench::cWindowBenchGlobals> fGlobals = std::make_shared<DravelBench::cWindowBenchGlobals>();
    DravelTest::cGlobalsRegistration fRegistration{fGlobals};
    Model::pStore fStore = ModelStore_createInstance(10000);
    DravelTest::cFakeDravelInstance fInstance;
    std::unique_ptr<cLuaGGUIWindow> fWindow;
    double fHandle = -1;
    std::shared_ptr<cDravelSampleData> fLoaded;
};

// Made by main around the run, so that the window and the desktop go before the program's statics.
cWavProcsBench* gBench = nullptr;

void BM_GetWavPeaksProc(benchmark::State& state)
{
    const Diluculum::LuaValueList args = {"getWavPeaks", gBench->handle(), double(kPoints), "Peaks"};
    for (auto _ : state)
        gBench->call(args);
    state.SetItemsProcessed(state.iterations() * gBench->loaded().getFrameCount());
}
BENCHMARK(BM_GetWavPeaksProc)->Unit(benchmark::kMillisecond);

// What the proc cannot do without: the drawer's copy and pyramid, and one max-abs pass over both channels.
void BM_PeaksPlainLoop(benchmark::State& state)
{
    const QIM::cAudioSample& sample = gBench->loaded();
    const size_t frames = size_t(sample.getFrameCount());
    const float* left = sample.getChannelData(0);
    const float* right = sample.getChannelData(1);
    const size_t perPoint = frames / kPoints;
    cZoomableWaveForm drawer;
    std::vector<float> peaks(kPoints);
    for (auto _ : state) {
        drawer.fChannels = 2;
        drawer.fFrames = frames;
        drawer.fSamples.assign(left, left + 2 * frames);
        drawer.calculateMipLevels();
        for (size_t p = 0; p < size_t(kPoints); ++p) {
            float m = 0.0f;
            for (size_t f = p * perPoint; f < (p + 1) * perPoint; ++f)
                m = std::max(m, std::max(std::fabs(left[f]), std::fabs(right[f])));
            peaks[p] = m;
        }
        benchmark::DoNotOptimize(peaks.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(frames));
}
BENCHMARK(BM_PeaksPlainLoop)->Unit(benchmark::kMillisecond);

void BM_TrimWavFileProc(benchmark::State& state)
{
    const Diluculum::LuaValueList args = {"trimWavFile", "app", "trim.wav",         "app",
                                          "cut.wav",     false, double(kTrimStart), double(kTrimStart + kTrimSeconds)};
    for (auto _ : state)
        gBench->call(args);
    state.SetItemsProcessed(state.iterations() * int64_t(kTrimSeconds) * kRate);
}
BENCHMARK(BM_TrimWavFileProc)->Unit(benchmark::kMillisecond);

void BM_TrimLibsndfile(benchmark::State& state)
{
    const std::string source = gBench->fullPath("app", "trim.wav");
    const std::string destination = gBench->fullPath("app", "cut-sndfile.wav");
    const sf_count_t frames = sf_count_t(kTrimSeconds) * kRate;
    for (auto _ : state) {
        std::vector<float> buffer;
        SF_INFO in{};
        SNDFILE* reader = sf_open(source.c_str(), SFM_READ, &in);
        if (reader == nullptr) {
            state.SkipWithError("libsndfile cannot open the source");
            return;
        }
        buffer.resize(size_t(frames) * size_t(in.channels));
        sf_seek(reader, sf_count_t(kTrimStart) * kRate, SEEK_SET);
        const sf_count_t read = sf_readf_float(reader, buffer.data(), frames);
        sf_close(reader);
        SF_INFO out{};
        out.samplerate = in.samplerate;
        out.channels = in.channels;
        out.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* writer = sf_open(destination.c_str(), SFM_WRITE, &out);
        if (writer == nullptr || read != frames) {
            state.SkipWithError("libsndfile cannot trim");
            return;
        }
        sf_writef_float(writer, buffer.data(), read);
        sf_close(writer);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(frames));
}
BENCHMARK(BM_TrimLibsndfile)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // A long-running application's heap: large blocks are reused rather than mapped and faulted in anew for every
    // call, whichever benchmark runs first (glibc otherwise raises its threshold only after the first large free).
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);
    benchmark::Initialize(&argc, argv);
    {
        cWavProcsBench bench;
        gBench = &bench;
        benchmark::RunSpecifiedBenchmarks();
        gBench = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}

/*
 * Cuts a loop into slices with the window's splicer and publishes the outcome. The sample is
 * loaded, reduced to mono and processed; the slices and two envelopes then go as raw bytes into
 * three model values named by the script, and the fingerprints go to the window as slice levels.
 * The script receives the slices as text and the sample's frame count.
 */
#include "dravel/DravelGUI/audioprocs/SpliceLoopProc.h"

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/audioprocs/cAudioProcsState.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelSoundAnalysis/WaveSplicer.h"
#include "platform/audio/api/AudioSampleResource.h"
#include "platform/common/model/MetaParams.h"

#include <string>
#include <vector>

namespace {

constexpr float kDefaultLoudnessWindow = 0.1f;
constexpr int kDefaultBands = 9;

float spliceFloatArgument(const Diluculum::LuaValueList& args, size_t k)
{
    return static_cast<float>(procArgument(args, k).asNumber());
}

// An empty vector writes the empty value.
template <typename T> void writeSpliceBytes(const Model::pStore& store, int id, const std::vector<T>& values)
{
    // The size is in bytes, so three floats are written as 12. Elements are copied as they lie in
    // memory, so T must be a plain type without pointers. The explicit null is needed because
    // data() of an empty vector may be non-null.
    store->setData(id, values.empty() ? nullptr : values.data(), static_cast<int>(values.size() * sizeof(T)));
}

} // namespace

void procSpliceLoop(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const std::string& domain = procStringArgument(args, 1);
    const std::string& path = procStringArgument(args, 2);
    const bool flat = procArgument(args, 3).asBoolean();
    const int envelopePoints = procIntArgument(args, 4);
    const std::string& slicesName = procStringArgument(args, 5);
    const std::string& peakName = procStringArgument(args, 6);
    const std::string& transientName = procStringArgument(args, 7);
    const float cutoff = spliceFloatArgument(args, 8);
    const float sensitivity = spliceFloatArgument(args, 9);
    const float minSpacing = spliceFloatArgument(args, 10);
    // Arguments 11 and 12 are optional: a call that ends at 10 uses 0.1 and 9. They go by
    // position, so bands can be given only together with a loudness window.
    const float loudnessWindow = hasProcArgument(args, 11) ? spliceFloatArgument(args, 11) : kDefaultLoudnessWindow;
    const int bands = hasProcArgument(args, 12) ? procIntArgument(args, 12) : kDefaultBands;

    // The store creates nothing here: a name it does not hold fails before the sample is loaded.
    const Model::pStore& store = window.getStore();
    const int slicesId = Model::nameToIdThrowOnFail(store, slicesName.c_str());
    const int peakId = Model::nameToIdThrowOnFail(store, peakName.c_str());
    const int transientId = Model::nameToIdThrowOnFail(store, transientName.c_str());

    const QIM::cAudioSample sample = getAudioSampleFromDravelResource(domain, path, flat, 0, -1, -1, -1);
    const std::vector<float> mono = sample.GetMonoData(0, -1);
    // Both entries point to the same mono buffer, so either index reads valid data. The buffer
    // must live until processAudio returns.
    const float* channels[2] = {mono.data(), mono.data()};
    cWaveSplicer& splicer = cAudioProcsState::of(window).splicer();
    splicer.processAudio(channels, 1, sample.getSampleRate(), sample.getFrameCount(), envelopePoints, cutoff,
                         sensitivity, minSpacing, loudnessWindow, bands);

    // The model values and slice levels are written only after processing has finished, so an
    // error while loading or splicing leaves the previous ones in place.
    writeSpliceBytes(store, slicesId, splicer.slices);
    writeSpliceBytes(store, peakId, splicer.peakEnvelope);
    writeSpliceBytes(store, transientId, splicer.transientEnvelope);
    window.setSliceLevels(splicer.fingerprints);

    results.emplace_back(spliceSlicesText(splicer));
    results.emplace_back(static_cast<double>(sample.getFrameCount()));
}

void registerSpliceLoopProc()
{
    registerProcProvider("spliceLoop", &procSpliceLoop);
}

#pragma once
// The sound analysis procs over a one-channel 44.1 kHz WAV of two seconds with a peak at frame 1000 and one at
// frame 44400, a clustering model that answers each row's position of its largest sample (rows of 4410), a
// two-output classifier and a denoiser pair that gives each window back (W 64), all flat names of the "sound"
// domain.

#include "dravel/DravelGUI/audioprocs/cAudioProcsState.h"
#include "platform/audio/api/cAudioSample.h"
#include "tests/dravel/DravelGUI/audioprocs/AudioProcsFixture.h"
#include "tests/support/TinyTfliteModel.h"

#include <string>
#include <vector>

namespace DravelTest {

class cSoundAnalysisProcsTest : public cAudioProcsTest
{
protected:
    static constexpr const char* kDomain = "sound";
    static constexpr const char* kSample = "take.wav";
    static constexpr const char* kClustering = "clusters.tflite";
    static constexpr const char* kClassifier = "classes.tflite";
    static constexpr const char* kMask = "mask.tflite";
    static constexpr const char* kSignal = "signal.tflite";

    cSoundAnalysisProcsTest()
    {
        std::vector<float> signal(88200, 0.01f);
        signal[1000] = 0.9f;
        signal[44400] = 0.8f;
        saveBytes(kSample, QIM::cAudioSample(std::move(signal), 1, 44100, false).GetWavData(0, -1, 24));
        std::vector<char> clustering = TinyTflite::argmaxRows(4410);
        appendZip(clustering,
                  {{"metadata.json", R"({"encoder": {"sample_rate": 44100}, "input_data_duration": 0.1})"}});
        saveBytes(kClustering, clustering);
        std::vector<char> classifier = TinyTflite::classifier({"a", "b"}, {2, 1}, 16384);
        appendZip(classifier, {{"classifier-a.txt", "dog\ncat\n"}, {"classifier-b.txt", "x\n"}});
        saveBytes(kClassifier, classifier);
        const TinyTflite::cDenoiserModels denoiser = TinyTflite::identityWithState(64, 8);
        saveBytes(kMask, denoiser.mask);
        saveBytes(kSignal, denoiser.signal);
    }

    template <class tBytes> void saveBytes(const char* name, const tBytes& bytes)
    {
        fGlobals->saveRawResource(kDomain, name, true, reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<uint32_t>(bytes.size()), false);
    }

    // The nine arguments of "smartDenoise" after the options table, W and H 64 (frames do not overlap, so the
    // identity networks give the signal back), into the "out" domain.
    static Diluculum::LuaValueList denoiseArguments(const std::string& samplePath, const std::string& suffix)
    {
        return {kDomain, samplePath, kDomain, kMask, kSignal, 64.0, 64.0, suffix, "out"};
    }

    static Diluculum::LuaValueMap slice(double start, double end)
    {
        Diluculum::LuaValueMap entry;
        entry[Diluculum::LuaValue("samplePos")] = start;
        entry[Diluculum::LuaValue("sampleEndPos")] = end;
        return entry;
    }
    // {0 .. 44100, 44100 .. -1}.
    static Diluculum::LuaValueMap twoSlices()
    {
        Diluculum::LuaValueMap slices;
        slices[Diluculum::LuaValue(1.0)] = slice(0, 44100);
        slices[Diluculum::LuaValue(2.0)] = slice(44100, -1);
        return slices;
    }
    static Diluculum::LuaValueList sliceArguments(const Diluculum::LuaValueMap& slices, const char* model,
                                                  const char* modelDomain = kDomain)
    {
        return {kDomain, kSample, slices, modelDomain, model};
    }
};

} // namespace DravelTest

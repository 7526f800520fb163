/*
 * Runs the window's cached clustering, classifying and denoising models on sample resources and
 * turns their output into Lua tables or WAV resources. Arguments are read first; then the model
 * runner is fetched, the sample loaded and the model run, all inside withSoundAnalysis. Clustering
 * and classifying share one argument layout, read by sliceArguments, while denoising has its own.
 * Results are handed to the script only after the callback has returned, so a failed run adds
 * none.
 */
#include "dravel/DravelGUI/audioprocs/SoundAnalysisProcs.h"

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/ProgressHandler.h"
#include "dravel/DravelGUI/audioprocs/cAudioProcsState.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelSoundAnalysis/TFLiteUtils.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/audio/api/AudioSampleResource.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueMap;

// Both slice fields are required: a missing one throws instead of counting as 0, which would pass
// for a valid position.
int32_t sliceField(const LuaValueMap& entry, const char* name)
{
    const auto found = entry.find(LuaValue(name));
    if (found == entry.end())
        QIM_THROW(std::out_of_range("map::at:  key not found"));
    return Diluculum::truncateToInt(found->second.asNumber());
}

// Arguments 1 to 5 of both procs: sample domain and path, slice table, model domain and path.
struct cSliceArguments
{
    std::string sampleDomain;
    std::string samplePath;
    std::vector<QIM::SampleSliceMeta> slices;
    std::string modelDomain;
    std::string modelPath;
};

cSliceArguments sliceArguments(const Diluculum::LuaValueList& args)
{
    cSliceArguments read{procStringArgument(args, 1), procStringArgument(args, 2), {}, {}, {}};
    // Only the entries are kept, not their keys: a table with keys 1, 2 and 4 becomes a plain
    // vector of three slices. The procs number their answers by position from 1, not by the
    // script's keys.
    for (const auto& [key, entry] : procArgument(args, 3).asTable()) {
        const LuaValueMap& fields = entry.asTable();
        read.slices.push_back({sliceField(fields, "samplePos"), sliceField(fields, "sampleEndPos")});
    }
    read.modelDomain = procStringArgument(args, 4);
    read.modelPath = procStringArgument(args, 5);
    return read;
}

QIM::cAudioSample sliceSample(const cSliceArguments& read)
{
    return getAudioSampleFromDravelResource(read.sampleDomain, read.samplePath, true, 0, -1, -1, -1);
}

// The outputs are WAV whatever the sample was, and the loaders pick a decoder by extension.
std::string denoisedExtension(const std::string& extension)
{
    // Only the comparison uses lower case. ".WAV" is returned as it came, while ".mp3" or an empty
    // extension becomes ".wav". The lambda takes unsigned char because tolower is undefined for
    // negative values, which a plain char can give for non-ASCII bytes.
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == ".wav" || lower == ".wave" ? extension : ".wav";
}

void saveDenoiserOutput(const std::string& domain, const std::string& name, const QIM::cAudioSample& sample)
{
    // The encoded bytes stay in this local for the whole save call, which gets only a pointer and
    // a length.
    const std::vector<unsigned char> bytes = sample.GetWavData(0, -1, 24);
    getDravelGlobals()->saveRawResource(domain.c_str(), name.c_str(), false,
                                        reinterpret_cast<const char*>(bytes.data()),
                                        static_cast<uint32_t>(bytes.size()), false);
}

} // namespace

void procSmartClustering(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const cSliceArguments read = sliceArguments(args);
    LuaValueMap clusters;
    cAudioProcsState::of(window).withSoundAnalysis([&](cSoundAnalysisCaches& caches) {
        // The runner belongs to the caches and is used by reference, so it must not leave this
        // callback, where the lock protects it.
        QIM::cSmartClustering& clustering = caches.clustering(read.modelDomain, read.modelPath);
        const std::vector<int32_t> numbers = clustering.run(sliceSample(read), read.slices);
        // Lua lists start at 1, hence k + 1. The keys rise steadily, so the end is the right hint
        // for each insertion.
        for (size_t k = 0; k < numbers.size(); ++k)
            clusters.emplace_hint(clusters.end(), static_cast<double>(k + 1), static_cast<double>(numbers[k]));
    });
    results.emplace_back(std::move(clusters));
}

void procSmartCategorize(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const cSliceArguments read = sliceArguments(args);
    LuaValueMap outputs;
    cAudioProcsState::of(window).withSoundAnalysis([&](cSoundAnalysisCaches& caches) {
        QIM::cSmartClassifier& classifier = caches.classifier(read.modelDomain, read.modelPath);
        // The answer is nested three deep: output name, then slice number from 1, then label with
        // its score. A script reads the score of label "a" for the second slice as
        // outputs[name][2]["a"].
        for (const auto& [name, perSlice] : classifier.run(sliceSample(read), read.slices)) {
            LuaValueMap slices;
            for (size_t k = 0; k < perSlice.size(); ++k) {
                LuaValueMap scores;
                for (const auto& [label, score] : perSlice[k])
                    scores[LuaValue(label)] = static_cast<double>(score);
                slices.emplace_hint(slices.end(), static_cast<double>(k + 1), std::move(scores));
            }
            outputs[LuaValue(name)] = std::move(slices);
        }
    });
    results.emplace_back(std::move(outputs));
}

void procSmartDenoise(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    // The value is not used; the call is there for its check. An empty argument list or an element
    // 0 that is not a table throws before progress is set up.
    args.at(0).asTable();
    Model::cProgressHandler progress(window.getStore(), "SmartDenoise", window.observerHandle(), &window.stopChecker());
    const std::string& sampleDomain = procStringArgument(args, 1);
    const std::string& samplePath = procStringArgument(args, 2);
    const std::string& modelDomain = procStringArgument(args, 3);
    const std::string& maskPath = procStringArgument(args, 4);
    const std::string& signalPath = procStringArgument(args, 5);
    const int windowLength = procIntArgument(args, 6);
    const int hopSize = procIntArgument(args, 7);
    const std::string& suffix = procStringArgument(args, 8);
    // The suffix ends up inside both output names, and so does the sample's stem, which has no
    // directory part. The check comes before the model and the sample are loaded, so a refused
    // suffix costs no run.
    const std::string& outputDomain = procStringArgument(args, 9);
    // The names go to the top of the output domain; a script's suffix must not lead elsewhere.
    if (suffix.find_first_of("/\\") != std::string::npos || suffix.find("..") != std::string::npos)
        QIM_THROW(std::runtime_error("smartDenoise: invalid name suffix"));
    const boost::filesystem::path path(samplePath);
    const std::string stem = path.stem().string();
    const std::string extension = denoisedExtension(path.extension().string());
    // For "drums/kick.aif" and the suffix "_2" the names are "kick_denoised_2.wav" and
    // "kick_diff_2.wav".
    const std::string denoisedName = stem + "_denoised" + suffix + extension;
    const std::string differenceName = stem + "_diff" + suffix + extension;

    cAudioProcsState::of(window).withSoundAnalysis([&](cSoundAnalysisCaches& caches) {
        QIM::cSmartDenoiser& denoiser = caches.denoiser(modelDomain, maskPath, signalPath);
        const QIM::cAudioSample sample =
            getAudioSampleFromDravelResource(sampleDomain, samplePath, true, 0, -1, -1, -1);
        const QIM::cAudioSample denoised = denoiser.run(sample, windowLength, hopSize, progress);
        // The removed part is the original minus the denoised copy. It is computed before either
        // file is saved, so an error in the run or the subtraction leaves no output behind.
        const QIM::cAudioSample difference = sample - denoised;
        saveDenoiserOutput(outputDomain, denoisedName, denoised);
        saveDenoiserOutput(outputDomain, differenceName, difference);
    });
    // The script gets the domain and both final names, so it need not repeat the rules for stem,
    // suffix and extension.
    results.emplace_back(outputDomain);
    results.emplace_back(denoisedName);
    results.emplace_back(differenceName);
}

void registerSoundAnalysisProcs()
{
    registerProcProvider("smartClustering", &procSmartClustering);
    registerProcProvider("smartCategorize", &procSmartCategorize);
    registerProcProvider("smartDenoise", &procSmartDenoise);
}

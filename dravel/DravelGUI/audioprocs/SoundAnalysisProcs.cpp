#include "dravel/DravelGUI/audioprocs/SoundAnalysisProcs.h"

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/audioprocs/cAudioProcsState.h"
#include "dravel/DravelSoundAnalysis/TFLiteUtils.h"
#include "platform/audio/api/AudioSampleResource.h"
#include "platform/common/LogUtils.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueMap;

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

} // namespace

void procSmartClustering(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const cSliceArguments read = sliceArguments(args);
    LuaValueMap clusters;
    cAudioProcsState::of(window).withSoundAnalysis([&](cSoundAnalysisCaches& caches) {
        QIM::cSmartClustering& clustering = caches.clustering(read.modelDomain, read.modelPath);
        const std::vector<int32_t> numbers = clustering.run(sliceSample(read), read.slices);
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

void registerSoundAnalysisProcs()
{
    registerProcProvider("smartClustering", &procSmartClustering);
    registerProcProvider("smartCategorize", &procSmartCategorize);
}

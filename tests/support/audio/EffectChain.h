#pragma once
// Every effect type of the block system (and its routing blocks) in one series chain, as the whole-chain test and
// the chain benchmark build it through the engine: the type, its argument string and the ports that carry the
// chain (the routing blocks name theirs otherwise). The plug-chain block runs the fake chain (FakePlugChain.h),
// which must be registered. Header-only, so that the benchmarks (built without the tests) share it.

#include "platform/audio/BlockSystem/iConstruct.h"
#include "platform/audio/api/cCreateArguments.h"
#include "platform/audio/api/iBlockFactory.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace DravelTest {

struct cChainLink
{
    const char* fType;
    const char* fArguments;
    const char* fIn = "in";
    const char* fOut = "out";
};

// In chain order. The gain block's argument names its factor: the block's prefix + "Vol" (see chainArguments).
inline const cChainLink kEffectChain[] = {
    {"cGain", "Vol"},
    {"cDelay", ""},
    {"cSmoothDelay", ""},
    {"cPitchShifter", ""},
    {"cPhaser", ""},
    {"cTremolo", ""},
    {"cChorus", ""},
    {"cWobbler", ""},
    {"cFlutter", ""},
    {"cStereoWidth", ""},
    {"cLimiter", ""},
    {"cSimpleComp", ""},
    {"cClickFix", ""},
    {"cBitColor", ""},
    {"cSampleDegrader", ""},
    {"cReso12", ""},
    {"cResoX", ""},
    {"cReso1", ""},
    {"cNoise", ""},
    {"cNoiseFX", ""},
    {"cTransientShaper", ""},
    {"cTransientShaperFX", ""},
    {"cShaperFXAutomation", ""},
    {"cSimpleReverb", ""},
    {"cPlugChain", "stereo,gain\ttail\tmeter"},
    {"cCrossover", "", "in", "lo"},
    {"cPeakMeasure", ""},
    {"cAudioWaveViz", ""},
    {"cSplit", "1,1", "in", "o00"},
    {"cMonoToStereo", "", "inMono", "out"},
    {"cMerge", "2", "i00", "out"},
    {"cSelector", "in,1,ch,2", "i00", "out"},
};

inline constexpr const char* kUnbuiltRefusal = "block type not available in this build: ";

// The name and prefix of the k-th link: "E07" and "E07_".
inline std::string chainName(size_t k)
{
    char name[8];
    std::snprintf(name, sizeof name, "E%02zu", k);
    return name;
}

inline std::string chainArguments(const cChainLink& link, const std::string& prefix)
{
    return std::string(link.fType) == "cGain" ? prefix + link.fArguments : link.fArguments;
}

// The types of the chain whose factory entry still refuses as not built, in chain order.
inline std::vector<std::string> unbuiltChainTypes(Block::iBlockFactory& factory, const Model::pStore& store,
                                                  const std::shared_ptr<Model::iObserverHandle>& firstHandle,
                                                  const std::shared_ptr<Model::iObserverHandle>& secondHandle,
                                                  const Block::pDriveManager& driveManager)
{
    std::vector<std::string> unbuilt;
    for (size_t k = 0; k < std::size(kEffectChain); ++k) {
        const cChainLink& link = kEffectChain[k];
        const std::string prefix = "Probe" + chainName(k) + "_";
        try {
            factory.createBlock(Block::cCreateArguments("Root/Probe", link.fType, store, firstHandle, secondHandle,
                                                        prefix, chainArguments(link, prefix), false, false, nullptr,
                                                        driveManager));
        } catch (const std::exception& e) {
            if (std::string(e.what()).starts_with(kUnbuiltRefusal))
                unbuilt.emplace_back(link.fType);
            else
                throw;
        }
    }
    return unbuilt;
}

inline std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The indices of the chain's links whose types are not listed in unbuilt.
inline std::vector<size_t> builtLinks(const std::vector<std::string>& unbuilt)
{
    std::vector<size_t> links;
    for (size_t k = 0; k < std::size(kEffectChain); ++k)
        if (std::find(unbuilt.begin(), unbuilt.end(), kEffectChain[k].fType) == unbuilt.end())
            links.push_back(k);
    return links;
}

// Adds the links' blocks to root (made by factory, names "E00" ..., prefixes "E00_" ...) wired from input to
// output in series.
inline void addEffectChain(Block::iBlock& root, Block::iBlockFactory& factory, const Model::pStore& store,
                           const std::shared_ptr<Model::iObserverHandle>& firstHandle,
                           const std::shared_ptr<Model::iObserverHandle>& secondHandle,
                           const Block::pDriveManager& driveManager, const std::vector<size_t>& links,
                           const std::string& input = "inAudio", const std::string& output = "outAudio")
{
    Block::iConstruct& construct = *root.getConstruct();
    std::string previous = input;
    for (const size_t k : links) {
        const cChainLink& link = kEffectChain[k];
        const std::string name = chainName(k);
        construct.addBlock(name, factory.createBlock(Block::cCreateArguments(
                                     "Root/" + name, link.fType, store, firstHandle, secondHandle, name + "_",
                                     chainArguments(link, name + "_"), false, false, nullptr, driveManager)));
        construct.connect(previous, name + "." + link.fIn);
        previous = name + "." + link.fOut;
    }
    construct.connect(previous, output);
}

} // namespace DravelTest

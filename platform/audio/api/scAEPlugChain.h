#pragma once
// An effect chain of the sampler's effect units, as the plug-chain block runs it inside the block graph: built
// from a tab-separated spec text, with its unit parameters bound to model values under a prefix. The chains belong
// to the sampler's effect units, which register their factory at start-up with setPlugChainFactory; a build
// without them has none, and creating a chain then throws std::runtime_error. A chain is made where its block is
// made and processed on the rendering thread.

#include "platform/common/model/ModelStore.h"

#include <functional>
#include <memory>
#include <string>

class scAEPlugChain
{
public:
    virtual ~scAEPlugChain() = default;

    // Builds a chain from the spec text, binding unit parameters to model values under paramPrefix and listening
    // to them through handle. A spec the chain cannot read throws its format exception; with no factory
    // registered: std::runtime_error("no effect chains in this build").
    static std::shared_ptr<scAEPlugChain> CreateFromString(const std::wstring& name, const std::string& spec,
                                                           bool stereo, const std::string& paramPrefix,
                                                           const Model::pStore& store,
                                                           const std::shared_ptr<Model::iObserverHandle>& handle,
                                                           bool addToStateSet, bool addToSets);

    // Resets every unit (and its twin for the second channel) for the rate and the longest block.
    virtual void ResetAudio(float sampleRate, int maxBlockLength, bool stereo) = 0;
    // Clears every unit's running state (tails), settings kept.
    virtual void SoftResetAudio() = 0;
    // In place, unit after unit; left == right is mono. silent says on entry whether the input is silent and on
    // return whether the output is.
    virtual void Process(int frames, bool forceActive, bool& silent, float* left, float* right) = 0;
    // The meter entries of the spec.
    virtual int GetFeedbackCount() = 0;
    // The model id an entry names and the unit's value mapped from the entry's range to 0..1.
    virtual void GetFeedback(int index, int& modelId, float& value) = 0;
};

using tPlugChainFactory = std::function<std::shared_ptr<scAEPlugChain>(
    const std::wstring& name, const std::string& spec, bool stereo, const std::string& paramPrefix,
    const Model::pStore& store, const std::shared_ptr<Model::iObserverHandle>& handle, bool addToStateSet,
    bool addToSets)>;

// Installs the factory (an empty one removes it); the sampler's effect units call it at start-up.
void setPlugChainFactory(tPlugChainFactory factory);

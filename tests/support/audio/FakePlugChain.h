#pragma once
// A small effect chain in place of the sampler's effect units, for the plug-chain block's tests, benchmarks and
// fuzz target. Its spec names units separated by tabs: "gain" multiplies by prefix + "Gain" (created with 1, read
// from the store each batch), "tail" adds one echo 100 samples later and keeps sounding 160 samples after its
// input fell silent, "meter" is a feedback entry (prefix + "Meter": the peak of the last batch, clamped to 0..1).
// Any other name throws cFakeChainFormatError. It records what the block asked of it. Header-only, so that the
// fuzz target (built without the tests) shares it; register it with cFakePlugChainRegistration.

#include "platform/audio/api/scAEPlugChain.h"
#include "platform/common/model/ModelHelpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace DravelTest {

class cFakeChainFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class cFakePlugChain : public scAEPlugChain
{
public:
    static constexpr int kEcho = 100;
    static constexpr int kTail = 160; // past the echo of the last input sample

    cFakePlugChain(const std::wstring& name, const std::string& spec, bool stereo, const std::string& prefix,
                   const Model::pStore& store)
        : fName(name), fSpec(spec), fStereoAtCreation(stereo), fStore(store)
    {
        std::istringstream units(spec);
        std::string unit;
        while (std::getline(units, unit, '\t')) {
            if (unit != "gain" && unit != "tail" && unit != "meter")
                throw cFakeChainFormatError("unknown unit: " + unit);
            fUnits.push_back(unit);
        }
        fGainId = Model::getOrCreateFloat(store, (prefix + "Gain").c_str(), false, 1.0f);
        fMeterId = Model::getOrCreateFloat(store, (prefix + "Meter").c_str(), false, 0.0f);
    }

    static std::shared_ptr<scAEPlugChain> create(const std::wstring& name, const std::string& spec, bool stereo,
                                                 const std::string& prefix, const Model::pStore& store,
                                                 const std::shared_ptr<Model::iObserverHandle>&, bool, bool)
    {
        return std::make_shared<cFakePlugChain>(name, spec, stereo, prefix, store);
    }

    void ResetAudio(float sampleRate, int maxBlockLength, bool stereo) override
    {
        ++fResets;
        fSampleRate = sampleRate;
        fMaxBlockLength = maxBlockLength;
        fStereo = stereo;
        clearTails();
    }
    void SoftResetAudio() override
    {
        ++fSoftResets;
        clearTails();
    }
    void Process(int frames, bool forceActive, bool& silent, float* left, float* right) override
    {
        ++fProcessed;
        fSilentIns += silent;
        fLastSilentIn = silent;
        fForcedActive = fForcedActive || forceActive;
        fMono = left == right;
        bool sounding = !silent;
        for (const std::string& unit : fUnits) {
            if (unit == "gain") {
                scale(frames, left, fStore->getFloat(fGainId));
                if (!fMono)
                    scale(frames, right, fStore->getFloat(fGainId));
            } else if (unit == "tail") {
                fTailLeft = sounding ? kTail : std::max(0, fTailLeft - frames);
                sounding = sounding || fTailLeft > 0;
                echo(frames, left, 0);
                if (!fMono)
                    echo(frames, right, 1);
            } else {
                float peak = 0.0f;
                for (int i = 0; i < frames; ++i)
                    peak = std::max(peak, std::fabs(left[i]));
                fMeter = std::clamp(peak, 0.0f, 1.0f);
            }
        }
        silent = !sounding;
    }
    int GetFeedbackCount() override
    {
        return static_cast<int>(std::count(fUnits.begin(), fUnits.end(), std::string("meter")));
    }
    void GetFeedback(int, int& modelId, float& value) override
    {
        ++fFeedbackReads;
        modelId = fMeterId;
        value = fMeter;
    }

    std::wstring fName;
    std::string fSpec;
    bool fStereoAtCreation;
    std::vector<std::string> fUnits;
    int fResets = 0;
    int fSoftResets = 0;
    int fProcessed = 0;
    int fFeedbackReads = 0;
    float fSampleRate = 0.0f;
    int fMaxBlockLength = 0;
    bool fStereo = false;
    bool fMono = false;
    bool fForcedActive = false;
    int fSilentIns = 0;
    bool fLastSilentIn = false;

private:
    void clearTails()
    {
        for (auto& ring : fRings)
            ring.fill(0.0f);
        fTailLeft = 0;
    }
    static void scale(int frames, float* samples, float gain)
    {
        for (int i = 0; i < frames; ++i)
            samples[i] *= gain;
    }
    void echo(int frames, float* samples, int channel)
    {
        auto& ring = fRings[static_cast<size_t>(channel)];
        for (int i = 0; i < frames; ++i) {
            const float x = samples[i];
            samples[i] = x + 0.5f * ring[static_cast<size_t>(fPosition[channel])];
            // A non-finite sample is not kept: after it the chain sounds as its input does (the fuzz target's rule).
            ring[static_cast<size_t>(fPosition[channel])] = std::isfinite(x) ? x : 0.0f;
            fPosition[channel] = (fPosition[channel] + 1) % kEcho;
        }
    }

    Model::pStore fStore;
    int fGainId = -1;
    int fMeterId = -1;
    float fMeter = 0.0f;
    int fTailLeft = 0;
    std::array<std::array<float, kEcho>, 2> fRings{};
    int fPosition[2] = {0, 0};
};

// The fake as the process's chain factory while it lives.
struct cFakePlugChainRegistration
{
    cFakePlugChainRegistration() { setPlugChainFactory(&cFakePlugChain::create); }
    ~cFakePlugChainRegistration() { setPlugChainFactory({}); }
    cFakePlugChainRegistration(const cFakePlugChainRegistration&) = delete;
    cFakePlugChainRegistration& operator=(const cFakePlugChainRegistration&) = delete;
};

} // namespace DravelTest

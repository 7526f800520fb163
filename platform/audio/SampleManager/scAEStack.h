#pragma once
// The multisample of one stack file: velocity layers (the softest first) of round-robin alternatives, the stack's
// dynamic range, its microphone channel gains and pitch factor. The framework globals own it for the life of the
// process; its sources belong to the sample manager. After construction only the pitch factor (before the engine
// can reach it), the round-robin generator and the layers' picks change.

#include "dravel/globals/api/iAESampleManager.h"
#include "platform/audio/SampleManager/cAEStackLayer.h"

#include <array>
#include <cstdint>
#include <vector>

class scAEStack : public iMultiSample
{
public:
    // channelGains: nine linear factors (std::invalid_argument otherwise).
    scAEStack(float dynamicRange, std::vector<float> channelGains, std::vector<cAEStackLayer> layers,
              double pitchFactor);

    bool GetAltByNormalized(float level, iSampleDataLayer*& layer, float* layerTopDb, float* gainDb) override;
    bool GetAltByVelocity(int velocity, bool topLayerOnly, float& gain, iSampleDataLayer*& layer) override;
    bool GetAltByVelocity2(int layerVelocity, int levelVelocity, bool random, float flatten, float& gain,
                           iSampleDataLayer*& layer) override;
    void UpdateSampleUsageCount(int delta, const volatile int* channelMask) override;
    void CalcLoadingProgress(int& preloaded, int& complete, int& total, const volatile int* channelMask,
                             bool sparse) override;
    void TouchSamples(eAELoadPriority priority, int startFrame, int frameCount,
                      const volatile int* channelMask) override;
    const std::vector<float>& GetChannelGains() override { return fChannelGains; }
    double GetPitchAdjust() override { return fPitchFactor; }
    void SetPitchAdjust(double factor) override { fPitchFactor = factor; }
    bool HasRmsEnvelope() override;
    float GetFirstLayerAmpEnvRMSdB() override;
    float GetLastLayerAmpEnvRMSdB() override;

    float GetDynamicRange() const { return fDynamicRange; }
    int GetLayerCount() const { return static_cast<int>(fLayers.size()); }
    cAEStackLayer& GetLayer(int index) { return fLayers[static_cast<size_t>(index)]; }
    // One step of the round-robin generator over a 32-bit state.
    static uint32_t NextRoundRobin(uint32_t state);

private:
    // Where a MIDI velocity lies, worked out once per velocity so that a pick neither walks the layers nor calls
    // exp: its layer (-1 for none) and fraction of the layer's span, the gain GetAltByVelocity gives it, and the gain
    // of the top-layer-only form. The constructor writes every field of every velocity.
    struct cVelocitySpot
    {
        int fLayer;
        float fFrac;
        float fGain;
        float fTopGain;
    };
    static constexpr int kVelocities = 128;
    // Null for a velocity outside every layer.
    const cVelocitySpot* findVelocity(int velocity) const;
    // The alternative after the layer's committed one that the generator draws; 0 with fewer than two.
    int pickRoundRobin(const cAEStackLayer& layer);
    // Calls visit with every source the housekeeping visits, in layer, alternative and channel order.
    template <typename tVisit> void forEachSupplier(const volatile int* channelMask, bool sparse, tVisit visit);

    float fDynamicRange;
    std::vector<float> fChannelGains;
    std::vector<cAEStackLayer> fLayers;
    double fPitchFactor;
    std::array<cVelocitySpot, kVelocities> fVelocities;
    // Audio thread only: advanced by every random pick.
    uint32_t fRoundRobinState = 0;
};

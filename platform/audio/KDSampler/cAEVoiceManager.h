#pragma once
// The drum engine's fixed pool of voices: picks the voice for each trigger (a dead one, else one already fading),
// steals the quietest hits to keep the number of sounding voices between its limits, finds the loudest voice of a
// choke group, and renders the live voices into the engine's output channels once per batch. Made once with the
// engine; rendering thread only, and nothing here allocates after construction.

#include "platform/audio/KDSampler/cAEVoice.h"
#include "platform/audio/KDSampler/scAEGlobals.h"

#include <array>
#include <memory>
#include <vector>

namespace Block {

class cAEVoiceManager
{
public:
    static constexpr int kVoiceCount = 200;
    // The choke group of pedal-down hits, which no key names.
    static constexpr int kPedalDownChokeGroup = -10;

    explicit cAEVoiceManager(iAEVoiceEngine& engine);
    ~cAEVoiceManager();
    cAEVoiceManager(const cAEVoiceManager&) = delete;
    cAEVoiceManager& operator=(const cAEVoiceManager&) = delete;

    void UpdatedGlobals(iAEVoiceEngine& engine);
    // entry: the note-table entry of the key (slot, stroke index, stealing group and choke group). Returns the
    // voice triggered, or null when the key's slot is unknown.
    cAEVoice* Trigger(const scAEGlobals::cNoteEntry& entry, cAEKPSlotParams* params,
                      const cAEStackLayerAlt& alternative, float velocity, float gain,
                      const std::vector<float>& channelGains, int frameOffset, cAEVoice* linkedVoice, double rate,
                      eAEMultiSamplesPerSlot kind, const cStoreInVoiceFromTrigger& keepAlive);
    int FindLowestPriorityVoice(bool mutingOnly, int slotIndex, int strokeIndex, float& lowest, float& highest);
    cAEVoice* FindChokeVoiceOld(char chokeGroup, char& velocity);
    // outputs: channelCount buffers of 64 frames, one per silent flag.
    void RenderForMixer(std::vector<bool>& silentFlags, int channelCount, float* const* outputs);

    // Set by the engine between batches, already clamped to 1..200; the engine resets the voices on a change.
    void SetLimits(int voicesInUse, int minimumActive, int maximumActive);
    void ResetAudio(float sampleRate);
    int GetVoicesInUse() const { return fVoicesInUse; }
    int GetMinimumActive() const { return fMinActive; }
    int GetMaximumActive() const { return fMaxActive; }
    int CountActiveVoices() const;
    cAEVoice& Voice(int index) { return *fVoices[static_cast<std::size_t>(index)]; }

private:
    // Null outside the keymap's slots, strokes and groups.
    int* slotCount(int slot);
    int* slotStrokeCount(int slot, int stroke);
    int* groupCount(int group);

    std::vector<int> fSlotCounts;
    std::vector<int> fGroupCounts;
    std::vector<std::unique_ptr<cAEVoice>> fVoices;
    std::vector<std::vector<int>> fSlotStrokeCounts;
    int fSlotCount = 0;
    int fVoicesInUse = 20;
    int fMinActive = 4;
    int fMaxActive = 16;

    alignas(16) std::array<float, cAEVoice::kFrames> fDiscard{};
    alignas(16) std::array<std::array<float, cAEVoice::kFrames>, cAEVoice::kScratchBuffers> fScratch{};
};

} // namespace Block

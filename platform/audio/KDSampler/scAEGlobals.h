#pragma once
// The parsed keymap of one drum sampler: its output ports and mixer channels, its kit-piece slots and the note
// table the engine triggers from. The block makes one per instance and hands it to the engine, which shares it with
// the slot parameters; it is filled once by LoadKeymap and read-only afterwards.

#include "platform/audio/api/cCreateArguments.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Block {

class cAEKPSlot
{
public:
    static constexpr int kChannelCount = 17;

    int fIndex = 0;
    // In ascending order of the stroke-type texts; -1 for a text the kit-piece scan does not know.
    std::vector<int> fStrokeTypeIds;
    int fStrokeTypeCount = 0;
    int fStealingGroup = 0;
    std::string fName;
    // Slot channel (0 mono mix, then left and right of each header pair) to mixer channel index, -1 for none.
    std::array<int, kChannelCount> fChannelMap{};
};

class cAEMappedKey
{
public:
    // 0 answers any MIDI channel, else 1 to 16.
    int fChannel = 0;
    int fSlot = 0;
    char fStrokeType[4] = {};
    int fChokeGroup = 0;
    int fGroupToChoke = 0;
    int fGainValueId = -1;
    bool fCompanion = false;
    bool fChokeByLevel = false;
    int fControllerNumber = -1;
    bool fControllerInverted = false;
    float fControllerGamma = 1.0f;
};

class scAEGlobals
{
public:
    static constexpr int kNoteCount = 128;
    static constexpr int kKeysPerNote = 24;

    class cPort
    {
    public:
        std::string fName;
        int fChannelCount = 0;
        std::vector<int> fChannelIndices;
    };

    class cNoteEntry
    {
    public:
        cAEMappedKey fKey;
        // -1 marks an unused entry.
        int fStrokeIndex = -1;
        int fStealingGroup = -1;
    };

    // Throws xZVFormatException on the first error; appends the slot header's channel-pair base names to
    // channelPairNames. The arguments' store receives the gain values the keys name; their globals answer the
    // stroke-type ids. Meant for a new object: a failed load leaves it partly filled.
    void LoadKeymap(const cCreateArguments& arguments, std::vector<std::string>& channelPairNames);

    std::map<std::string, int> fMixerChannels;
    std::vector<cPort> fPorts;
    std::vector<std::string> fVoiceStealingGroupNames;
    std::vector<std::shared_ptr<cAEKPSlot>> fSlots;
    std::array<std::array<cNoteEntry, kKeysPerNote>, kNoteCount> fNoteTable{};
    // Keyed by the whole note value, so that notes outside 0..127 stay out of the note table.
    std::multimap<int, cAEMappedKey> fKeyMultimap;
};

using pAEGlobals = std::shared_ptr<scAEGlobals>;

} // namespace Block

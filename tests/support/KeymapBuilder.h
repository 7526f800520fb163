#pragma once
// Writes drum sampler keymap texts from ports, slot-header pairs, slots and keys, and answers the stroke-type ids
// a keymap asks the framework globals for. Header-only, for the sampler tests, its fuzz target and its benchmark.

#include "platform/audio/api/cCreateArguments.h"
#include "tests/support/UnusedResourceGlobals.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace DravelTest {

// One key row; an empty optional cell (choke group onwards) is written "-", which counts as not given.
struct cKeymapKeyRow
{
    std::string note;
    std::string slot;
    std::string stroke;
    std::string choke;
    std::string toChoke;
    std::string gain;
    std::string controller;
};

class cKeymapBuilder
{
public:
    cKeymapBuilder& port(const std::string& name, const std::vector<std::string>& mixerChannels)
    {
        fPorts += name + "\t" + std::to_string(mixerChannels.size());
        for (const std::string& channel : mixerChannels)
            fPorts += "\t" + channel;
        fPorts += "\n";
        return *this;
    }
    // A slot-header pair: base + "_L", base + "_R".
    cKeymapBuilder& pair(const std::string& base)
    {
        fPairs += "\t" + base + "_L\t" + base + "_R";
        return *this;
    }
    // channels: the mixer channel names of slot channels 0 (mono mix), 1, 2 ...; the rest take the default rule.
    cKeymapBuilder& slot(const std::string& name, const std::string& group, const std::vector<std::string>& channels)
    {
        fSlots += name + "\t" + group;
        for (const std::string& channel : channels)
            fSlots += "\t" + channel;
        fSlots += "\n";
        return *this;
    }
    cKeymapBuilder& key(const cKeymapKeyRow& row)
    {
        const auto optional = [](const std::string& cell) { return cell.empty() ? std::string("-") : cell; };
        fKeys += row.note + "\t" + row.slot + "\t" + row.stroke + "\t" + optional(row.choke) + "\t" +
                 optional(row.toChoke) + "\t" + optional(row.gain) + "\t" + optional(row.controller) + "\n";
        return *this;
    }

    std::string text() const
    {
        return "OutPortName\tChannels\n" + fPorts + "---\nKPSlotName\tVoiceStealingGroup\tMonoMix" + fPairs + "\n" +
               fSlots + "---\nNote\tSlot\tStroke\tChoke\tChokes\tGain\tCCGain\n" + fKeys;
    }

private:
    std::string fPorts;
    std::string fPairs;
    std::string fSlots;
    std::string fKeys;
};

// Stroke-type ids as the kit-piece scan would give them; every other name is unknown (-1).
class cStrokeTypeGlobals : public cUnusedResourceGlobals
{
public:
    explicit cStrokeTypeGlobals(std::map<std::string, int> ids = {}) : fIds(std::move(ids)) {}

    int32_t strokeTypeNameToId(const std::string& name) override
    {
        const auto found = fIds.find(name);
        return found == fIds.end() ? -1 : found->second;
    }

    std::map<std::string, int> fIds;
};

// Creation arguments of a drum sampler with the keymap text; nothing but the store and the globals is read.
inline Block::cCreateArguments keymapArguments(const Model::pStore& store, std::shared_ptr<iDravelGlobals> globals,
                                               const std::string& text)
{
    return Block::cCreateArguments("Root/kd", "cKDSampler", store, nullptr, nullptr, "kd_", text, false, false,
                                   std::move(globals), nullptr);
}

} // namespace DravelTest

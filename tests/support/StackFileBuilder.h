#pragma once
// Writes stack file texts of versions 1 to 6 from a description (options, layers with their dynamic ranges and
// envelopes, channel gains, slots with jumps and loops), and says what a reader must make of one. Header-only, for
// the sampler tests, the stack file fuzz target's seeds and the stack file benchmark.

#include "platform/common/model/CLocaleNumbers.h"

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace DravelTest {

struct cStackPoint
{
    float fTime = 0.0f;
    int fValue = 0;
    // Written as it is; read back as the 16-bit integer part of curve x 1000 + 0.5.
    double fCurve = 0.5;
};

struct cStackSlot
{
    int fNumber = 0;
    // The file name the row gives, extension included.
    std::string fSample;
    // -1 each for a slot played as it is; target == fNumber with position >= 1 for a loop.
    int fPosition = -1;
    int fTarget = -1;
    int fTargetPosition = -1;

    static cStackSlot plain(int number, const std::string& sample) { return {number, sample}; }
    static cStackSlot jump(int number, const std::string& sample, int position, int target, int targetPosition)
    {
        return {number, sample, position, target, targetPosition};
    }
    static cStackSlot loop(int number, const std::string& sample, int start, int end)
    {
        return {number, sample, end, number, start};
    }
};

struct cStackLayer
{
    // Not written by version 1, whose layers all get the stack's range divided by the layer count.
    double fVelocityDynamicRange = 6.0;
    // Written by version 6 only.
    std::vector<cStackPoint> fPoints;
    std::vector<cStackSlot> fSlots;
};

struct cStackDescription
{
    int fVersion = 6;
    // Option rows (versions 4 to 6), written in this order; unknown texts are skipped by readers.
    std::vector<std::string> fOptions;
    // Ends the options with an empty row and a free-form header instead of a "Layers" row.
    bool fEmptyRowEndsOptions = false;
    int fDynamicRange = 24;
    // Layer 1 (the softest) first.
    std::vector<cStackLayer> fLayers;
    // Up to nine, dB of channels 0 to 8.
    std::vector<double> fGainsDb;
};

// Numbers written so that they read back as the same double.
inline std::string stackNumber(double value)
{
    char text[64];
    Model::CLocale::format(text, sizeof text, "%.17g", value);
    return text;
}

inline std::string stackText(const cStackDescription& d)
{
    std::string out;
    const auto row = [&out](const std::string& text) { out += text + "\n"; };
    const int count = static_cast<int>(d.fLayers.size());
    if (d.fVersion >= 2) {
        row("Version " + std::to_string(d.fVersion));
        row("// written by the test kit");
    }
    if (d.fVersion >= 3) {
        row("Product\tTest Kit");
        row("");
    }
    if (d.fVersion >= 4) {
        for (const std::string& option : d.fOptions)
            row(option);
        if (d.fEmptyRowEndsOptions)
            row("");
    }
    row(d.fVersion >= 4 && d.fEmptyRowEndsOptions ? "Layer count\tDynamic range" : "Layers");
    row(std::to_string(count) + "\t" + std::to_string(d.fDynamicRange));
    if (d.fVersion >= 2) {
        row("");
        row("Layer\tVDR\tPoints");
        for (int k = count; k >= 1; --k) {
            const cStackLayer& layer = d.fLayers[static_cast<size_t>(k - 1)];
            std::string line = std::to_string(k) + "\t" + stackNumber(layer.fVelocityDynamicRange);
            if (d.fVersion == 6 && !layer.fPoints.empty()) {
                line += "\t" + std::to_string(layer.fPoints.size());
                for (const cStackPoint& point : layer.fPoints)
                    line += "\t" + stackNumber(point.fTime) + "\t" + std::to_string(point.fValue) + "\t" +
                            stackNumber(point.fCurve);
            }
            row(line);
        }
    }
    row("");
    row("CL\tOH\tRM\t03\t04\t05\t06\t07\t08");
    std::string gains;
    for (size_t c = 0; c < d.fGainsDb.size(); ++c)
        gains += (c ? "\t" : "") + stackNumber(d.fGainsDb[c]);
    row(gains);
    for (int k = 1; k <= count; ++k) {
        row(" --- Layer " + std::to_string(k) + " ---");
        for (const cStackSlot& slot : d.fLayers[static_cast<size_t>(k - 1)].fSlots) {
            const auto cell = [](int value) { return value < 0 ? std::string() : std::to_string(value); };
            row(std::to_string(slot.fNumber) + "\t" + cell(slot.fPosition) + "\t" + cell(slot.fTarget) + "\t" +
                cell(slot.fTargetPosition) + "\t" + slot.fSample);
        }
    }
    return out;
}

// The supplier names a reader links for each alternative (per layer from layer 1, per slot row), given the name of
// the supplier a slot's sample has on a channel ("" for none): loops append "|start..end", jumps "->" and what the
// target slot links on that channel (a channel the target lacks stays unspliced), as the manager names them.
using tStackChannelNames = std::array<std::string, 9>;
inline std::vector<std::vector<tStackChannelNames>>
stackExpectedChannels(const cStackDescription& d, const std::function<std::string(const std::string&, int)>& raw)
{
    std::map<int, const cStackSlot*> slots;
    for (const cStackLayer& layer : d.fLayers)
        for (const cStackSlot& slot : layer.fSlots)
            slots[slot.fNumber] = &slot;
    std::map<int, tStackChannelNames> linked;
    std::function<const tStackChannelNames&(int)> link = [&](int number) -> const tStackChannelNames& {
        if (const auto found = linked.find(number); found != linked.end())
            return found->second;
        const cStackSlot& slot = *slots.at(number);
        tStackChannelNames names;
        for (int c = 0; c < 9; ++c)
            names[size_t(c)] = raw(slot.fSample, c);
        if (slot.fTarget == slot.fNumber && slot.fPosition >= 1) {
            for (std::string& name : names)
                if (!name.empty())
                    name += "|" + std::to_string(slot.fTargetPosition) + ".." + std::to_string(slot.fPosition);
        } else if (slot.fPosition >= 0) {
            const tStackChannelNames& target = link(slot.fTarget);
            for (size_t c = 0; c < names.size(); ++c)
                if (!names[c].empty() && !target[c].empty())
                    names[c] += "->" + target[c];
        }
        return linked[number] = names;
    };
    std::vector<std::vector<tStackChannelNames>> expected;
    for (const cStackLayer& layer : d.fLayers) {
        expected.emplace_back();
        for (const cStackSlot& slot : layer.fSlots)
            expected.back().push_back(link(slot.fNumber));
    }
    return expected;
}

} // namespace DravelTest

#pragma once
// The factory of the effect units: a unit made by its name, whose position in kPlugNames is its unit number.

#include "platform/audio/EffectUnits/iAEPlug.h"
#include "platform/common/model/ModelStore.h"

#include <iterator>
#include <memory>
#include <string>

inline constexpr const char* kPlugNames[] = {
    "gain",    "zvgain",   "delay",    "panWidth",  "lp6",          "hp6",          "lp12",    "bp12",
    "hp12",    "notch12",  "lpShelf",  "hpShelf",   "bpPeak",       "satLimit",     "distort", "modernSoftComp",
    "tapeSat", "roomVerb", "hallVerb", "plateVerb", "ambienceVerb", "magicDistort",
};
inline constexpr int kPlugNameCount = int(std::size(kPlugNames));

// A new unit of that name with its defaults, or an empty pointer for a name that is not in kPlugNames (exact and
// case-sensitive) or whose unit this build does not have. The store is accepted for every name and used by none.
std::shared_ptr<iAEPlug> CreatePlug(const std::string& name, std::shared_ptr<Model::iStore> store);

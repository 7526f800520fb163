#include "dravel/DravelGUI/audioprocs/BeatTypeNames.h"

#include <cstddef>

namespace {

constexpr size_t kBeatNameRows = 4;
// Rows are numbers, columns eBeatNameColumn; null where a column has no such number.
constexpr const char* kBeatNames[kBeatNameRows][3] = {
    {"HH", "Snare", "Any"},
    {"OpenHH", "SideStick", "Straight"},
    {"Ride", "NoData", "Swing"},
    {"NoData", nullptr, nullptr},
};

} // namespace

int32_t beatNameToNumber(eBeatNameColumn column, const std::string& name)
{
    for (size_t number = 0; number < kBeatNameRows; ++number) {
        const char* candidate = kBeatNames[number][static_cast<size_t>(column)];
        if (candidate != nullptr && name == candidate)
            return static_cast<int32_t>(number);
    }
    return -1;
}

const char* beatNumberToName(eBeatNameColumn column, int32_t number)
{
    if (number < 0 || static_cast<size_t>(number) >= kBeatNameRows)
        return "";
    const char* name = kBeatNames[static_cast<size_t>(number)][static_cast<size_t>(column)];
    return name != nullptr ? name : "";
}

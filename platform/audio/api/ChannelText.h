#pragma once
// The channel text of a bus: "stereo", "mono", "any", or any text holding a "<digits>-<digits>" pair (the first
// one found). Compared exactly; "Stereo" is not "stereo".

#include <cstdint>
#include <string>

// False (counts untouched) when text is none of the forms, or a number does not fit an int32.
bool readChannelText(const std::string& text, int32_t& minChannels, int32_t& maxChannels);

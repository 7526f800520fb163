// Channel texts of bus-layout files: any bytes give the counts of the named forms or of the first
// "<digits>-<digits>" pair, exactly as a regular-expression search finds it, or are refused.

#include "platform/audio/api/ChannelText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

// The reference reading: a search for the pattern, with the numbers taken whole when they fit an int32.
bool referenceReading(const std::string& text, int64_t& min, int64_t& max)
{
    if (text == "stereo" || text == "mono" || text == "any") {
        min = text == "stereo" ? 2 : 1;
        max = text == "mono" ? 1 : 2;
        return true;
    }
    static const std::regex kPair("(\\d+)-(\\d+)");
    std::smatch match;
    if (!std::regex_search(text, match, kPair))
        return false;
    for (int group : {1, 2}) {
        const std::string digits = match[group].str();
        size_t first = digits.find_first_not_of('0');
        const std::string significant = first == std::string::npos ? "0" : digits.substr(first);
        if (significant.size() > 10 || std::stoll(significant) > INT32_MAX)
            return false;
        (group == 1 ? min : max) = std::stoll(significant);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The reference's regular expression recurses per character; layout texts are short.
    if (size > 256)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    int32_t min = -1;
    int32_t max = -1;
    const bool read = readChannelText(text, min, max);
    int64_t expectedMin = -1;
    int64_t expectedMax = -1;
    const bool expected = referenceReading(text, expectedMin, expectedMax);
    if (read != expected)
        std::abort();
    if (read && (min != expectedMin || max != expectedMax))
        std::abort();
    if (!read && (min != -1 || max != -1))
        std::abort();
    return 0;
}

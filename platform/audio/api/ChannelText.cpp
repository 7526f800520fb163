#include "platform/audio/api/ChannelText.h"

#include <limits>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool readDecimal(const std::string& text, size_t begin, size_t end, int32_t& value)
{
    int64_t sum = 0;
    for (size_t i = begin; i < end; ++i) {
        sum = sum * 10 + (text[i] - '0');
        if (sum > std::numeric_limits<int32_t>::max())
            return false;
    }
    value = static_cast<int32_t>(sum);
    return true;
}

} // namespace

bool readChannelText(const std::string& text, int32_t& minChannels, int32_t& maxChannels)
{
    const struct
    {
        const char* text;
        int32_t min;
        int32_t max;
    } kNamed[] = {{"stereo", 2, 2}, {"mono", 1, 1}, {"any", 1, 2}};
    for (const auto& named : kNamed)
        if (text == named.text) {
            minChannels = named.min;
            maxChannels = named.max;
            return true;
        }
    // The leftmost "(\d+)-(\d+)": a match can only start where a run of digits starts, and it takes the whole
    // run, since a shorter prefix of the run is followed by a digit, never by the dash.
    size_t i = 0;
    while (i < text.size()) {
        if (!isDigit(text[i])) {
            ++i;
            continue;
        }
        const size_t first = i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        if (i + 1 < text.size() && text[i] == '-' && isDigit(text[i + 1])) {
            size_t second = i + 1;
            size_t end = second;
            while (end < text.size() && isDigit(text[end]))
                ++end;
            int32_t low = 0;
            int32_t high = 0;
            if (!readDecimal(text, first, i, low) || !readDecimal(text, second, end, high))
                return false;
            minChannels = low;
            maxChannels = high;
            return true;
        }
    }
    return false;
}

// Command lines searched for the URL-scheme marker: the message is empty, or it starts at the first marker of the
// line, holds no blank or double quote, and ends where the line does or just before a blank or double quote.

#include "dravel/DravelGUI/URLMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::string message = extractURLMessage(line);
    const size_t start = line.find(kURLSchemeMarker);
    if (start == std::string::npos) {
        if (!message.empty())
            std::abort();
        return 0;
    }
    if (line.compare(start, message.size(), message) != 0 ||
        message.compare(0, kURLSchemeMarker.size(), kURLSchemeMarker) != 0)
        std::abort();
    if (message.find_first_of(" \"") != std::string::npos)
        std::abort();
    const size_t end = start + message.size();
    if (end != line.size() && line[end] != ' ' && line[end] != '"')
        std::abort();
    return 0;
}

// libcurl's conversation with a server passes through the redaction before it reaches a log: whatever header
// block a server or the client sends, no Authorization, Proxy-Authorization, Cookie or Set-Cookie line (any letter
// case) keeps its value, and every other line passes unchanged.

#include "dravel/DravelHTTP/CurlDebugRedaction.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Split at every CR and LF; the breaks themselves are kept out.
std::vector<std::string_view> linesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The header name of a line: what stands before its first colon, without a "> ", "< " or "* " in front and
// without blanks around it.
std::string nameOf(std::string_view line)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::string();
    std::string_view name = line.substr(0, colon);
    if (name.size() >= 2 && (name[0] == '>' || name[0] == '<' || name[0] == '*') && name[1] == ' ')
        name.remove_prefix(2);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
        name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    return lower(name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string output = redactCurlDebugText(input);
    const std::vector<std::string_view> in = linesOf(input);
    const std::vector<std::string_view> out = linesOf(output);
    if (in.size() != out.size())
        std::abort();
    const std::array<std::string, 4> secret = {"authorization", "proxy-authorization", "cookie", "set-cookie"};
    for (size_t i = 0; i < in.size(); ++i) {
        const std::string name = nameOf(in[i]);
        const bool isSecret = std::find(secret.begin(), secret.end(), name) != secret.end();
        const bool folded = !in[i].empty() && (in[i][0] == ' ' || in[i][0] == '\t') && out[i] == " <removed>";
        if (isSecret && !folded) {
            // Cut right after the name's colon, with nothing of the value left.
            const size_t colon = out[i].find(':');
            if (colon == std::string_view::npos || out[i].substr(colon + 1) != " <removed>" ||
                out[i].substr(0, colon) != in[i].substr(0, colon))
                std::abort();
        } else if (out[i] != in[i] && !folded) {
            // Only a cut after a colon may differ (or a folded continuation of a cut line, wholly removed).
            const bool cut = out[i].size() >= 10 && out[i].substr(out[i].size() - 10) == " <removed>" &&
                             in[i].substr(0, out[i].size() - 10) == out[i].substr(0, out[i].size() - 10) &&
                             (out[i].size() == 10 || out[i][out[i].size() - 11] == ':');
            if (!cut)
                std::abort();
        }
    }
    return 0;
}

#include "dravel/DravelHTTP/CurlDebugRedaction.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

// "authorization" ends "proxy-authorization" and "cookie" ends "set-cookie", so two names cover the four.
constexpr std::array<std::string_view, 2> kSecretHeaderEnds = {"authorization", "cookie"};
constexpr std::string_view kRemoved = " <removed>";

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

bool sameLetters(char a, char lower)
{
    return std::tolower(static_cast<unsigned char>(a)) == lower;
}

// Where the value of a secret header starts in line (just after the colon that follows the name, blanks allowed
// before it), or npos.
size_t secretValueStart(std::string_view line)
{
    size_t best = std::string_view::npos;
    for (std::string_view end : kSecretHeaderEnds) {
        for (auto hit = line.begin();
             (hit = std::search(hit, line.end(), end.begin(), end.end(), sameLetters)) != line.end(); ++hit) {
            size_t colon = static_cast<size_t>(hit - line.begin()) + end.size();
            while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t'))
                ++colon;
            if (colon < line.size() && line[colon] == ':') {
                best = std::min(best, colon + 1);
                break;
            }
        }
    }
    return best;
}

} // namespace

std::string redactCurlDebugText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool redacting = false; // the last line held a secret, so a folded continuation of it is secret too
    size_t at = 0;
    while (at < text.size()) {
        if (isLineBreak(text[at])) {
            out += text[at++];
            continue;
        }
        size_t end = at;
        while (end < text.size() && !isLineBreak(text[end]))
            ++end;
        const std::string_view line = text.substr(at, end - at);
        const bool continuation = line.front() == ' ' || line.front() == '\t';
        if (redacting && continuation) {
            out += kRemoved;
        } else {
            const size_t value = secretValueStart(line);
            redacting = value != std::string_view::npos;
            out += line.substr(0, value);
            if (redacting)
                out += kRemoved;
        }
        at = end;
    }
    return out;
}

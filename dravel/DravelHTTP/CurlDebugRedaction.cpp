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

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Whether the field name, once its %XX escapes are decoded, reads "password" in any letter case.
bool isPasswordName(std::string_view name)
{
    constexpr std::string_view kPassword = "password";
    size_t matched = 0;
    for (size_t k = 0; k < name.size(); ++k) {
        char c = name[k];
        if (c == '%' && k + 2 < name.size() && hexValue(name[k + 1]) >= 0 && hexValue(name[k + 2]) >= 0) {
            c = static_cast<char>(hexValue(name[k + 1]) * 16 + hexValue(name[k + 2]));
            k += 2;
        }
        if (matched == kPassword.size() || !sameLetters(c, kPassword[matched]))
            return false;
        ++matched;
    }
    return matched == kPassword.size();
}

// Drops the values of password fields: a field starts after "?" or "&" and its value ends at any of valueEnds.
std::string withoutPasswordValues(std::string_view text, std::string_view valueEnds)
{
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const char c = text[at++];
        out += c;
        if (c != '?' && c != '&')
            continue;
        size_t nameEnd = at;
        while (nameEnd < text.size() && text[nameEnd] != '=' && text[nameEnd] != '&' &&
               valueEnds.find(text[nameEnd]) == std::string_view::npos)
            ++nameEnd;
        if (nameEnd == text.size() || text[nameEnd] != '=' || !isPasswordName(text.substr(at, nameEnd - at)))
            continue;
        out.append(text.substr(at, nameEnd + 1 - at));
        at = nameEnd + 1;
        while (at < text.size() && text[at] != '&' && valueEnds.find(text[at]) == std::string_view::npos)
            ++at;
    }
    return out;
}

// libcurl's lines hold URLs in request lines ("GET /x?a=1 HTTP/1.1"), quoted in its notes, or in headers.
constexpr std::string_view kLineValueEnds = "# \t'\"<>\r\n";

} // namespace

std::string redactURLPasswords(std::string_view url)
{
    return withoutPasswordValues(url, "#");
}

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
        const std::string reduced = withoutPasswordValues(text.substr(at, end - at), kLineValueEnds);
        const std::string_view line = reduced;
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

#pragma once
// URL messages in command lines: a line that carries the product's URL-scheme marker holds a URL that opened the
// product; the window hands it to the scripts as "URLMessage" instead of "CommandLine".

#include <string>
#include <string_view>

// The product's URL-scheme marker: its scheme, formed from the maker's domain, with the colon.
inline constexpr std::string_view kURLSchemeMarker = "com.qimaudio.tdrl:";
static_assert(kURLSchemeMarker.size() == 18);

// The part of line from the first marker up to (not including) the next blank or double quote, or to the end;
// empty when line is shorter than the marker or holds none.
std::string extractURLMessage(const std::string& line);

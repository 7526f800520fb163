#pragma once
// Removes credentials from libcurl's conversation before it reaches a log: every line holding an Authorization or
// Cookie header (Proxy-Authorization and Set-Cookie too, any letter case, as HTTP/2 sends them in lower case)
// keeps its header name and reads ": <removed>" after it.

#include <string>
#include <string_view>

std::string redactCurlDebugText(std::string_view text);

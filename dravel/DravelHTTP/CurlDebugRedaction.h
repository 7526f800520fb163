#pragma once
// Removes credentials from libcurl's conversation before it reaches a log: every line holding an Authorization or
// Cookie header (Proxy-Authorization and Set-Cookie too, any letter case, as HTTP/2 sends them in lower case)
// keeps its header name and reads ": <removed>" after it; query fields named "password" lose their values.

#include <string>
#include <string_view>

std::string redactCurlDebugText(std::string_view text);

// The URL with the value of every query field named "password" (any letter case, percent-encoded or not) left
// out, as the form trace leaves out password fields: "?user=ann&password=x" reads "?user=ann&password=".
std::string redactURLPasswords(std::string_view url);

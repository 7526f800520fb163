#pragma once
// What the procs that talk to the maker's web endpoints share: form values percent-encoded, one form POST on a
// pooled handle of the framework's HTTP state with its TLS rules, and the comma-separated replies read as a table
// as wide as its first row.

#include "platform/common/cCsvTable.h"

#include <string>

// RFC 3986 unreserved characters stay, every other byte becomes %XX: a server's form decoding (and a path
// segment's decoding) gives back the same bytes.
std::string formEncoded(const std::string& text);

// POSTs body as application/x-www-form-urlencoded to url: https only, redirects only to https, the peer verified
// with the framework's CA bundle, given up when slower than one byte per second for 30 seconds and after 30 seconds
// in all, a reply beyond the body limit refused. The reply text of a 2xx answer; any failure is traced at ERROR
// with what (for example "preset") and reads as the empty text.
std::string postForm(const std::string& url, const std::string& body, const char* what);
// For tests: replaces the total limit in seconds and returns the one before.
long setWebFormTimeLimitForTests(long seconds);

// Fills table with every row of reply ("," separated, double quotes quote, CR or LF end rows) and returns the
// field count of the first row; fields at or beyond it read as the empty text.
int parseCsvReply(const std::string& reply, cCsvTable& table);

#pragma once
// Entry streams over plain files for the globals, and reading a stream whole.

#include "dravel/resources/catalog/iZVResourceCatalog.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A stream over the file at path; the file's errors pass as std::runtime_error.
std::shared_ptr<iZVResourceInputStream> openPlainFile(const std::wstring& path);
// Replaces out's content with every byte of the stream.
void readEntireStream(iZVResourceInputStream* stream, std::vector<uint8_t>& out);

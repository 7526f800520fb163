#pragma once
// Appends a zip archive of stored entries behind a file's bytes (a model file's side files). Offsets count from
// byte 0 of the whole file, as model files hold them, or, for the malformed variant, from the archive's start.

#include "tests/support/ZipBuilder.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace DravelTest {

inline void appendZip(std::vector<char>& file, const std::vector<std::pair<std::string, std::string>>& entries,
                      bool offsetsFromArchive = false)
{
    std::vector<cZipEntry> zipEntries;
    for (const auto& [name, content] : entries)
        zipEntries.push_back({name, content});
    const std::string archive =
        zipArchive(zipEntries, false, offsetsFromArchive ? 0u : static_cast<uint32_t>(file.size()));
    file.insert(file.end(), archive.begin(), archive.end());
}

} // namespace DravelTest

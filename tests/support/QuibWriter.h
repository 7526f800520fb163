#pragma once
// Builds Quib archives for tests (the system itself never writes them): layered regions with the layer letters
// applied first letter first, tables of contents from records, and nested folder archives. The CRC-32 comes from
// zlib and the scrambling is written from the keystream's definition, so both are independent of the reader.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace DravelTest {

uint32_t quibCRC32(const std::string& bytes);
// Applies (and, being an XOR, undoes) the 'x' keystream, position 0 at the first byte.
std::string quibScramble(std::string bytes);
// Layer letters, NUL, then the content transformed by each letter from the first to the last.
std::string quibLayered(const std::string& layers, const std::string& content);

struct cQuibEntry
{
    std::string name;
    std::string region; // the entry's data region as stored
    uint32_t attributes = 0;
    int64_t modified = 0;
    // Stored instead of the region's true place when set.
    std::optional<int64_t> offset;
    std::optional<int64_t> size;
};

cQuibEntry quibFile(const std::string& name, const std::string& content, const std::string& layers = "");
// A folder: the region is a complete nested archive, without a layer string.
cQuibEntry quibFolder(const std::string& name, const std::string& archive);

// One record with its padding.
std::string quibRecord(int64_t offset, int64_t size, uint32_t attributes, int64_t modified, const std::string& name);
// Magic number, data regions, the layered table of contents, its length.
std::string quibArchive(const std::vector<cQuibEntry>& entries, const std::string& tableLayers = "");
// Magic number, data, the table region as given, and its length (or tableLength when set).
std::string quibArchiveWithTable(const std::string& data, const std::string& tableRegion,
                                 std::optional<uint32_t> tableLength = std::nullopt);

std::string littleEndian(uint64_t value, int bytes);

} // namespace DravelTest

#pragma once
// Small zip archives for tests, written byte by byte: stored entries with a Unix mode each (S_IFLNK for a link,
// whose data is its target), so that fixtures can hold what no archiver makes on purpose. With zip64 the classic
// end record holds only placeholders and the counts and offsets are in the zip64 end records.

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace DravelTest {

struct cZipEntry
{
    std::string fName;
    std::string fData;
    uint32_t fMode = S_IFREG | 0644;
    std::string fCentralExtra; // extra fields of the central record, as bytes
};

inline uint32_t zipCrc32(const std::string& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// base: the bytes that will stand before the archive in its file, which its offsets count from.
inline std::string zipArchive(const std::vector<cZipEntry>& entries, bool zip64 = false, uint32_t base = 0)
{
    std::string out;
    std::string central;
    auto put = [](std::string& to, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            to += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    for (const cZipEntry& entry : entries) {
        const uint32_t offset = base + static_cast<uint32_t>(out.size());
        const uint32_t crc = zipCrc32(entry.fData);
        const auto size = static_cast<uint32_t>(entry.fData.size());
        const auto nameLength = static_cast<uint32_t>(entry.fName.size());
        put(out, 0x04034b50, 4);
        for (uint32_t v : {20u, 0u, 0u, 0u, 0x21u})
            put(out, v, 2);
        put(out, crc, 4);
        put(out, size, 4);
        put(out, size, 4);
        put(out, nameLength, 2);
        put(out, 0, 2);
        out += entry.fName + entry.fData;

        put(central, 0x02014b50, 4);
        for (uint32_t v : {(3u << 8) | 20u, 20u, 0u, 0u, 0u, 0x21u})
            put(central, v, 2);
        put(central, crc, 4);
        put(central, size, 4);
        put(central, size, 4);
        put(central, nameLength, 2);
        put(central, static_cast<uint32_t>(entry.fCentralExtra.size()), 2);
        for (int i = 0; i < 3; ++i)
            put(central, 0, 2); // comment, disk, internal attributes
        put(central, entry.fMode << 16, 4);
        put(central, offset, 4);
        central += entry.fName + entry.fCentralExtra;
    }
    auto centralOffset = base + static_cast<uint32_t>(out.size());
    out += central;
    auto count = static_cast<uint32_t>(entries.size());
    auto centralSize = static_cast<uint32_t>(central.size());
    if (zip64) {
        const auto record = base + static_cast<uint32_t>(out.size());
        put(out, 0x06064b50, 4);
        for (uint32_t v : {44u, 0u})
            put(out, v, 4); // size of the rest of the record, 64-bit
        put(out, 45, 2);
        put(out, 45, 2);
        put(out, 0, 4);
        put(out, 0, 4);
        for (uint32_t v : {count, count, centralSize, centralOffset}) {
            put(out, v, 4);
            put(out, 0, 4);
        }
        put(out, 0x07064b50, 4);
        put(out, 0, 4);
        put(out, record, 4);
        put(out, 0, 4);
        put(out, 1, 4);
        count = 0xFFFF;
        centralSize = 0xFFFFFFFF;
        centralOffset = 0xFFFFFFFF;
    }
    put(out, 0x06054b50, 4);
    put(out, 0, 2);
    put(out, 0, 2);
    put(out, count, 2);
    put(out, count, 2);
    put(out, centralSize, 4);
    put(out, centralOffset, 4);
    put(out, 0, 2);
    return out;
}

} // namespace DravelTest

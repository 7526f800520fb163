/*
 * Assembles archives as byte strings from the inside out: content is wrapped in its layers to form
 * a region, regions are laid end to end while a record is made for each, and the joined records
 * become the layered table behind the data. A nested folder is simply a finished archive used as a
 * region.
 */
#include "tests/support/QuibWriter.h"

#include <zlib.h>

namespace DravelTest {

std::string littleEndian(uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

uint32_t quibCRC32(const std::string& bytes)
{
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string quibScramble(std::string bytes)
{
    for (uint64_t i = 0; i < bytes.size(); ++i) {
        // Eight consecutive bytes share one 64-bit word, mixed from the block number alone and
        // used low byte first: byte 9 takes byte 1 of word 1.
        uint64_t z = (i >> 3) * 0x9E3779B97F4A7C15ull + 0x5175696251756962ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) ^ static_cast<uint8_t>(z >> (8 * (i & 7))));
    }
    return bytes;
}

std::string quibLayered(const std::string& layers, const std::string& content)
{
    std::string payload = content;
    // Each letter works on the result of the one before: "cx" appends the CRC and then scrambles
    // it with the content, whereas "xc" leaves a plain CRC of the scrambled bytes.
    for (char letter : layers) {
        if (letter == 'x')
            payload = quibScramble(payload);
        else // 'C' and 'c' store the same bytes; other letters are for tests of bad strings
            payload += littleEndian(quibCRC32(payload), 4);
    }
    return layers + std::string(1, '\0') + payload;
}

cQuibEntry quibFile(const std::string& name, const std::string& content, const std::string& layers)
{
    return cQuibEntry{name, quibLayered(layers, content)};
}

cQuibEntry quibFolder(const std::string& name, const std::string& archive)
{
    return cQuibEntry{name, archive, 16};
}

std::string quibRecord(int64_t offset, int64_t size, uint32_t attributes, int64_t modified, const std::string& name)
{
    std::string record = littleEndian(static_cast<uint64_t>(offset), 8) + littleEndian(static_cast<uint64_t>(size), 8) +
                         littleEndian(attributes, 4) + littleEndian(0x11111111, 4) + littleEndian(0x22222222, 4) +
                         littleEndian(static_cast<uint64_t>(modified - 60), 8) +
                         littleEndian(static_cast<uint64_t>(modified), 8) + littleEndian(0x3333333333333333ull, 8) +
                         littleEndian(name.size(), 4) + name;
    // The fields before the name total 56 bytes, so padding the name keeps records at multiples of
    // 4: a 5-byte name gets 3 bytes, a 4-byte name none.
    record.append((4 - name.size() % 4) % 4, '\xAA');
    return record;
}

std::string quibArchiveWithTable(const std::string& data, const std::string& tableRegion,
                                 std::optional<uint32_t> tableLength)
{
    // The length comes last, so the table's start can be worked out backwards from the end.
    return littleEndian(0x192ce3f7, 4) + data + tableRegion +
           littleEndian(tableLength.value_or(static_cast<uint32_t>(tableRegion.size())), 4);
}

std::string quibArchive(const std::vector<cQuibEntry>& entries, const std::string& tableLayers)
{
    std::string data;
    std::string records;
    for (const cQuibEntry& entry : entries) {
        // Offsets count from the start of the archive, past the 4-byte magic number: after a
        // 10-byte first region the second is at 14. Overrides alter only the record, not where the
        // data lies.
        const int64_t offset = 4 + static_cast<int64_t>(data.size());
        records +=
            quibRecord(entry.offset.value_or(offset), entry.size.value_or(static_cast<int64_t>(entry.region.size())),
                       entry.attributes, entry.modified, entry.name);
        data += entry.region;
    }
    return quibArchiveWithTable(data, quibLayered(tableLayers, records));
}

} // namespace DravelTest

#pragma once
// Builds qvac files byte by byte for the tests, fuzz seeds and benchmarks of the qvac reader, since no qvac writer
// exists in the system: both header variants, the cluster table, silent clusters and clusters of given bytes, and
// every field open to being set wrong on purpose. Beside it an in-memory resource stream that counts its reads.
// Header-only (dravel_test_support_qvac), so that the fuzz build and the benchmarks, which may have no tests, use it.

#include "dravel/resources/catalog/iZVResourceCatalog.h"
#include "platform/common/ZVExceptions.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace DravelTest {

struct cQvacCluster
{
    float fLevel = 0;
    float fApproxRMS = 0;
    int fCode1 = 0;
    int fCode2 = 0;
    // The cluster's bytes in the data region (none for a silent cluster).
    std::vector<uint8_t> fBytes;
    // Written in place of the true offset, for damaged tables.
    std::optional<int32_t> fOffset;
};

// A silent cluster: both codes 0, no bytes.
inline cQvacCluster silentQvacCluster(float approxRMS = 0)
{
    cQvacCluster cluster;
    cluster.fApproxRMS = approxRMS;
    return cluster;
}

// A cluster of the given codes whose bytes are byteCount copies of fill (the 32 blocks of those codes when
// byteCount is negative).
inline cQvacCluster filledQvacCluster(int code1, int code2, uint8_t fill, int byteCount = -1)
{
    const auto units = [](int code) { return code >= 1 && code <= 9 ? 2 + (code - 1) % 3 : 0; };
    const int blockSize = 16 * (units(code1) + units(code2)) + (code1 != 0 ? 2 : 0) + (code2 != 0 ? 2 : 0);
    cQvacCluster cluster;
    cluster.fCode1 = code1;
    cluster.fCode2 = code2;
    cluster.fBytes.assign(static_cast<size_t>(byteCount < 0 ? 32 * blockSize : byteCount), fill);
    return cluster;
}

struct cQvacFile
{
    int fVariant = 1;
    // Variant 1 only: the table after the data region (its end marks the region's end) or before it (the region
    // then runs to the end of the file). Variant 2 always puts the table first.
    bool fTableAfterData = true;
    int32_t fChannels = 2;
    int32_t fFrameCount = 0;
    float fSampleRate = 44100.0f;
    // One table entry each, in order; a frame count that asks for more entries than this gives a truncated table.
    std::vector<cQvacCluster> fClusters;
    // Written in place of the true values.
    std::optional<int32_t> fTableOffset;
    std::optional<int32_t> fDataStart;
    std::optional<int32_t> fDataSize;
    bool fWrongMagic = false;

    // Frames that fill the clusters.
    cQvacFile& withFrames(int32_t frameCount)
    {
        fFrameCount = frameCount;
        return *this;
    }
};

namespace QvacDetail {
inline void put32(std::vector<uint8_t>& out, size_t at, uint32_t value, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (bigEndian ? 24 - 8 * i : 8 * i));
}
} // namespace QvacDetail

inline std::vector<uint8_t> writeQvac(const cQvacFile& file)
{
    using QvacDetail::put32;
    const bool big = file.fVariant == 1;
    const size_t headerBytes = big ? 32 : 296;
    const size_t tableBytes = 16 * file.fClusters.size();
    size_t dataBytes = 0;
    for (const cQvacCluster& cluster : file.fClusters)
        dataBytes += cluster.fBytes.size();
    const bool tableFirst = !big || !file.fTableAfterData;
    const size_t tableAt = tableFirst ? headerBytes : headerBytes + dataBytes;
    const size_t dataAt = tableFirst ? headerBytes + tableBytes : headerBytes;

    std::vector<uint8_t> out(headerBytes + tableBytes + dataBytes, 0);
    const size_t fieldsAt = big ? 0 : 256;
    if (big) {
        const uint8_t magic[4] = {0x3A, 0x59, 0x20, file.fWrongMagic ? uint8_t(0xB3) : uint8_t(0xB2)};
        std::memcpy(out.data(), magic, 4);
    } else {
        put32(out, fieldsAt, file.fWrongMagic ? 0x3A5920B2u : 0x3A5920B3u, false);
    }
    put32(out, fieldsAt + 4, static_cast<uint32_t>(file.fChannels), big);
    put32(out, fieldsAt + 8, static_cast<uint32_t>(file.fFrameCount), big);
    put32(out, fieldsAt + 20, std::bit_cast<uint32_t>(file.fSampleRate), big);
    put32(out, fieldsAt + 24, static_cast<uint32_t>(file.fTableOffset.value_or(static_cast<int32_t>(tableAt))), big);
    const auto dataStart = static_cast<uint32_t>(file.fDataStart.value_or(static_cast<int32_t>(dataAt)));
    if (big) {
        put32(out, 28, dataStart, true);
    } else {
        put32(out, fieldsAt + 32, dataStart, false);
        put32(out, fieldsAt + 36, static_cast<uint32_t>(file.fDataSize.value_or(static_cast<int32_t>(dataBytes))),
              false);
    }
    size_t offset = 0;
    for (size_t i = 0; i < file.fClusters.size(); ++i) {
        const cQvacCluster& cluster = file.fClusters[i];
        const size_t entry = tableAt + 16 * i;
        put32(out, entry, std::bit_cast<uint32_t>(cluster.fLevel), big);
        put32(out, entry + 4, std::bit_cast<uint32_t>(cluster.fApproxRMS), big);
        put32(out, entry + 8, static_cast<uint32_t>(cluster.fOffset.value_or(static_cast<int32_t>(offset))), big);
        out[entry + 12] = static_cast<uint8_t>(cluster.fCode1);
        out[entry + 13] = static_cast<uint8_t>(cluster.fCode2);
        std::copy(cluster.fBytes.begin(), cluster.fBytes.end(), out.begin() + static_cast<long>(dataAt + offset));
        offset += cluster.fBytes.size();
    }
    return out;
}

// The ".pre" companion: the leading bytes of the same file.
inline std::vector<uint8_t> qvacPrefix(const std::vector<uint8_t>& file, size_t byteCount)
{
    return {file.begin(), file.begin() + static_cast<long>(std::min(byteCount, file.size()))};
}

// A read-only stream over bytes held in memory. Reads past the end throw xZVEOFException as the file streams do.
// Positional reads are counted and recorded (any thread); failNextReads makes that many following reads throw, and
// fOnRead, set before the stream is shared, runs inside every positional read before its bytes are copied.
class cMemoryStream : public iZVResourceInputStream
{
public:
    struct cRead
    {
        int64_t fPosition;
        int64_t fCount;
    };

    explicit cMemoryStream(std::vector<uint8_t> bytes) : fBytes(std::move(bytes)) {}

    int64_t GetSize() override { return static_cast<int64_t>(fBytes.size()); }
    void Seek(int64_t position) override
    {
        if (position < 0 || position > GetSize())
            throw xZVEOFException("End of file error (trying to seek beyond end of file)");
        fPosition = position;
    }
    void Read(int64_t count, uint8_t* destination) override
    {
        copy(fPosition, count, destination);
        fPosition += count;
    }
    void ReadRandom(int64_t position, int64_t count, uint8_t* destination) override
    {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fReads.push_back({position, count});
        }
        if (fOnRead)
            fOnRead();
        if (fFailNextReads.load() > 0 && fFailNextReads.fetch_sub(1) > 0)
            throw xZVEOFException("End of file error (injected)");
        copy(position, count, destination);
    }
    int64_t GetPhysicalFileName(int maxLength, unsigned int* name) override
    {
        if (maxLength >= 0)
            name[0] = 0;
        return fPosition;
    }

    std::vector<cRead> reads() const
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fReads;
    }
    size_t readCount() const { return reads().size(); }
    void failNextReads(int count) { fFailNextReads.store(count); }

    std::function<void()> fOnRead;

private:
    void copy(int64_t position, int64_t count, uint8_t* destination) const
    {
        if (position < 0 || count < 0 || count > GetSizeConst() - position)
            throw xZVEOFException("End of file error (trying to read beyond end of file)");
        if (count > 0)
            std::memcpy(destination, fBytes.data() + position, static_cast<size_t>(count));
    }
    int64_t GetSizeConst() const { return static_cast<int64_t>(fBytes.size()); }

    const std::vector<uint8_t> fBytes;
    int64_t fPosition = 0; // sequential reads: one thread
    mutable std::mutex fMutex;
    std::vector<cRead> fReads; // guarded by fMutex
    std::atomic<int> fFailNextReads{0};
};

inline std::shared_ptr<cMemoryStream> memoryStream(std::vector<uint8_t> bytes)
{
    return std::make_shared<cMemoryStream>(std::move(bytes));
}

} // namespace DravelTest

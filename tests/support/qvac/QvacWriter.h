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
#include <cmath>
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
    // What a decoder must give for the cluster's 2048 frames (encoded clusters only).
    std::vector<float> fLeft;
    std::vector<float> fRight;
};

// The codes' properties, written from the format's description independently of the reader.
namespace QvacCodes {
inline int bits(int code)
{
    return code == 0 ? 0 : 4 + 2 * ((code - 1) % 3);
}
inline int units(int code)
{
    return bits(code) / 2;
}
inline int order(int code)
{
    return (code - 1) / 3;
}
inline float offset(int code)
{
    return static_cast<float>((1 << bits(code)) - 1) / 2.0f;
}
inline float maxResidual(int code)
{
    return code == 0 ? 0.0f : std::ldexp(1.0f, -bits(code));
}
inline float gain(int index)
{
    return index == 0 ? 8.0f : 1.0f / static_cast<float>(std::exp2((index - 30) / 10.0));
}
inline float delta(int index)
{
    if (index == 0)
        return 0.0f;
    const double magnitude = std::exp2(std::abs(index - 128) / 7.9375) * std::exp2(-16.0);
    return static_cast<float>(index < 128 ? -magnitude : magnitude);
}
inline int blockSize(int code1, int code2)
{
    return 16 * (units(code1) + units(code2)) + (code1 != 0 ? 2 : 0) + (code2 != 0 ? 2 : 0);
}
} // namespace QvacCodes

// The sequential formula of one block, one sample after the other, as the reference the reader's decoder must
// equal bit for bit. Codes 0 to 9.
inline void referenceDecodeQvacBlock(const uint8_t* payload, int code1, int code2, float* left, float* right,
                                     float scale1, float scale2, float start1, float start2)
{
    float channels[2][64] = {};
    const int codes[2] = {code1, code2};
    const float scales[2] = {scale1, scale2};
    const float starts[2] = {start1, start2};
    const int groupBytes = QvacCodes::units(code1) + QvacCodes::units(code2);
    for (int c = 0; c < 2; ++c) {
        const int code = codes[c];
        if (code == 0)
            continue;
        const int bits = QvacCodes::bits(code);
        float y = starts[c];
        float v = 0.0f;
        for (int j = 0; j < 64; ++j) {
            const uint8_t* group = payload + (j / 4) * groupBytes + (c == 1 ? QvacCodes::units(code1) : 0);
            uint32_t word = 0;
            for (int i = 0; i < QvacCodes::units(code); ++i)
                word = word << 8 | group[i];
            const uint32_t q = word >> (bits * (3 - j % 4)) & ((1u << bits) - 1);
            const float r = (static_cast<float>(q) - QvacCodes::offset(code)) * scales[c];
            switch (QvacCodes::order(code)) {
            case 0:
                y = r + starts[c];
                break;
            case 1:
                y = y + r;
                break;
            default:
                v = v + r;
                y = y + v;
            }
            channels[c][j] = y;
        }
    }
    for (int j = 0; j < 64; ++j) {
        left[j] = channels[0][j] + channels[1][j];
        right[j] = channels[0][j] - channels[1][j];
    }
}

// A coded cluster of the two channels' 2048 values (mid and side; an uncoded channel's values are not read).
// Each block and coded channel gets the start index nearest its first value (for order 0 the middle of its range)
// and the smallest gain whose range holds its open-loop residuals; the quantiser then works closed-loop, forming
// each residual from the values already reconstructed in the decoder's own operation order, so the reconstruction
// (fLeft, fRight) is what a decoder gives, bit for bit. The approximate RMS is that of the louder output.
inline cQvacCluster encodeQvacCluster(int code1, int code2, const float* channel1, const float* channel2)
{
    using namespace QvacCodes;
    cQvacCluster cluster;
    cluster.fCode1 = code1;
    cluster.fCode2 = code2;
    cluster.fLeft.resize(2048);
    cluster.fRight.resize(2048);
    const int codes[2] = {code1, code2};
    const float* sources[2] = {channel1, channel2};
    const auto nearestStart = [](float value) {
        int best = 0;
        for (int i = 1; i < 256; ++i)
            if (std::fabs(delta(i) - value) < std::fabs(delta(best) - value))
                best = i;
        return best;
    };
    for (int block = 0; block < 32; ++block) {
        std::vector<uint8_t> bytes(static_cast<size_t>(blockSize(code1, code2)), 0);
        uint8_t* header = bytes.data();
        uint8_t* payload = bytes.data() + (code1 != 0 ? 2 : 0) + (code2 != 0 ? 2 : 0);
        const int groupBytes = units(code1) + units(code2);
        for (int c = 0; c < 2; ++c) {
            const int code = codes[c];
            if (code == 0)
                continue;
            const float* x = sources[c] + 64 * block;
            const int ord = order(code);
            float low = x[0], high = x[0];
            for (int j = 0; j < 64; ++j)
                low = std::min(low, x[j]), high = std::max(high, x[j]);
            const int startIndex = nearestStart(ord == 0 ? (low + high) / 2 : x[0]);
            const float start = delta(startIndex);
            // Open-loop residuals of the predictor on the source.
            double needed = 0;
            double previous = start, slope = 0;
            for (int j = 0; j < 64; ++j) {
                const double prediction = ord == 0 ? start : ord == 1 ? previous : previous + slope;
                needed = std::max(needed, std::fabs(x[j] - prediction));
                slope = ord == 2 ? x[j] - previous : 0;
                previous = x[j];
            }
            int gainIndex = 255;
            while (gainIndex > 0 && gain(gainIndex) * maxResidual(code) * offset(code) < needed)
                --gainIndex;
            const float scale = gain(gainIndex) * maxResidual(code);
            *header++ = static_cast<uint8_t>(gainIndex);
            *header++ = static_cast<uint8_t>(startIndex);
            const uint32_t top = (1u << bits(code)) - 1;
            float y = start, v = 0;
            for (int j = 0; j < 64; ++j) {
                const float target = ord == 0 ? x[j] - start : ord == 1 ? x[j] - y : x[j] - y - v;
                const double level = std::nearbyint(target / scale + offset(code));
                const auto q = static_cast<uint32_t>(std::clamp(level, 0.0, static_cast<double>(top)));
                const float r = (static_cast<float>(q) - offset(code)) * scale;
                if (ord == 0) {
                    y = r + start;
                } else if (ord == 1) {
                    y = y + r;
                } else {
                    v = v + r;
                    y = y + v;
                }
                uint8_t* group = payload + (j / 4) * groupBytes + (c == 1 ? units(code1) : 0);
                const int shift = bits(code) * (3 - j % 4);
                for (int i = 0; i < units(code); ++i) {
                    const int byteShift = 8 * (units(code) - 1 - i);
                    group[i] = static_cast<uint8_t>(group[i] | ((q << shift) >> byteShift & 0xFF));
                }
            }
        }
        cluster.fBytes.insert(cluster.fBytes.end(), bytes.begin(), bytes.end());
    }
    // The reconstruction, through the reference decoder over the bytes just written.
    const uint8_t* block = cluster.fBytes.data();
    for (int b = 0; b < 32; ++b) {
        float scales[2] = {}, starts[2] = {};
        for (int c = 0; c < 2; ++c)
            if (codes[c] != 0) {
                scales[c] = gain(block[0]) * maxResidual(codes[c]);
                starts[c] = delta(block[1]);
                block += 2;
            }
        referenceDecodeQvacBlock(block, code1, code2, &cluster.fLeft[64 * size_t(b)], &cluster.fRight[64 * size_t(b)],
                                 scales[0], scales[1], starts[0], starts[1]);
        block += 16 * (units(code1) + units(code2));
    }
    double sumLeft = 0, sumRight = 0;
    for (int k = 0; k < 2048; ++k) {
        sumLeft += double(cluster.fLeft[size_t(k)]) * cluster.fLeft[size_t(k)];
        sumRight += double(cluster.fRight[size_t(k)]) * cluster.fRight[size_t(k)];
    }
    cluster.fApproxRMS = static_cast<float>(std::sqrt(std::max(sumLeft, sumRight) / 2048));
    return cluster;
}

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

// A file of encoded tones for tests that need plausible audio: a sine in the mid channel, a quieter cosine in the
// side channel (left out when mono), frames frames in whole encoded clusters.
inline std::vector<uint8_t> qvacOfTones(int channels, int frames, int code1, int code2, int variant = 1,
                                        float sampleRate = 44100.0f)
{
    cQvacFile file;
    file.fVariant = variant;
    file.fChannels = channels;
    file.fSampleRate = sampleRate;
    std::vector<float> mid(2048), side(2048);
    for (int i = 0; i * 2048 < frames; ++i) {
        for (int k = 0; k < 2048; ++k) {
            mid[size_t(k)] = 0.5f * std::sin(0.01f * float(k + 2048 * i));
            side[size_t(k)] = 0.125f * std::cos(0.03f * float(k));
        }
        file.fClusters.push_back(encodeQvacCluster(code1, channels == 2 ? code2 : 0, mid.data(), side.data()));
    }
    return writeQvac(file.withFrames(frames));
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

#include "platform/audio/KDShared/cQVACSample.h"

#include "platform/common/LittleEndianReaders.h"
#include "platform/common/LogUtils.h"
#include "platform/common/ZVExceptions.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <type_traits>

float cQVACSample::gGainConstants[256];
float cQVACSample::gDeltaConstants[256];

namespace {

constexpr uint8_t kBigEndianMagic[4] = {0x3A, 0x59, 0x20, 0xB2};
constexpr int32_t kLittleEndianMagic = 0x3A5920B3;
constexpr int kBigEndianHeaderBytes = 32;
constexpr int kPrefixBytes = 256;
constexpr int kLittleEndianHeaderBytes = 296;
constexpr int64_t kTableEntryBytes = 16;

std::once_flag gTablesFilled;

void fillTables()
{
    cQVACSample::gGainConstants[0] = 8.0f;
    for (int i = 1; i < 256; ++i)
        cQVACSample::gGainConstants[i] = 1.0f / static_cast<float>(std::exp2((i - 30) / 10.0));
    cQVACSample::gDeltaConstants[0] = 0.0f;
    for (int i = 1; i < 256; ++i) {
        const double magnitude = std::exp2(std::abs(i - 128) / 7.9375) * 0x1p-16;
        cQVACSample::gDeltaConstants[i] = static_cast<float>(i < 128 ? -magnitude : magnitude);
    }
}

[[noreturn]] void throwInvalidFormat()
{
    QIM_THROW(xZVFormatException("Invalid data format"));
}

// The byte order is a template argument: a table of thousands of clusters is read without a choice per field.
template <bool kBigEndian> class cWordReader
{
public:
    cWordReader(const uint8_t* begin, const uint8_t* end) : fPosition(begin), fEnd(end) {}
    int32_t next()
    {
        int value = 0;
        fPosition = kBigEndian ? ReadBigInt32(fPosition, fEnd, value) : ReadLittleInt32(fPosition, fEnd, value);
        return value;
    }
    void skip(int bytes) { fPosition += bytes; }
    const uint8_t* position() const { return fPosition; }

private:
    const uint8_t* fPosition;
    const uint8_t* fEnd;
};

} // namespace

cQVACSample::cQVACSample(const pStream& main, const pStream& second) : fMainStream(main), fSecondStream(second)
{
    std::call_once(gTablesFilled, fillTables);
    iZVResourceInputStream& header = fSecondStream ? *fSecondStream : *fMainStream;
    bool bigEndian = false;
    readHeader(header, bigEndian);
    readTable(header, bigEndian);
    fData.reset(new uint8_t[static_cast<size_t>(fDataSize)]);
}

void cQVACSample::readHeader(iZVResourceInputStream& header, bool& bigEndian)
{
    // Zeroed: a stream that reads short without throwing leaves no stale bytes to be taken for a header.
    uint8_t bytes[kLittleEndianHeaderBytes] = {};
    header.Seek(0);
    // Variant 1's whole header, the start of variant 2's: one read for the first.
    header.Read(kBigEndianHeaderBytes, bytes);
    bigEndian = std::memcmp(bytes, kBigEndianMagic, 4) == 0;
    int32_t channels = 0;
    int32_t rateBits = 0;
    int64_t dataSize = 0;
    if (bigEndian) {
        cWordReader<true> words(bytes + 4, bytes + kBigEndianHeaderBytes);
        channels = words.next();
        fFrameCount = words.next();
        words.skip(8);
        rateBits = words.next();
        fTableOffset = words.next();
        fDataStart = words.next();
    } else {
        header.Read(kLittleEndianHeaderBytes - kBigEndianHeaderBytes, bytes + kBigEndianHeaderBytes);
        cWordReader<false> words(bytes + kPrefixBytes, bytes + kLittleEndianHeaderBytes);
        if (words.next() != kLittleEndianMagic)
            throwInvalidFormat();
        channels = words.next();
        fFrameCount = words.next();
        words.skip(8);
        rateBits = words.next();
        fTableOffset = words.next();
        words.skip(4);
        fDataStart = words.next();
        dataSize = words.next();
    }
    if (channels != 1 && channels != 2)
        QIM_THROW(std::exception());
    fMono = channels == 1;
    // Below -4094 frames the cluster count is negative: the vector could not be sized.
    if (fFrameCount < -(2 * kQVACFramesPerCluster - 2))
        QIM_THROW(std::length_error("cannot create std::vector larger than max_size()"));
    // The players step through the sample at its rate.
    fSampleRate = std::bit_cast<float>(rateBits);
    if (!std::isfinite(fSampleRate) || !(fSampleRate > 0))
        throwInvalidFormat();
    // Variant 1 stores no size: the region ends at the table when the table follows it, else at the end of the
    // header's stream.
    if (bigEndian)
        dataSize = fTableOffset >= fDataStart ? int64_t(fTableOffset) - fDataStart : header.GetSize() - fDataStart;
    if (fDataStart < 0 || dataSize < 0 || dataSize > std::numeric_limits<int32_t>::max() ||
        fDataStart + dataSize > fMainStream->GetSize())
        throwInvalidFormat();
    fDataSize = static_cast<int32_t>(dataSize);
}

namespace {

// Bytes that 32 blocks need add up per code: the sum for a code pair is what a cluster with those codes needs. A
// code above 9 needs more than any cluster can hold, so it always marks the cluster damaged.
constexpr auto kClusterBytesOfCode = [] {
    std::array<int64_t, 256> bytes{};
    for (int code = 0; code < 256; ++code)
        bytes[size_t(code)] =
            code > 9 ? int64_t(1) << 40 : int64_t(kQVACBlocksPerCluster) * cQVACSample::BlockSize(code, 0);
    return bytes;
}();

// Word k of a 16-byte table entry. The entry is whole, so the reader's bound check folds away.
template <bool kBigEndian> int32_t tableWord(const uint8_t* entry, int k)
{
    int value = 0;
    if constexpr (kBigEndian)
        ReadBigInt32(entry + 4 * k, entry + kTableEntryBytes, value);
    else
        ReadLittleInt32(entry + 4 * k, entry + kTableEntryBytes, value);
    return value;
}

} // namespace

void cQVACSample::readTable(iZVResourceInputStream& header, bool bigEndian)
{
    const int64_t clusterCount = (int64_t(fFrameCount) + kQVACFramesPerCluster - 1) / kQVACFramesPerCluster;
    if (clusterCount <= 0)
        return;
    const int64_t tableBytes = clusterCount * kTableEntryBytes;
    if (fTableOffset < 0 || fTableOffset + tableBytes > header.GetSize())
        throwInvalidFormat();
    const std::unique_ptr<uint8_t[]> table(new uint8_t[static_cast<size_t>(tableBytes)]);
    header.Seek(fTableOffset);
    header.Read(tableBytes, table.get());

    static_assert(std::is_trivially_destructible_v<cCluster>, "records are freed without being destroyed");
    std::unique_ptr<cCluster[], cFreeClusters> clusters(
        static_cast<cCluster*>(::operator new(static_cast<size_t>(clusterCount) * sizeof(cCluster))));
    if (bigEndian)
        parseTable<true>(table.get(), clusters.get(), static_cast<int32_t>(clusterCount));
    else
        parseTable<false>(table.get(), clusters.get(), static_cast<int32_t>(clusterCount));
    fClusters = std::move(clusters);
    fClusterCount = static_cast<int32_t>(clusterCount);
}

// One pass makes each record whole (checks, damage and the loudest cluster included), without a branch that
// depends on the data: tables of thousands of clusters are read on every open.
template <bool kBigEndian> void cQVACSample::parseTable(const uint8_t* table, cCluster* clusters, int32_t count)
{
    int32_t previousOffset = 0;
    float loudestRMS = std::bit_cast<float>(tableWord<kBigEndian>(table, 1));
    int32_t loudest = 0;
    // end: where the cluster's bytes end, the next entry's offset (checked in its turn: a bad one throws before
    // anything reads this record) or the data size.
    const auto parse = [&](int32_t i, int32_t offset, int64_t end) __attribute__((always_inline))
    {
        // A negative offset is below every previous one: one comparison sorts out both faults.
        if (offset < previousOffset) [[unlikely]] {
            if (offset < 0)
                QIM_THROW(std::exception());
            throwInvalidFormat();
        }
        previousOffset = offset;
        const uint8_t* entry = table + kTableEntryBytes * i;
        const uint8_t code1 = entry[12];
        const uint8_t code2 = entry[13];
        const bool damaged = end - offset < kClusterBytesOfCode[code1] + kClusterBytesOfCode[code2];
        const float approxRMS = std::bit_cast<float>(tableWord<kBigEndian>(entry, 1));
        new (&clusters[i])
            cCluster(std::bit_cast<float>(tableWord<kBigEndian>(entry, 0)), approxRMS, offset, code1, code2, damaged);
        // Strictly greater: the first of equal values stays the loudest (and a first NaN stays, as nothing is
        // greater).
        const bool louder = approxRMS > loudestRMS;
        loudestRMS = louder ? approxRMS : loudestRMS;
        loudest = louder ? i : loudest;
    };
    int32_t offset = tableWord<kBigEndian>(table, 2);
    for (int32_t i = 0; i + 1 < count; ++i) {
        const int32_t next = tableWord<kBigEndian>(table + kTableEntryBytes * (i + 1), 2);
        parse(i, offset, next);
        offset = next;
    }
    parse(count - 1, offset, fDataSize);
    if (offset > fDataSize)
        throwInvalidFormat();
    fLoudestCluster = loudest;
}

int64_t cQVACSample::clusterEnd(int index) const
{
    return index + 1 < GetClusterCount() ? fClusters[static_cast<size_t>(index) + 1].fOffset : fDataSize;
}

bool cQVACSample::inSecondStream(int index) const
{
    return fSecondStream && fDataStart + clusterEnd(index) <= fSecondStream->GetSize();
}

bool cQVACSample::LoadCluster(int index)
{
    cCluster& cluster = fClusters[static_cast<size_t>(index)];
    // Claim the cluster, so that its bytes are written once; a claim given back by a failed read is taken over.
    int32_t state = cluster.fState.load();
    for (;;) {
        if (state == kStateInMemory)
            return false;
        if (state == kStateLoading) {
            std::this_thread::yield();
            state = cluster.fState.load();
        } else if (cluster.fState.compare_exchange_weak(state, kStateLoading)) {
            break;
        }
    }
    const int64_t start = cluster.fOffset;
    const int64_t end = clusterEnd(index);
    iZVResourceInputStream& source = inSecondStream(index) ? *fSecondStream : *fMainStream;
    try {
        source.ReadRandom(fDataStart + start, end - start, fData.get() + start);
    } catch (...) {
        cluster.fState.store(state);
        throw;
    }
    cluster.fState.store(kStateInMemory);
    return true;
}

int cQVACSample::LoadClusters(int firstCluster, int count)
{
    int loaded = 0;
    const int last = firstCluster + count;
    for (int index = firstCluster; index < last;) {
        // The run: adjacent clusters claimed here (their bytes adjoin) from one stream, up to a cluster that is in
        // memory or claimed elsewhere.
        int32_t replaced[kMaxRunClusters];
        const bool second = inSecondStream(index);
        int runEnd = index;
        while (runEnd < last && runEnd - index < kMaxRunClusters &&
               (runEnd == index || inSecondStream(runEnd) == second)) {
            std::atomic<int32_t>& state = fClusters[static_cast<size_t>(runEnd)].fState;
            int32_t seen = state.load();
            while (seen != kStateInMemory && seen != kStateLoading &&
                   !state.compare_exchange_weak(seen, kStateLoading)) {
            }
            if (seen == kStateInMemory || seen == kStateLoading)
                break;
            replaced[runEnd - index] = seen;
            ++runEnd;
        }
        if (runEnd == index) {
            // In memory, or being loaded by another thread: LoadCluster waits for that load (or takes it over).
            loaded += LoadCluster(index) ? 1 : 0;
            ++index;
            continue;
        }
        const int64_t start = fClusters[static_cast<size_t>(index)].fOffset;
        const int64_t end = clusterEnd(runEnd - 1);
        try {
            (second ? *fSecondStream : *fMainStream).ReadRandom(fDataStart + start, end - start, fData.get() + start);
        } catch (...) {
            for (int i = index; i < runEnd; ++i)
                fClusters[static_cast<size_t>(i)].fState.store(replaced[i - index]);
            throw;
        }
        for (int i = index; i < runEnd; ++i)
            fClusters[static_cast<size_t>(i)].fState.store(kStateInMemory);
        loaded += runEnd - index;
        index = runEnd;
    }
    return loaded;
}

bool cQVACSample::IsInMemory(int firstCluster, int count) const
{
    for (int i = 0; i < count; ++i)
        if (GetCluster(firstCluster + i).fState.load() != kStateInMemory)
            return false;
    return true;
}

bool cQVACSample::OptimizeLoadJob(eAELoadPriority priority, int& firstCluster, int& count, int& aheadCount)
{
    count = std::max(0, std::min(count, GetClusterCount() - firstCluster));
    // A cluster in memory, being loaded or requested more urgently already needs no new request.
    const auto needsNoRequest = [priority](int32_t state) { return state < priority || state == kStateLoading; };
    while (count > 0 && needsNoRequest(GetCluster(firstCluster).fState.load())) {
        ++firstCluster;
        --count;
    }
    if (count == 0) {
        aheadCount = 0;
        return false;
    }
    aheadCount = std::min(aheadCount, GetClusterCount() - firstCluster - count);
    for (int i = firstCluster; i < firstCluster + count + aheadCount; ++i) {
        std::atomic<int32_t>& state = fClusters[static_cast<size_t>(i)].fState;
        int32_t seen = state.load();
        // One attempt: a state changed meanwhile was changed by a load or a more urgent request.
        if (seen > priority && seen != kStateLoading)
            state.compare_exchange_strong(seen, priority);
    }
    return true;
}

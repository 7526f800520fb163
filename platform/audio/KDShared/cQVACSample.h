#pragma once
// The reader of qvac samples: opens the header and the cluster table, and keeps one buffer for the compressed
// bytes of every cluster, which are loaded cluster by cluster on demand (a streaming source on its loader thread or
// after an underrun on the audio thread, a whole-file user all at once). Held by a single owner. The file is outside
// data: sizes and positions are checked at opening, so that loading never reads or writes outside the buffer, and a
// cluster whose codes or byte range cannot hold its blocks is marked damaged.

#include "dravel/globals/api/iAESampleManager.h"
#include "dravel/resources/catalog/iZVResourceCatalog.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

constexpr int kQVACFramesPerBlock = 64;
constexpr int kQVACFramesPerCluster = 2048;
constexpr int kQVACBlocksPerCluster = 32;

class cQVACSample
{
public:
    using pStream = std::shared_ptr<iZVResourceInputStream>;

    // Values of a cluster's state word besides the priorities 1 to 4.
    static constexpr int32_t kStateInMemory = 0;
    static constexpr int32_t kStateNotRequested = 5;
    // Claimed by the LoadCluster that is reading the bytes.
    static constexpr int32_t kStateLoading = 6;

    class cCluster
    {
    public:
        cCluster() = default;
        // Not yet requested, as the table gives it.
        cCluster(float level, float approxRMS, int32_t offset, int32_t code1, int32_t code2, bool damaged)
            : fState(kStateNotRequested), fLevel(level), fApproxRMS(approxRMS), fOffset(offset), fCode1(code1),
              fCode2(code2), fDamaged(damaged)
        {}

        // The only field that changes after opening; every change is sequentially consistent, so whoever reads
        // kStateInMemory also sees the bytes.
        std::atomic<int32_t> fState{0};
        float fLevel = 0;
        float fApproxRMS = 0;
        int32_t fOffset = 0;
        int32_t fCode1 = 0;
        int32_t fCode2 = 0;
        // Codes above 9, or fewer bytes than 32 blocks of its codes need: decoded as silence.
        bool fDamaged = false;
    };

    // The header stream is second when there is one (a leading part or a copy of the file), else main. Throws
    // xZVFormatException "Invalid data format" on bad data, a plain std::exception for a channel count other than 1
    // or 2 and for a negative cluster offset, std::length_error for a frame count below -4094; the streams' errors
    // pass.
    cQVACSample(const pStream& main, const pStream& second);
    cQVACSample(const cQVACSample&) = delete;
    cQVACSample& operator=(const cQVACSample&) = delete;

    bool IsMono() const { return fMono; }
    float GetSampleRate() const { return fSampleRate; }
    int GetFrameCount() const { return fFrameCount; }
    int GetDataSize() const { return fDataSize; }
    int GetClusterCount() const { return fClusterCount; }
    int GetLoudestCluster() const { return fLoudestCluster; }
    const cCluster& GetCluster(int cluster) const { return fClusters[static_cast<size_t>(cluster)]; }
    // The data buffer: a cluster's bytes lie at its offset once its state has been seen at kStateInMemory.
    const uint8_t* GetData() const { return fData.get(); }

    // Brings the cluster's bytes into the buffer: true if this call read them, false if they were in memory or
    // another thread's load of them finished meanwhile. A read that throws leaves the cluster as it was.
    bool LoadCluster(int cluster);
    // LoadCluster for each cluster of the range, reading each run of adjacent clusters that need it with one read;
    // returns how many clusters this call read. A read that throws leaves the clusters it had not loaded as they
    // were.
    int LoadClusters(int firstCluster, int count);
    // True when count is 0 or less, or every cluster of the range is in memory.
    bool IsInMemory(int firstCluster, int count) const;
    float GetApproxRMS(int cluster) const { return GetCluster(cluster).fApproxRMS; }
    // Trims a load request to what still needs loading and marks those clusters requested at priority; false when
    // nothing needs loading.
    bool OptimizeLoadJob(eAELoadPriority priority, int& firstCluster, int& count, int& aheadCount);

    // Decodes blocks firstBlock .. firstBlock + n - 1 of the cluster, n = min(32 - firstBlock, blockCount), into
    // 64 x n values of each output, and returns n. The caller passes 0 <= firstBlock < 32, blockCount >= 1 and a
    // cluster it has seen in memory unless both its codes are 0. A silent or damaged cluster gives zeros and none of
    // its bytes is read. Real-time safe.
    int RenderBlocks(int cluster, int firstBlock, int blockCount, float* left, float* right) const;
    // One block's payload into 64 values of each output; returns the byte after the payload, or null (writing
    // nothing) when a code is above 9.
    static const uint8_t* DecodeBlock(const uint8_t* payload, int code1, int code2, float* left, float* right,
                                      float scale1, float scale2, float start1, float start2);
    // Loads every cluster (on the calling thread) and decodes them all: whole clusters of 2048 frames, mono or
    // mixed ((left + right) x 0.5) values, or all left values followed by all right values.
    std::vector<float> RenderAll(bool mixToMono);

    // Process-wide tables, filled once by the first construction.
    static float gGainConstants[256];
    static float gDeltaConstants[256];
    static constexpr float kMaxResiduals[10] = {0.0f,      1.0f / 16,  1.0f / 64, 1.0f / 256, 1.0f / 16,
                                                1.0f / 64, 1.0f / 256, 1.0f / 16, 1.0f / 64,  1.0f / 256};

    // Bytes of one block of a cluster with these codes (0 when both are 0; codes above 9 add only their header).
    static constexpr int BlockSize(int code1, int code2)
    {
        return 16 * (UnitsOfCode(code1) + UnitsOfCode(code2)) + (code1 != 0 ? 2 : 0) + (code2 != 0 ? 2 : 0);
    }
    // Payload bytes per group of 4 samples: 2, 3 or 4 for 4, 6 or 8 bits; 0 for code 0 and codes above 9.
    static constexpr int UnitsOfCode(int code) { return code >= 0 && code <= 9 ? kUnitsOfCode[code] : 0; }
    static constexpr int kUnitsOfCode[10] = {0, 2, 3, 4, 2, 3, 4, 2, 3, 4};

private:
    void readHeader(iZVResourceInputStream& header, bool& bigEndian);
    void readTable(iZVResourceInputStream& header, bool bigEndian);
    // Where the cluster's bytes end in the data.
    int64_t clusterEnd(int cluster) const;
    // The cluster lies wholly within the second stream.
    bool inSecondStream(int cluster) const;
    // Bounds the states a run keeps for restoring after a failed read (its bytes are not bounded).
    static constexpr int kMaxRunClusters = 256;
    template <bool kBigEndian> void parseTable(const uint8_t* table, cCluster* clusters, int32_t count);

    // The records are made in place as the table is parsed, so their storage is left unconstructed until then.
    struct cFreeClusters
    {
        void operator()(cCluster* clusters) const { ::operator delete(clusters); }
    };

    pStream fMainStream;
    pStream fSecondStream;
    bool fMono = false;
    float fSampleRate = 0;
    int32_t fFrameCount = 0;
    std::unique_ptr<cCluster[], cFreeClusters> fClusters;
    int32_t fClusterCount = 0;
    int32_t fDataSize = 0;
    std::unique_ptr<uint8_t[]> fData;
    int32_t fTableOffset = 0;
    int32_t fDataStart = 0;
    int32_t fLoudestCluster = 0;
};

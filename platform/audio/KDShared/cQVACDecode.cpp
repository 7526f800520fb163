// Block decoding of cQVACSample: one straight path per pair of channel codes, four samples at a time in SSE, the
// running sums of the predictors taken lane by lane in sample order so that every path equals the sequential
// formula bit for bit.

#include "platform/audio/KDShared/cQVACSample.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <emmintrin.h>

namespace {

constexpr int kGroupsPerBlock = kQVACFramesPerBlock / 4;

// Decodes one channel of one block, four samples per group() call. The running sums carry over
// from group to group, so the calls must follow the payload order.
template <int kCode> struct cChannelDecoder
{
    // Codes 1 to 9 combine three sample widths with three predictor orders: code 5 has (5 - 1) % 3
    // = 1, so 6 bits, and (5 - 1) / 3 = 1, so order 1.
    static constexpr int kBits = kCode == 0 ? 0 : 4 + 2 * ((kCode - 1) % 3);
    static constexpr int kUnits = cQVACSample::UnitsOfCode(kCode);
    static constexpr int kOrder = kCode == 0 ? -1 : (kCode - 1) / 3;
    static constexpr uint32_t kMask = (1u << kBits) - 1;

    // The offset centres the unsigned samples on zero: with 4 bits it is -7.5, so 0 to 15 become
    // -7.5 to 7.5 before scaling.
    cChannelDecoder(float scale, float start)
        : fScale(_mm_set1_ps(scale)), fNegatedOffset(_mm_set1_ps(-static_cast<float>(kMask) * 0.5f)),
          fStart(_mm_set1_ps(start)), fLast(start)
    {}

    // The group's 4 samples of this channel; zeros for an uncoded channel.
    __m128 group(const uint8_t* bytes)
    {
        if constexpr (kCode == 0) {
            return _mm_setzero_ps();
        } else {
            uint32_t word = 0;
            for (int i = 0; i < kUnits; ++i)
                word = word << 8 | bytes[i];
            // The earliest sample sits in the top bits of the word, and _mm_set_epi32 takes the
            // highest lane first, so the arguments run backwards. With 4 bits, the bytes 0x12 0x34
            // give 1, 2, 3, 4 from lane 0 up.
            const __m128i samples =
                _mm_set_epi32(static_cast<int>(word & kMask), static_cast<int>(word >> kBits & kMask),
                              static_cast<int>(word >> 2 * kBits & kMask), static_cast<int>(word >> 3 * kBits));
            const __m128 residuals = _mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(samples), fNegatedOffset), fScale);
            // Order 0 adds the start value to each sample, order 1 sums the residuals onto it, and
            // order 2 sums them into a slope that is summed in turn. From a start of 0, residuals
            // 0.5, 0.5 give 0.5, 1.0 in order 1 and 0.5, 1.5 in order 2.
            if constexpr (kOrder == 0) {
                return _mm_add_ps(residuals, fStart);
            } else {
                alignas(16) float values[4];
                _mm_store_ps(values, residuals);
                for (float& value : values) {
                    if constexpr (kOrder == 1) {
                        fLast = fLast + value;
                    } else {
                        fSlope = fSlope + value;
                        fLast = fLast + fSlope;
                    }
                    value = fLast;
                }
                return _mm_load_ps(values);
            }
        }
    }

    __m128 fScale;
    __m128 fNegatedOffset;
    __m128 fStart;
    float fLast;
    float fSlope = 0.0f;
};

template <int kCode1, int kCode2>
const uint8_t* decodePath(const uint8_t* payload, float* left, float* right, float scale1, float scale2, float start1,
                          float start2)
{
    // New decoders per call reset the predictors, so a block does not depend on the one before it
    // and RenderBlocks can begin at any block of a cluster.
    cChannelDecoder<kCode1> mid(scale1, start1);
    cChannelDecoder<kCode2> side(scale2, start2);
#pragma GCC unroll 16
    for (int g = 0; g < kGroupsPerBlock; ++g) {
        const __m128 m = mid.group(payload);
        payload += cChannelDecoder<kCode1>::kUnits;
        const __m128 s = side.group(payload);
        payload += cChannelDecoder<kCode2>::kUnits;
        // The outputs are the sum and difference of the two channels: 0.5 and 0.25 give 0.75 left
        // and 0.25 right. When the second code is 0, both outputs equal the first channel.
        _mm_storeu_ps(left + 4 * g, _mm_add_ps(m, s));
        _mm_storeu_ps(right + 4 * g, _mm_sub_ps(m, s));
    }
    return payload;
}

using tDecodePath = const uint8_t* (*)(const uint8_t*, float*, float*, float, float, float, float);

template <int kCode1, int... kCodes2>
constexpr std::array<tDecodePath, 10> pathsOf(std::integer_sequence<int, kCodes2...>)
{
    return {&decodePath<kCode1, kCodes2>...};
}

template <int... kCodes1>
constexpr std::array<std::array<tDecodePath, 10>, 10> pathTable(std::integer_sequence<int, kCodes1...>)
{
    return {pathsOf<kCodes1>(std::make_integer_sequence<int, 10>())...};
}

// Indexed by the first code, then the second, which makes the choice of path one indirect call per
// block.
constexpr std::array<std::array<tDecodePath, 10>, 10> kDecodePaths = pathTable(std::make_integer_sequence<int, 10>());

} // namespace

const uint8_t* cQVACSample::DecodeBlock(const uint8_t* payload, int code1, int code2, float* left, float* right,
                                        float scale1, float scale2, float start1, float start2)
{
    // RenderBlocks does not test for this null: parseTable marks a cluster with a code above 9 as
    // damaged, and such clusters are rendered as silence before any decoding.
    if (code1 < 0 || code1 > 9 || code2 < 0 || code2 > 9)
        return nullptr;
    return kDecodePaths[static_cast<size_t>(code1)][static_cast<size_t>(code2)](payload, left, right, scale1, scale2,
                                                                                start1, start2);
}

// Returns the number of blocks written, cut at the cluster's end, so a caller wanting more goes on
// with the next cluster. The cluster must already be loaded, as its state is not checked here.
int cQVACSample::RenderBlocks(int cluster, int firstBlock, int blockCount, float* left, float* right) const
{
    const int n = std::min(kQVACBlocksPerCluster - firstBlock, blockCount);
    const cCluster& record = GetCluster(cluster);
    const int code1 = record.fCode1;
    const int code2 = record.fCode2;
    // A damaged cluster holds fewer bytes than its codes need, so decoding it would read past its
    // end. Silence keeps the frame count unchanged.
    if ((code1 == 0 && code2 == 0) || record.fDamaged) {
        std::fill_n(left, kQVACFramesPerBlock * n, 0.0f);
        std::fill_n(right, kQVACFramesPerBlock * n, 0.0f);
        return n;
    }
    // The codes hold for the whole cluster, so its blocks are equally long and the first one
    // wanted is found by multiplication.
    const uint8_t* block = fData.get() + record.fOffset + BlockSize(code1, code2) * firstBlock;
    for (int b = 0; b < n; ++b) {
        float scale1 = 0, start1 = 0, scale2 = 0, start2 = 0;
        // Each coded channel has a gain byte and a start byte, and both pairs precede the
        // interleaved samples. Gain byte 40 looks up 2^-1 = 0.5.
        if (code1 != 0) {
            scale1 = gGainConstants[block[0]] * kMaxResiduals[code1];
            start1 = gDeltaConstants[block[1]];
            block += 2;
        }
        if (code2 != 0) {
            scale2 = gGainConstants[block[0]] * kMaxResiduals[code2];
            start2 = gDeltaConstants[block[1]];
            block += 2;
        }
        block = DecodeBlock(block, code1, code2, left, right, scale1, scale2, start1, start2);
        left += kQVACFramesPerBlock;
        right += kQVACFramesPerBlock;
    }
    return n;
}

// The result covers whole clusters, not just fFrameCount frames. Stereo without mixing comes out
// planar, with the whole left channel before the right.
std::vector<float> cQVACSample::RenderAll(bool mixToMono)
{
    std::vector<float> result;
    const int clusters = GetClusterCount();
    if (clusters == 0)
        return result;
    const size_t frames = static_cast<size_t>(clusters) * kQVACFramesPerCluster;
    const bool planar = !fMono && !mixToMono;
    result.reserve(planar ? 2 * frames : frames);
    std::vector<float> rightValues;
    if (planar)
        rightValues.reserve(frames);
    // RenderBlocks reads the shared data buffer directly, so the clusters have to be in it first;
    // a failed load throws from here.
    if (!IsInMemory(0, clusters))
        LoadClusters(0, clusters);
    std::vector<float> left(kQVACFramesPerCluster);
    std::vector<float> right(kQVACFramesPerCluster);
    for (int i = 0; i < clusters; ++i) {
        RenderBlocks(i, 0, kQVACBlocksPerCluster, left.data(), right.data());
        if (fMono) {
            result.insert(result.end(), left.begin(), left.end());
        } else if (mixToMono) {
            for (int k = 0; k < kQVACFramesPerCluster; ++k)
                result.push_back((left[static_cast<size_t>(k)] + right[static_cast<size_t>(k)]) * 0.5f);
        } else {
            result.insert(result.end(), left.begin(), left.end());
            rightValues.insert(rightValues.end(), right.begin(), right.end());
        }
    }
    result.insert(result.end(), rightValues.begin(), rightValues.end());
    return result;
}

// RESIZE_BILINEAR (float32; int8 and int16 on the reference's 10-bit fixed-point positions, uint8 on its float
// positions rounded to 2^-11 pixel) and RESIZE_NEAREST_NEIGHBOR (float32 and the integer types it copies) over NHWC
// images, to the size [height, width] of their second input
// (one the graph computes sizes the output during Invoke), with the format's align_corners and half_pixel_centers
// rules for where an output pixel samples the input.

#include "platform/kits/tflite_min/KernelUtil.h"
#include "platform/kits/tflite_min/QuantizedArithmetic.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tflite {
using namespace schema;

namespace {
struct cResizeOptions
{
    bool alignCorners = false;
    bool halfPixelCenters = false;
};

bool resizeOptions(const cNode& node, cResizeOptions& o)
{
    if (node.kernel->code == BuiltinOperator_RESIZE_BILINEAR) {
        const auto* options = node.op->builtin_options_as_ResizeBilinearOptions();
        if (options == nullptr)
            return false;
        o = {options->align_corners(), options->half_pixel_centers()};
    } else {
        const auto* options = node.op->builtin_options_as_ResizeNearestNeighborOptions();
        if (options == nullptr)
            return false;
        o = {options->align_corners(), options->half_pixel_centers()};
    }
    return true;
}

// Input pixels per output pixel along one axis, in float32 as the reference computes it: corners aligned map the
// first and last pixels onto each other.
float resizeScale(int in, int out, bool alignCorners)
{
    return alignCorners && out > 1 ? static_cast<float>(in - 1) / static_cast<float>(out - 1)
                                   : static_cast<float>(in) / static_cast<float>(out);
}

// Where output pixel o of one axis reads: two neighbours and the weight of the upper one.
struct cBilinearTap
{
    size_t lower = 0, upper = 0;
    float weight = 0.0f;
};

// Where output pixel i of one axis samples the input, in float32 as the reference computes it.
float samplePoint(int i, float scale, const cResizeOptions& o)
{
    return o.halfPixelCenters ? (static_cast<float>(i) + 0.5f) * scale - 0.5f : static_cast<float>(i) * scale;
}

std::vector<cBilinearTap> bilinearTaps(int in, int out, const cResizeOptions& o)
{
    const float scale = resizeScale(in, out, o.alignCorners);
    std::vector<cBilinearTap> taps(static_cast<size_t>(out));
    for (int i = 0; i < out; ++i) {
        const float at = samplePoint(i, scale, o);
        const float below = std::floor(at);
        // Before the first centre both neighbours are pixel 0, so the weight past it cancels out.
        const auto lower = std::max<int64_t>(static_cast<int64_t>(below), 0);
        const auto upper = std::min<int64_t>(static_cast<int64_t>(std::ceil(at)), in - 1);
        taps[static_cast<size_t>(i)] = {static_cast<size_t>(lower), static_cast<size_t>(upper),
                                        at - static_cast<float>(lower)};
    }
    return taps;
}

// The integer forms sample at multiples of 2^-bits pixel: the two neighbours, and the weight of the upper one in
// 2^-bits units.
struct cIntegerTap
{
    size_t lower = 0, upper = 0;
    int32_t weight = 0;
};

constexpr int kInt8Bits = 10, kUInt8Bits = 11;

// The tap of position at, in 2^-bits pixels (at least -1/2 pixel).
cIntegerTap integerTap(int64_t at, int bits, int in)
{
    const int64_t unit = int64_t{1} << bits;
    // The rounded scale can carry the last positions past the last pixel, where the reference reads beyond the
    // image; both neighbours are then the last pixel, as they are before the first centre.
    const int64_t lower = std::clamp<int64_t>(at / unit, 0, in - 1);
    const int64_t upper = std::min<int64_t>((at + unit - 1) / unit, in - 1);
    // One neighbour twice: any weight gives it whole, and 0 keeps the products within 32 bits.
    const int64_t weight = lower == upper ? 0 : at - lower * unit;
    return {static_cast<size_t>(lower), static_cast<size_t>(upper), static_cast<int32_t>(weight)};
}

// int8 and int16: a 10-bit scale rounded from the sizes.
std::vector<cIntegerTap> integerTaps(int in, int out, const cResizeOptions& o)
{
    // 64 bits: the reference's int32 products overflow for axes past 2^21 pixels.
    const int64_t unit = 1 << kInt8Bits;
    const bool aligned = o.alignCorners && out > 1;
    const int64_t from = aligned ? in - 1 : in, to = aligned ? out - 1 : out;
    const int64_t scale = (unit * from + to / 2) / to;
    std::vector<cIntegerTap> taps(static_cast<size_t>(out));
    for (int i = 0; i < out; ++i)
        taps[static_cast<size_t>(i)] =
            integerTap(o.halfPixelCenters ? i * scale + scale / 2 - unit / 2 : i * scale, kInt8Bits, in);
    return taps;
}

// uint8: the float32 position rounded to 2^-11 pixel, ties to even.
std::vector<cIntegerTap> roundedTaps(int in, int out, const cResizeOptions& o)
{
    const float scale = resizeScale(in, out, o.alignCorners);
    constexpr float unit = 1 << kUInt8Bits;
    std::vector<cIntegerTap> taps(static_cast<size_t>(out));
    for (int i = 0; i < out; ++i)
        taps[static_cast<size_t>(i)] =
            integerTap(static_cast<int64_t>(std::nearbyint(samplePoint(i, scale, o) * unit)), kUInt8Bits, in);
    return taps;
}

// The input pixel output pixel o of one axis copies.
std::vector<size_t> nearestTaps(int in, int out, const cResizeOptions& o)
{
    const float scale = resizeScale(in, out, o.alignCorners);
    const float offset = o.halfPixelCenters ? 0.5f : 0.0f;
    std::vector<size_t> taps(static_cast<size_t>(out));
    for (int i = 0; i < out; ++i) {
        const float at = (static_cast<float>(i) + offset) * scale;
        // Aligned corners round halves away from zero; otherwise the pixel whose span holds the point.
        auto index = static_cast<int64_t>(o.alignCorners ? std::round(at) : std::floor(at));
        index = std::clamp<int64_t>(index, 0, in - 1);
        taps[static_cast<size_t>(i)] = static_cast<size_t>(index);
    }
    return taps;
}
} // namespace

namespace {
// Values per row of the int8 form's blocks (below).
constexpr size_t kResizeBlock = 2048;
} // namespace

bool prepareResize(cKernelContext& context, cNode& node)
{
    const bool bilinear = node.kernel->code == BuiltinOperator_RESIZE_BILINEAR;
    const char* name = bilinear ? "RESIZE_BILINEAR" : "RESIZE_NEAREST_NEIGHBOR";
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* size = node.input(context, 1);
    cResizeOptions o;
    if (!resizeOptions(node, o))
        return refuse(context, name, "missing options");
    // Nearest neighbour takes both: it rounds the aligned position and keeps it inside the image.
    if (bilinear && o.alignCorners && o.halfPixelCenters)
        return refuse(context, name, "align_corners and half_pixel_centers exclude each other");
    // The types are its rules' (TypeRules.cpp).
    if (!rank4(input))
        return refuse(context, name, "an image of rank 4 expected");
    if (!isType(size, kTfLiteInt32) || size->dims->size != 1 || size->dims->data[0] != 2)
        return refuse(context, name, "an int32 size of two values expected");
    const auto in = dimsOf(*input);
    if ((in[1] == 0 || in[2] == 0) && in[0] > 0 && in[3] > 0)
        return refuse(context, name, "an empty image has nothing to sample");
    if (const eValues v = valuesForShapes(context, node, {1}, name); v != eValues::kReadable)
        return v == eValues::kDeferred;
    std::vector<int64_t> hw;
    integerValues(context, size, hw);
    if (hw[0] <= 0 || hw[1] <= 0 || hw[0] > std::numeric_limits<int>::max() || hw[1] > std::numeric_limits<int>::max())
        return refuse(context, name, "the size must be positive");
    // The taps of every output row and column, and the int8 form's two interpolated rows of a block.
    constexpr int64_t kTapBytes = std::max({sizeof(cBilinearTap), sizeof(cIntegerTap), sizeof(size_t)});
    if (!reserveMemory(context, name, {hw[0] + hw[1], kTapBytes}) ||
        !reserveMemory(context, name, {2 * kResizeBlock, sizeof(int32_t)}))
        return false;
    return setChecked(context, node.outputs[0], {in[0], static_cast<int>(hw[0]), static_cast<int>(hw[1]), in[3]}, name);
}

namespace {
// The sample positions of every output row and column, from taps(in, out, options) per axis; false when the
// output is empty.
template <class Taps>
bool resizeTaps(cKernelContext& context, const cNode& node, Taps taps, decltype(taps(1, 1, cResizeOptions{}))& ys,
                decltype(taps(1, 1, cResizeOptions{}))& xs)
{
    const auto in = dimsOf(*node.input(context, 0));
    const TfLiteTensor* output = node.output(context, 0);
    if (countOf(*output) == 0)
        return false;
    const auto out = dimsOf(*output);
    cResizeOptions o;
    resizeOptions(node, o);
    ys = taps(in[1], out[1], o);
    xs = taps(in[2], out[2], o);
    return true;
}
} // namespace

namespace {
// Calls pixel(a, b, c, d, ty, tx, y) for every output pixel y: a and b the upper row's lower and upper neighbours,
// c and d the lower row's, each at its first channel.
template <class T, class Tap, class Pixel>
void forEachBilinearPixel(cKernelContext& context, const cNode& node, const std::vector<Tap>& ys,
                          const std::vector<Tap>& xs, Pixel pixel)
{
    const TfLiteTensor* input = node.input(context, 0);
    const auto in = dimsOf(*input);
    const size_t channels = static_cast<size_t>(in[3]);
    const size_t row = static_cast<size_t>(in[2]) * channels;
    T* y = static_cast<T*>(node.output(context, 0)->data.raw);
    for (int n = 0; n < in[0]; ++n) {
        const T* image = static_cast<const T*>(input->data.raw) + static_cast<size_t>(n) * in[1] * row;
        for (const Tap& ty : ys) {
            const T* top = image + ty.lower * row;
            const T* bottom = image + ty.upper * row;
            for (const Tap& tx : xs) {
                pixel(top + tx.lower * channels, top + tx.upper * channels, bottom + tx.lower * channels,
                      bottom + tx.upper * channels, ty, tx, y);
                y += channels;
            }
        }
    }
}
} // namespace

namespace {
// The int8 form is separable in exact integers: the reference's sum of four products is, regrouped, each source
// row's interpolation along the row (a * left + b * right, 18 bits) weighted across rows. Each source row a block of
// output columns needs is interpolated once into scratch and blended into every output row that reads it. A block
// keeps at most kResizeBlock values per row, so the two rows held stay in the first-level cache.

// A row sum s travels as one 32-bit lane of two int16 parts (p, q) with s = p + 16 q, so that _mm_madd_epi16
// weighs it whole by a weight w given as (w, 16 w): the parts, the weights and their products stay within 16 bits.
[[gnu::always_inline]] inline __m128i splitWeight(int32_t w)
{
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(16 * w) << 16) | static_cast<uint32_t>(w)));
}

[[gnu::always_inline]] inline __m128i widenCodes(const int8_t* p)
{
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_srai_epi16(_mm_unpacklo_epi8(x, x), 8);
}

// Output columns [first, first + count) and channels [from, to) of every output row: the part of the image one
// pass over the rows fills.
struct cResizeBlock
{
    size_t first = 0, count = 0, from = 0, to = 0;
};

// One source row interpolated along itself at the block's columns: eight channels at a time as split lanes, the
// remaining channels of each pixel as plain sums (blendRows reads them the same way).
void interpolateRow(const int8_t* row, const cIntegerTap* xs, const cResizeBlock& block, size_t channels,
                    int32_t* __restrict sums)
{
    constexpr int32_t unit = 1 << kInt8Bits;
    for (size_t j = 0; j < block.count; ++j) {
        const cIntegerTap& tx = xs[block.first + j];
        const int8_t* a = row + tx.lower * channels;
        const int8_t* b = row + tx.upper * channels;
        const int32_t left = unit - tx.weight, right = tx.weight;
        // The weights split as w = (w & 15) + 16 (w >> 4) split the sum into its parts: a code times at most 30
        // and at most 64.
        const auto part = [](int32_t w) { return _mm_set1_epi16(static_cast<int16_t>(w)); };
        const __m128i leftLow = part(left & 15), rightLow = part(right & 15);
        const __m128i leftHigh = part(left >> 4), rightHigh = part(right >> 4);
        size_t k = block.from;
        for (; k + 8 <= block.to; k += 8, sums += 8) {
            const __m128i x = widenCodes(a + k), y = widenCodes(b + k);
            const __m128i low = _mm_add_epi16(_mm_mullo_epi16(x, leftLow), _mm_mullo_epi16(y, rightLow));
            const __m128i high = _mm_add_epi16(_mm_mullo_epi16(x, leftHigh), _mm_mullo_epi16(y, rightHigh));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), _mm_unpacklo_epi16(low, high));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 4), _mm_unpackhi_epi16(low, high));
        }
        for (; k < block.to; ++k)
            *sums++ = int32_t{a[k]} * left + int32_t{b[k]} * right;
    }
}

// Two interpolated rows weighted across: the reference's sum in 2^-20 units and its rounding.
void blendRows(const int32_t* top, const int32_t* bottom, const cIntegerTap& ty, const cResizeBlock& block,
               size_t channels, int8_t* __restrict y)
{
    constexpr int32_t unit = 1 << kInt8Bits;
    const int32_t up = unit - ty.weight, down = ty.weight;
    const __m128i upWeight = splitWeight(up), downWeight = splitWeight(down);
    const auto blend = [&](size_t i) {
        const auto lanes = [](const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        return quantized::roundingDivideByPOT(
            _mm_add_epi32(_mm_madd_epi16(lanes(top + i), upWeight), _mm_madd_epi16(lanes(bottom + i), downWeight)), 20);
    };
    const auto blendEight = [&](size_t i) { return _mm_packs_epi32(blend(i), blend(i + 4)); };
    // Locals: the stores of codes may alias the block's fields.
    const size_t from = block.from, to = block.to, count = block.count;
    // Whole pixels without single channels: the block's values lie in the output as in scratch.
    if (to - from == channels && channels % 8 == 0) {
        int8_t* row = y + block.first * channels;
        const size_t values = count * channels;
        size_t i = 0;
        for (; i + 16 <= values; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_packs_epi16(blendEight(i), blendEight(i + 8)));
        if (i < values) {
            const __m128i words = blendEight(i);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + i), _mm_packs_epi16(words, words));
        }
        return;
    }
    size_t i = 0;
    for (size_t j = 0; j < count; ++j) {
        int8_t* pixel = y + (block.first + j) * channels;
        size_t k = from;
        for (; k + 8 <= to; k += 8, i += 8) {
            const __m128i words = blendEight(i);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pixel + k), _mm_packs_epi16(words, words));
        }
        for (; k < to; ++k, ++i)
            pixel[k] = static_cast<int8_t>(quantized::roundingDivideByPOT(top[i] * up + bottom[i] * down, 20));
    }
}

// Blocks of whole pixels up to kResizeBlock values, or of one pixel's channels when a pixel holds more.
template <class Visit> void forEachResizeBlock(size_t width, size_t channels, Visit visit)
{
    if (channels > kResizeBlock) {
        for (size_t j = 0; j < width; ++j)
            for (size_t from = 0; from < channels; from += kResizeBlock)
                visit(cResizeBlock{j, 1, from, std::min(channels, from + kResizeBlock)});
        return;
    }
    const size_t pixels = kResizeBlock / channels;
    for (size_t j = 0; j < width; j += pixels)
        visit(cResizeBlock{j, std::min(pixels, width - j), 0, channels});
}

void resizeBilinearInt8(cKernelContext& context, const cNode& node)
{
    std::vector<cIntegerTap> ys, xs;
    if (!resizeTaps(context, node, integerTaps, ys, xs))
        return;
    const TfLiteTensor* input = node.input(context, 0);
    const auto in = dimsOf(*input);
    const size_t channels = static_cast<size_t>(in[3]);
    const size_t inRow = static_cast<size_t>(in[2]) * channels, outRow = xs.size() * channels;
    std::vector<int32_t> scratch(2 * kResizeBlock);
    int32_t* const held[2] = {scratch.data(), scratch.data() + kResizeBlock};
    for (int n = 0; n < in[0]; ++n) {
        const int8_t* image = input->data.int8 + static_cast<size_t>(n) * static_cast<size_t>(in[1]) * inRow;
        int8_t* out = node.output(context, 0)->data.int8 + static_cast<size_t>(n) * ys.size() * outRow;
        forEachResizeBlock(xs.size(), channels, [&](const cResizeBlock& block) {
            size_t heldRow[2] = {SIZE_MAX, SIZE_MAX};
            // Source row r interpolated, in the slot that does not hold row keep.
            const auto rowSums = [&](size_t r, size_t keep) -> const int32_t* {
                for (int s = 0; s < 2; ++s)
                    if (heldRow[s] == r)
                        return held[s];
                const int s = heldRow[0] == keep ? 1 : 0;
                interpolateRow(image + r * inRow, xs.data(), block, channels, held[s]);
                heldRow[s] = r;
                return held[s];
            };
            for (size_t i = 0; i < ys.size(); ++i) {
                const cIntegerTap& ty = ys[i];
                const int32_t* top = rowSums(ty.lower, ty.upper);
                const int32_t* bottom = rowSums(ty.upper, ty.lower);
                blendRows(top, bottom, ty, block, channels, out + i * outRow);
            }
        });
    }
}
} // namespace

namespace {
// The reference's sum of four products in 2^-2bits units, rounded half away from zero; in 64 bits, as int16 codes
// need.
template <class T>
void resizeBilinearInteger(cKernelContext& context, const cNode& node,
                           std::vector<cIntegerTap> (*taps)(int, int, const cResizeOptions&), int bits)
{
    std::vector<cIntegerTap> ys, xs;
    if (!resizeTaps(context, node, taps, ys, xs))
        return;
    const size_t channels = static_cast<size_t>(dimsOf(*node.input(context, 0))[3]);
    const int64_t unit = int64_t{1} << bits, half = int64_t{1} << (2 * bits - 1);
    forEachBilinearPixel<T>(
        context, node, ys, xs,
        [&](const T* a, const T* b, const T* c, const T* d, const cIntegerTap& ty, const cIntegerTap& tx, T* y) {
            const int64_t wy = ty.weight, wx = tx.weight;
            for (size_t k = 0; k < channels; ++k) {
                const int64_t sum = a[k] * (unit - wy) * (unit - wx) + c[k] * wy * (unit - wx) +
                                    b[k] * (unit - wy) * wx + d[k] * wy * wx;
                y[k] = static_cast<T>((sum + (sum < 0 ? -half : half)) / (2 * half));
            }
        });
}
} // namespace

void evalResizeBilinear(cKernelContext& context, const cNode& node)
{
    const size_t channels = static_cast<size_t>(dimsOf(*node.input(context, 0))[3]);
    // The integer results lie between the codes, so they need no requantisation whatever the output's record says.
    switch (node.input(context, 0)->type) {
    case kTfLiteInt8:
        resizeBilinearInt8(context, node);
        return;
    case kTfLiteInt16:
        resizeBilinearInteger<int16_t>(context, node, integerTaps, kInt8Bits);
        return;
    case kTfLiteUInt8:
        resizeBilinearInteger<uint8_t>(context, node, roundedTaps, kUInt8Bits);
        return;
    default:
        break;
    }
    std::vector<cBilinearTap> ys, xs;
    if (!resizeTaps(context, node, bilinearTaps, ys, xs))
        return;
    forEachBilinearPixel<float>(context, node, ys, xs,
                                [channels](const float* a, const float* b, const float* c, const float* d,
                                           const cBilinearTap& ty, const cBilinearTap& tx, float* y) {
                                    // The reference's order of terms, so that results agree to the last bit
                                    // where they can.
                                    const float wy = ty.weight, wx = tx.weight;
                                    for (size_t k = 0; k < channels; ++k)
                                        y[k] = a[k] * (1 - wy) * (1 - wx) + c[k] * wy * (1 - wx) +
                                               b[k] * (1 - wy) * wx + d[k] * wy * wx;
                                });
}

void evalResizeNearestNeighbor(cKernelContext& context, const cNode& node)
{
    std::vector<size_t> ys, xs;
    if (!resizeTaps(context, node, nearestTaps, ys, xs))
        return;
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    const auto in = dimsOf(*input);
    // A copy of whole pixels: the element type matters only by its size.
    const size_t pixel = static_cast<size_t>(in[3]) * elementSize(input->type);
    const size_t row = static_cast<size_t>(in[2]) * pixel;
    const auto* source = static_cast<const uint8_t*>(input->data.raw);
    auto* y = static_cast<uint8_t*>(output->data.raw);
    for (int n = 0; n < in[0]; ++n) {
        const uint8_t* image = source + static_cast<size_t>(n) * in[1] * row;
        for (const size_t iy : ys)
            for (const size_t ix : xs) {
                std::memcpy(y, image + iy * row + ix * pixel, pixel);
                y += pixel;
            }
    }
}
} // namespace tflite

// RESIZE_BILINEAR (float32, and int8 on the reference's 10-bit fixed-point positions) and RESIZE_NEAREST_NEIGHBOR
// (float32 and the integer types it copies) over NHWC images, to the size [height, width] of their second input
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

std::vector<cBilinearTap> bilinearTaps(int in, int out, const cResizeOptions& o)
{
    const float scale = resizeScale(in, out, o.alignCorners);
    std::vector<cBilinearTap> taps(static_cast<size_t>(out));
    for (int i = 0; i < out; ++i) {
        const float at =
            o.halfPixelCenters ? (static_cast<float>(i) + 0.5f) * scale - 0.5f : static_cast<float>(i) * scale;
        const float below = std::floor(at);
        // Before the first centre both neighbours are pixel 0, so the weight past it cancels out.
        const auto lower = std::max<int64_t>(static_cast<int64_t>(below), 0);
        const auto upper = std::min<int64_t>(static_cast<int64_t>(std::ceil(at)), in - 1);
        taps[static_cast<size_t>(i)] = {static_cast<size_t>(lower), static_cast<size_t>(upper),
                                        at - static_cast<float>(lower)};
    }
    return taps;
}

// The int8 form samples at multiples of 2^-10 pixel: a rounded 10-bit scale, the two neighbours, and the weight of
// the upper one in 2^-10 units.
struct cIntegerTap
{
    size_t lower = 0, upper = 0;
    int32_t weight = 0;
};

std::vector<cIntegerTap> integerTaps(int in, int out, const cResizeOptions& o)
{
    // 64 bits: the reference's int32 products overflow for axes past 2^21 pixels.
    const int64_t unit = 1 << 10;
    const bool aligned = o.alignCorners && out > 1;
    const int64_t from = aligned ? in - 1 : in, to = aligned ? out - 1 : out;
    const int64_t scale = (unit * from + to / 2) / to;
    std::vector<cIntegerTap> taps(static_cast<size_t>(out));
    for (int i = 0; i < out; ++i) {
        const int64_t at = o.halfPixelCenters ? i * scale + scale / 2 - unit / 2 : i * scale;
        // The rounded scale can carry the last positions past the last pixel, where the reference reads beyond
        // the image; both neighbours are then the last pixel, as they are before the first centre.
        const int64_t lower = std::clamp<int64_t>(at / unit, 0, in - 1);
        const int64_t upper = std::min<int64_t>((at + unit - 1) / unit, in - 1);
        // One neighbour twice: any weight gives it whole, and 0 keeps the products within 32 bits.
        const int64_t weight = lower == upper ? 0 : at - lower * unit;
        taps[static_cast<size_t>(i)] = {static_cast<size_t>(lower), static_cast<size_t>(upper),
                                        static_cast<int32_t>(weight)};
    }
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

bool prepareResize(cKernelContext& context, cNode& node)
{
    const bool bilinear = node.kernel->code == BuiltinOperator_RESIZE_BILINEAR;
    const char* name = bilinear ? "RESIZE_BILINEAR" : "RESIZE_NEAREST_NEIGHBOR";
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* size = node.input(context, 1);
    const TfLiteTensor* output = node.output(context, 0);
    cResizeOptions o;
    if (!resizeOptions(node, o))
        return refuse(context, name, "missing options");
    // Nearest neighbour takes both: it rounds the aligned position and keeps it inside the image.
    if (bilinear && o.alignCorners && o.halfPixelCenters)
        return refuse(context, name, "align_corners and half_pixel_centers exclude each other");
    if (input == nullptr || output == nullptr || input->type != output->type)
        return refuse(context, name, "an input and an output of one type expected");
    const bool typed = bilinear ? input->type == kTfLiteFloat32 || input->type == kTfLiteInt8
                                : input->type == kTfLiteFloat32 || input->type == kTfLiteUInt8 ||
                                      input->type == kTfLiteInt8 || input->type == kTfLiteInt16 ||
                                      input->type == kTfLiteInt32;
    if (!typed)
        return refuse(context, name,
                      bilinear ? "float32 or int8 images expected"
                               : "float32, uint8, int8, int16 or int32 images expected");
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

void evalResizeBilinear(cKernelContext& context, const cNode& node)
{
    const size_t channels = static_cast<size_t>(dimsOf(*node.input(context, 0))[3]);
    if (node.input(context, 0)->type == kTfLiteInt8) {
        // The reference's integer interpolation: four codes weighted in 2^-20 units, rounded half away from zero.
        // The result lies between the codes, so it needs no requantisation whatever the output's record says.
        std::vector<cIntegerTap> ys, xs;
        if (!resizeTaps(context, node, integerTaps, ys, xs))
            return;
        constexpr int32_t unit = 1 << 10;
        forEachBilinearPixel<int8_t>(
            context, node, ys, xs,
            [channels](const int8_t* __restrict a, const int8_t* __restrict b, const int8_t* __restrict c,
                       const int8_t* __restrict d, const cIntegerTap& ty, const cIntegerTap& tx, int8_t* __restrict y) {
                // The reference's four products regrouped by row, the same integer: 16-bit products along the
                // row, and across it each row's sum split into its upper bits and its low byte, so that every
                // product is one of 16 bits (SSE2 has no 32-bit one).
                const auto right = static_cast<int16_t>(tx.weight);
                const auto left = static_cast<int16_t>(unit - tx.weight);
                const auto down = static_cast<int16_t>(ty.weight);
                const auto up = static_cast<int16_t>(unit - ty.weight);
                const __m128i alongRow = _mm_set1_epi32(static_cast<int32_t>(
                    (static_cast<uint32_t>(static_cast<uint16_t>(right)) << 16) | static_cast<uint16_t>(left)));
                const __m128i acrossRows = _mm_set1_epi32(static_cast<int32_t>(
                    (static_cast<uint32_t>(static_cast<uint16_t>(down)) << 16) | static_cast<uint16_t>(up)));
                const __m128i lowByte = _mm_set1_epi32(0xFF);
                const auto codes = [](const int8_t* p) {
                    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
                    return _mm_srai_epi16(_mm_unpacklo_epi8(x, x), 8);
                };
                // a * left + b * right per lane, as eight int16 upper parts and eight low bytes.
                const auto row = [&](__m128i first, __m128i second, __m128i& upper, __m128i& low) {
                    const __m128i l = _mm_madd_epi16(_mm_unpacklo_epi16(first, second), alongRow);
                    const __m128i h = _mm_madd_epi16(_mm_unpackhi_epi16(first, second), alongRow);
                    upper = _mm_packs_epi32(_mm_srai_epi32(l, 8), _mm_srai_epi32(h, 8));
                    low = _mm_packs_epi32(_mm_and_si128(l, lowByte), _mm_and_si128(h, lowByte));
                };
                size_t k = 0;
                for (; k + 8 <= channels; k += 8) {
                    __m128i topUpper, topLow, bottomUpper, bottomLow;
                    row(codes(a + k), codes(b + k), topUpper, topLow);
                    row(codes(c + k), codes(d + k), bottomUpper, bottomLow);
                    // The intrinsics are called, not passed: gcc emits no body for their address to take.
                    const auto unpack = [](bool high, __m128i x, __m128i y) {
                        return high ? _mm_unpackhi_epi16(x, y) : _mm_unpacklo_epi16(x, y);
                    };
                    const auto sum = [&](bool high) {
                        const __m128i upper = _mm_madd_epi16(unpack(high, topUpper, bottomUpper), acrossRows);
                        const __m128i low = _mm_madd_epi16(unpack(high, topLow, bottomLow), acrossRows);
                        return quantized::roundingDivideByPOT(_mm_add_epi32(_mm_slli_epi32(upper, 8), low), 20);
                    };
                    const __m128i words = _mm_packs_epi32(sum(false), sum(true));
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + k), _mm_packs_epi16(words, words));
                }
                for (; k < channels; ++k) {
                    const int32_t top = int16_t{a[k]} * left + int16_t{b[k]} * right;
                    const int32_t bottom = int16_t{c[k]} * left + int16_t{d[k]} * right;
                    y[k] = static_cast<int8_t>(quantized::roundingDivideByPOT(top * up + bottom * down, 20));
                }
            });
        return;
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

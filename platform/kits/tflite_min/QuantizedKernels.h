#pragma once
// What the quantised kernels of every family share: the quantisation records a kernel relies on, multipliers and
// activation ranges, requantisation, int16 dot products, the checks of the int8 and hybrid dense and convolution
// kernels, and their output writer. The int8 kernels use the reference integer arithmetic (QuantizedArithmetic.h),
// so that results equal the format's reference kernels bit for bit; prepare checks every quantisation record a
// kernel relies on, and eval recomputes the multipliers from the same records (a few per channel, far cheaper than
// the work they scale). Each operator's prepare takes its quantised path for quantised tensors and hands the others
// to the plain kernel (plain).

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/KernelUtil.h"
#include "platform/kits/tflite_min/QuantizedArithmetic.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <emmintrin.h>

namespace tflite {
namespace q = quantized;

// ---- Quantisation records.

inline const TfLiteAffineQuantization* affineOf(const TfLiteTensor* t)
{
    if (t == nullptr || t->quantization.type != kTfLiteAffineQuantization || t->quantization.params == nullptr)
        return nullptr;
    const auto* a = static_cast<const TfLiteAffineQuantization*>(t->quantization.params);
    return a->scale != nullptr && a->zero_point != nullptr && a->scale->size >= 1 &&
                   a->scale->size == a->zero_point->size
               ? a
               : nullptr;
}

inline bool isIntegerType(TfLiteType type)
{
    return type == kTfLiteInt8 || type == kTfLiteUInt8 || type == kTfLiteInt16;
}

inline int32_t lowestOf(TfLiteType type)
{
    return type == kTfLiteInt8 ? -128 : type == kTfLiteUInt8 ? 0 : std::numeric_limits<int16_t>::min();
}

inline int32_t highestOf(TfLiteType type)
{
    return type == kTfLiteInt8 ? 127 : type == kTfLiteUInt8 ? 255 : std::numeric_limits<int16_t>::max();
}

// A tensor of this type with one scale (positive, finite) and one zero point its type holds.
inline bool quantisedAs(const TfLiteTensor* t, TfLiteType type)
{
    const TfLiteAffineQuantization* a = affineOf(t);
    return t->type == type && a != nullptr && a->scale->size == 1 && a->scale->data[0] > 0.0f &&
           std::isfinite(a->scale->data[0]) && a->zero_point->data[0] >= lowestOf(type) &&
           a->zero_point->data[0] <= highestOf(type);
}

inline bool quantisedInt8(const TfLiteTensor* t)
{
    return t != nullptr && quantisedAs(t, kTfLiteInt8);
}

// int8 weights with zero points 0 and either one scale or one per index of dimension `axis` (channels of them).
// An int8 output of the fixed quantisation an activation's reference writes.
inline bool outputFixedAs(const TfLiteTensor* output, float scale, int32_t zero)
{
    return quantisedInt8(output) && output->params.zero_point == zero &&
           std::fabs(output->params.scale - scale) <= 0.001f * scale;
}

inline bool symmetricWeights(const TfLiteTensor* w, int axis, int channels)
{
    const TfLiteAffineQuantization* a = affineOf(w);
    if (w == nullptr || w->type != kTfLiteInt8 || a == nullptr)
        return false;
    if (a->scale->size != 1 && (a->scale->size != channels || a->quantized_dimension != axis))
        return false;
    for (int i = 0; i < a->scale->size; ++i)
        if (!(a->scale->data[i] > 0.0f) || !std::isfinite(a->scale->data[i]) || a->zero_point->data[i] != 0)
            return false;
    return true;
}

inline float channelScale(const TfLiteTensor& w, int channel)
{
    const TfLiteAffineQuantization* a = affineOf(&w);
    return a->scale->data[a->scale->size == 1 ? 0 : channel];
}

// A multiplier the integer kernels can apply: finite and below 2^30 (no left shift past 30 bits).
inline bool usableMultiplier(double m, q::cMultiplier& out)
{
    if (!std::isfinite(m) || m < 0.0)
        return false;
    out = q::quantizeMultiplier(m);
    return out.shift <= 30;
}

// input scale x weight scale / output scale per output channel.
inline bool channelMultipliers(const TfLiteTensor& input, const TfLiteTensor& weights, const TfLiteTensor& output,
                               int channels, std::vector<q::cMultiplier>& out)
{
    out.resize(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        const double m = static_cast<double>(input.params.scale) * static_cast<double>(channelScale(weights, c)) /
                         static_cast<double>(output.params.scale);
        if (!usableMultiplier(m, out[static_cast<size_t>(c)]))
            return false;
    }
    return true;
}

// The fused activation as a range of output codes; TANH and SIGN_BIT have no integer form.
inline bool activationRange(schema::ActivationFunctionType a, const TfLiteTensor& output, int32_t& lo, int32_t& hi)
{
    lo = lowestOf(output.type);
    hi = highestOf(output.type);
    const float scale = output.params.scale;
    const int32_t zero = output.params.zero_point;
    // The reference quantises the bounds in float; codes beyond the type's range clamp to it anyway.
    const auto code = [&](float f) {
        const float r = std::round(f / scale);
        return zero + static_cast<int32_t>(std::clamp(r, -1e9f, 1e9f));
    };
    switch (a) {
    case schema::ActivationFunctionType_NONE:
        return true;
    case schema::ActivationFunctionType_RELU:
        lo = std::max(lo, code(0.0f));
        return true;
    case schema::ActivationFunctionType_RELU6:
        lo = std::max(lo, code(0.0f));
        hi = std::min(hi, code(6.0f));
        return true;
    case schema::ActivationFunctionType_RELU_N1_TO_1:
        lo = std::max(lo, code(-1.0f));
        hi = std::min(hi, code(1.0f));
        return true;
    default:
        return false;
    }
}

inline int32_t requantised(int32_t acc, const q::cMultiplier& m, int32_t zero, int32_t lo, int32_t hi)
{
    return std::clamp(q::wrappingAdd(q::multiplyByQuantizedMultiplier(acc, m), zero), lo, hi);
}

// ---- Element-wise int8 and uint8 functions of one input: each output code depends on the input code alone, so a
// run tabulates the 256 codes once and looks the elements up. int16 (zero points 0, where the reference takes it)
// maps each element.

using tCodeFunction = std::function<int32_t(int32_t)>;
// Forms an operator's code function from the node's options and quantisation records; false when they give no
// usable multiplier.
using tCodeFunctionOf = bool (*)(const cNode& node, const TfLiteTensor& input, const TfLiteTensor& output,
                                 tCodeFunction& fn);

inline bool prepareCodeMap(cKernelContext& context, cNode& node, const char* name, tCodeFunctionOf of)
{
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* output = node.output(context, 0);
    if (input != nullptr && input->type == kTfLiteUInt8) {
        if (!quantisedAs(input, kTfLiteUInt8) || output == nullptr || !quantisedAs(output, kTfLiteUInt8))
            return refuse(context, name, "uint8 input and output with one scale and zero point each expected");
    } else if (input != nullptr && input->type == kTfLiteInt16) {
        if (!quantisedAs(input, kTfLiteInt16) || input->params.zero_point != 0 || output == nullptr ||
            !quantisedAs(output, kTfLiteInt16) || output->params.zero_point != 0)
            return refuse(context, name, "int16 input and output with one scale and zero point 0 expected");
    } else if (!quantisedInt8(input) || output == nullptr || !quantisedInt8(output)) {
        return refuse(context, name, "int8 input and output with one scale and zero point each expected");
    }
    tCodeFunction fn;
    if (!of(node, *input, *output, fn))
        return refuse(context, name, "input and output scales or options give no usable multiplier");
    return sameShape(context, node, true, name, "");
}

inline void evalCodeMap(cKernelContext& context, const cNode& node, tCodeFunctionOf of)
{
    tCodeFunction fn;
    of(node, *node.input(context, 0), *node.output(context, 0), fn);
    if (node.input(context, 0)->type == kTfLiteInt16) {
        mapElements<int16_t>(node, context, [&fn](int16_t v) {
            return static_cast<int16_t>(std::clamp<int32_t>(fn(v), -32768, 32767));
        });
        return;
    }
    if (node.input(context, 0)->type == kTfLiteUInt8) {
        uint8_t codes[256];
        for (int32_t v = 0; v <= 255; ++v)
            codes[v] = static_cast<uint8_t>(std::clamp<int32_t>(fn(v), 0, 255));
        mapElements<uint8_t>(node, context, [&codes](uint8_t v) { return codes[v]; });
        return;
    }
    int8_t table[256];
    for (int32_t v = -128; v <= 127; ++v)
        table[v + 128] = static_cast<int8_t>(std::clamp<int32_t>(fn(v), -128, 127));
    mapElements<int8_t>(node, context, [&table](int8_t v) { return table[v + 128]; });
}

// The RELU family over int8 and uint8: the input rescaled to the output's scale, then held within the codes of [low,
// high] (an infinite high: the type's top), the bounds quantised in float as the reference does.
inline bool clampedRescale(const TfLiteTensor& input, const TfLiteTensor& output, float low, float high,
                           tCodeFunction& fn)
{
    q::cMultiplier m;
    if (!usableMultiplier(static_cast<double>(input.params.scale / output.params.scale), m))
        return false;
    const float scale = output.params.scale;
    const int32_t zi = input.params.zero_point, zo = output.params.zero_point;
    const auto code = [&](float f) {
        return zo + static_cast<int32_t>(std::clamp(std::round(f / scale), -1e9f, 1e9f));
    };
    const int32_t lo = std::max(lowestOf(output.type), code(low));
    const int32_t hi = std::isinf(high) ? highestOf(output.type) : std::min(highestOf(output.type), code(high));
    // The upper bound applies last, so it wins where rounding crossed the bounds.
    fn = [=](int32_t v) {
        return std::min(std::max(q::wrappingAdd(zo, q::multiplyByQuantizedMultiplier(v - zi, m)), lo), hi);
    };
    return true;
}

// A function defined in float over int8 (ELU): each code dequantised, transformed in float and quantised again.
// nanLowest: a NaN (a function outside its domain) gives the lowest code, where the reference's conversion lands.
inline void floatCodeFunction(const TfLiteTensor& input, const TfLiteTensor& output, float (*transform)(float),
                              tCodeFunction& fn, bool nanLowest = false)
{
    const float inScale = input.params.scale, inverse = 1.0f / output.params.scale;
    const int32_t zi = input.params.zero_point, zo = output.params.zero_point;
    const int32_t nanCode = nanLowest ? lowestOf(output.type) : zo;
    fn = [=](int32_t v) {
        const float rescaled = std::round(transform(inScale * static_cast<float>(v - zi)) * inverse);
        if (std::isnan(rescaled)) // else 0 times an infinite inverse scale: the reference's cast is undefined there
            return nanCode;
        return static_cast<int32_t>(std::clamp(rescaled + static_cast<float>(zo), -1e9f, 1e9f));
    };
}

// ---- Dot products of int16 rows, 8 lanes at a time (rows padded with zeros to a multiple of 8).

inline size_t paddedLength(size_t n)
{
    return (n + 7) / 8 * 8;
}

inline int32_t dot16(const int16_t* a, const int16_t* b, size_t n)
{
    __m128i sum = _mm_setzero_si128();
    for (size_t i = 0; i < n; i += 8)
        sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sum);
}

// Weights [rows, depth] widened to int16 rows of the padded length.
inline std::vector<int16_t> widenedRows(const int8_t* w, size_t rows, size_t depth)
{
    const size_t stride = paddedLength(depth);
    std::vector<int16_t> out(rows * stride, 0);
    for (size_t r = 0; r < rows; ++r)
        std::copy_n(w + r * depth, depth, out.begin() + static_cast<ptrdiff_t>(r * stride));
    return out;
}

// Float values quantised symmetrically to [-127, 127]; returns the scale (1 for an all-zero row). A NaN has no code
// and no range: it is ignored by the range and quantised as 0 (in both forms), where a cast of it would be undefined.
inline float symmetricQuantise(const float* x, size_t n, int16_t* out)
{
    float range = 0.0f;
    for (size_t i = 0; i < n; ++i)
        range = std::max(range, std::fabs(x[i]));
    if (range == 0.0f || !std::isfinite(range)) {
        std::fill_n(out, n, int16_t{0});
        return 1.0f;
    }
    const float inverse = 127.0f / range;
    for (size_t i = 0; i < n; ++i) {
        const float r = std::round(x[i] * inverse);
        out[i] = std::isnan(r) ? int16_t{0} : static_cast<int16_t>(std::clamp(r, -127.0f, 127.0f));
    }
    return range / 127.0f;
}

// Float values quantised to [-128, 127] with a zero point, as TensorFlow Lite's asymmetric input quantisation picks
// them (range widened to hold 0, the zero point from the end that errs less), written minus that zero point so a
// position outside the input (0) still means 0.0; returns the scale (1 for an all-zero row).
inline float asymmetricQuantise(const float* x, size_t n, int16_t* out)
{
    float low = 0.0f, high = 0.0f;
    for (size_t i = 0; i < n; ++i)
        low = std::min(low, x[i]), high = std::max(high, x[i]);
    if (low == high || !std::isfinite(low) || !std::isfinite(high)) {
        std::fill_n(out, n, int16_t{0});
        return 1.0f;
    }
    const double rmin = low, rmax = high, qmin = -128.0, qmax = 127.0;
    const double scale = (rmax - rmin) / (qmax - qmin);
    const double fromMin = qmin - rmin / scale;
    const double fromMax = qmax - rmax / scale;
    const double zeroPoint =
        std::abs(qmin) + std::abs(rmin / scale) < std::abs(qmax) + std::abs(rmax / scale) ? fromMin : fromMax;
    const int32_t zero = zeroPoint <= qmin   ? -128
                         : zeroPoint >= qmax ? 127
                                             : static_cast<int32_t>(std::round(zeroPoint));
    const float inverse = 1.0f / static_cast<float>(scale);
    for (size_t i = 0; i < n; ++i) {
        const float r = std::round(static_cast<float>(zero) + x[i] * inverse);
        out[i] = std::isnan(r) ? int16_t{0}
                               : static_cast<int16_t>(std::clamp(r, -128.0f, 127.0f) - static_cast<float>(zero));
    }
    return static_cast<float>(scale);
}

// ---- Nodes that are not quantised run the plain kernel: its prepare, and the eval of the table's row.

inline bool plain(cKernelContext& context, cNode& node, tPrepare prepare)
{
    node.eval = node.kernel->eval;
    return prepare(context, node);
}

inline bool int8Input(cKernelContext& context, const cNode& node, size_t i = 0)
{
    const TfLiteTensor* t = node.input(context, i);
    return t != nullptr && t->type == kTfLiteInt8;
}

// Float activations with int8 weights at `weights`.
inline bool hybridNode(cKernelContext& context, const cNode& node, size_t input, size_t weights)
{
    const TfLiteTensor* x = node.input(context, input);
    const TfLiteTensor* w = node.input(context, weights);
    return isFloat(x) && w != nullptr && w->type == kTfLiteInt8;
}

// Which form takes a node, for the operators' prepares and their type rules (TypeRules.h) alike: the int8 form
// when the input is int8, the hybrid one when float32 activations meet int8 weights.
inline bool int8At0(cKernelContext& context, const cNode& node)
{
    return int8Input(context, node, 0);
}

inline bool int8At2(cKernelContext& context, const cNode& node)
{
    return int8Input(context, node, 2);
}

inline bool int8At0Or1(cKernelContext& context, const cNode& node)
{
    return int8Input(context, node, 0) || int8Input(context, node, 1);
}

inline bool int8OrHybrid(cKernelContext& context, const cNode& node)
{
    return int8Input(context, node, 0) || hybridNode(context, node, 0, 1);
}

// DEQUANTIZE's integer form: any quantised integer input.
inline bool integerAt0(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* t = node.input(context, 0);
    return t != nullptr && isIntegerType(t->type);
}

inline bool int8DenseChecks(cKernelContext& context, const cNode& node, size_t inputIndex, size_t weightsIndex,
                            size_t biasIndex, int axis, int channels, schema::ActivationFunctionType activation,
                            const char* name)
{
    const TfLiteTensor* input = node.input(context, inputIndex);
    const TfLiteTensor* weights = node.input(context, weightsIndex);
    const TfLiteTensor* bias = node.input(context, biasIndex);
    const TfLiteTensor* output = node.output(context, 0);
    if (!quantisedInt8(input) || output == nullptr || !quantisedInt8(output))
        return refuse(context, name, "int8 input and output with one scale and zero point expected");
    if (!symmetricWeights(weights, axis, channels))
        return refuse(context, name, "int8 weights with zero points 0, one scale or one per output channel expected");
    if (bias != nullptr && (bias->type != kTfLiteInt32 || countOf(*bias) != static_cast<size_t>(channels)))
        return refuse(context, name, "int32 bias of one value per output channel expected");
    // One multiplier per scale the weights hold: the channel count comes from a shape and may be far larger.
    std::vector<q::cMultiplier> multipliers;
    if (!channelMultipliers(*input, *weights, *output, affineOf(weights)->scale->size, multipliers))
        return refuse(context, name, "input, weight and output scales give no usable multiplier");
    int32_t lo, hi;
    if (!activationRange(activation, *output, lo, hi))
        return refuse(context, name, "fused activation has no integer form");
    return true;
}

// Hybrid checks: float input, output and bias; symmetric int8 constant weights along axis.
inline bool hybridChecks(cKernelContext& context, const cNode& node, size_t weightsIndex, size_t biasIndex, int axis,
                         int channels, const char* name)
{
    const TfLiteTensor* weights = node.input(context, weightsIndex);
    const TfLiteTensor* bias = node.input(context, biasIndex);
    if (!isFloat(node.output(context, 0)) || (bias != nullptr && !isFloat(bias)))
        return refuse(context, name, "float32 output and bias expected");
    if (!weights->is_constant || !symmetricWeights(weights, axis, channels))
        return refuse(context, name,
                      "constant int8 weights with zero points 0, one scale or one per output channel expected");
    if (bias != nullptr && countOf(*bias) != static_cast<size_t>(channels))
        return refuse(context, name, "bias size differs from the output channels");
    return true;
}

// Where a quantised weighted operator's (FULLY_CONNECTED, the convolutions) tensors sit, the weights' dimension of
// the output channels, their count and the fused activation.
struct cWeightedForm
{
    size_t input, weights, bias;
    int axis;
    int channels;
    schema::ActivationFunctionType activation;
    // A uint8 node may write int16 codes of zero point 0 (FULLY_CONNECTED's older 16-bit output).
    bool int16Output = false;
};

// ---- uint8 asymmetric quantisation, as older converters wrote it: every tensor one scale and a zero point of its
// own, weights included. The reference computes on the codes minus their zero points, as the int8 forms do, so
// those forms serve uint8 through the centred values and the output's zero point and range.

inline bool quantisedUint8(const TfLiteTensor* t)
{
    return t != nullptr && quantisedAs(t, kTfLiteUInt8);
}

inline bool uint8Input(cKernelContext& context, const cNode& node, size_t i = 0)
{
    const TfLiteTensor* t = node.input(context, i);
    return t != nullptr && t->type == kTfLiteUInt8;
}

// Which nodes the quantised forms take once uint8 ones count (the type rules' predicates).
inline bool quantisedAt0(cKernelContext& context, const cNode& node)
{
    return int8Input(context, node, 0) || uint8Input(context, node, 0);
}

inline bool quantisedAt0Or1(cKernelContext& context, const cNode& node)
{
    return quantisedAt0(context, node) || int8Input(context, node, 1) || uint8Input(context, node, 1);
}

inline bool quantisedAt2(cKernelContext& context, const cNode& node)
{
    return int8Input(context, node, 2) || uint8Input(context, node, 2);
}

inline bool quantisedOrHybrid(cKernelContext& context, const cNode& node)
{
    return int8OrHybrid(context, node) || uint8Input(context, node, 0);
}

// The bias of a uint8 weighted node: int32 codes of the input scale times the weights' (the reference compares
// them to a millionth).
inline bool uint8BiasScale(const TfLiteTensor& input, const TfLiteTensor& weights, const TfLiteTensor& bias)
{
    const double product = static_cast<double>(input.params.scale) * static_cast<double>(weights.params.scale);
    const double scale = bias.params.scale;
    return std::fabs(product - scale) <= 1e-6 * std::min(product, scale);
}

// Weights [rows, depth] minus their zero point (0 for int8's symmetric ones), as int16 rows of the padded length.
inline std::vector<int16_t> centredRows(const TfLiteTensor& w, size_t rows, size_t depth)
{
    if (w.type != kTfLiteUInt8)
        return widenedRows(w.data.int8, rows, depth);
    const size_t stride = paddedLength(depth);
    std::vector<int16_t> out(rows * stride, 0);
    const int32_t zero = w.params.zero_point;
    for (size_t r = 0; r < rows; ++r)
        for (size_t d = 0; d < depth; ++d)
            out[r * stride + d] = static_cast<int16_t>(w.data.uint8[r * depth + d] - zero);
    return out;
}

// uint8 input, weights and output of one scale and zero point each (the reference scales the product by one
// multiplier), a bias of the product's scale.
inline bool uint8DenseChecks(cKernelContext& context, const cNode& node, const cWeightedForm& form, const char* name)
{
    const TfLiteTensor* input = node.input(context, form.input);
    const TfLiteTensor* weights = node.input(context, form.weights);
    const TfLiteTensor* bias = node.input(context, form.bias);
    const TfLiteTensor* output = node.output(context, 0);
    const bool int16Output = form.int16Output && output != nullptr && output->type == kTfLiteInt16;
    if (!quantisedUint8(input) || !quantisedUint8(weights) ||
        !(int16Output ? quantisedAs(output, kTfLiteInt16) && output->params.zero_point == 0 : quantisedUint8(output)))
        return refuse(context, name,
                      form.int16Output ? "uint8 input and weights with one scale and zero point each, and a uint8 "
                                         "output or an int16 one of zero point 0, expected"
                                       : "uint8 input, weights and output with one scale and zero point each expected");
    if (bias != nullptr && (bias->type != kTfLiteInt32 || countOf(*bias) != static_cast<size_t>(form.channels) ||
                            !uint8BiasScale(*input, *weights, *bias)))
        return refuse(context, name, "int32 bias of one value per output channel and the product's scale expected");
    std::vector<q::cMultiplier> multipliers;
    if (!channelMultipliers(*input, *weights, *output, 1, multipliers))
        return refuse(context, name, "input, weight and output scales give no usable multiplier");
    int32_t lo, hi;
    if (!activationRange(form.activation, *output, lo, hi))
        return refuse(context, name, "fused activation has no integer form");
    return true;
}

// The end of their prepare once the shapes are planned: the work, the int8 or hybrid (float32 input) checks, and
// the output's shape.
inline bool prepareWeighted(cKernelContext& context, cNode& node, const char* name, const cWeightedForm& form,
                            std::initializer_list<int64_t> work, std::vector<int> dims)
{
    if (!withinWorkBudget(context, name, work))
        return false;
    const bool ok = isFloat(node.input(context, form.input))
                        ? hybridChecks(context, node, form.weights, form.bias, form.axis, form.channels, name)
                    : uint8Input(context, node, form.input)
                        ? uint8DenseChecks(context, node, form, name)
                        : int8DenseChecks(context, node, form.input, form.weights, form.bias, form.axis, form.channels,
                                          form.activation, name);
    if (!ok)
        return false;
    if (elementCount(dims) < 0)
        return refuse(context, name, "output too large");
    context.setDims(node.outputs[0], std::move(dims));
    return true;
}

struct cConvOutput
{
    bool hybrid = false;
    bool uint8 = false;
    bool int16 = false;
    std::vector<q::cMultiplier> multipliers; // int8
    int32_t zero = 0, lo = 0, hi = 0;        // int8
    std::vector<float> scales;               // hybrid: weight scale per channel
    const int32_t* biasInt = nullptr;
    const float* biasFloat = nullptr;
    schema::ActivationFunctionType activation = schema::ActivationFunctionType_NONE;

    void init(cKernelContext& context, const cNode& node, size_t inputIndex, size_t weightsIndex, size_t biasIndex,
              int channels, schema::ActivationFunctionType a)
    {
        const TfLiteTensor* input = node.input(context, inputIndex);
        const TfLiteTensor* weights = node.input(context, weightsIndex);
        const TfLiteTensor* bias = node.input(context, biasIndex);
        const TfLiteTensor* output = node.output(context, 0);
        activation = a;
        hybrid = isFloat(input);
        if (hybrid) {
            scales.resize(static_cast<size_t>(channels));
            for (int c = 0; c < channels; ++c)
                scales[static_cast<size_t>(c)] = channelScale(*weights, c);
            biasFloat = bias != nullptr ? bias->data.f : nullptr;
        } else {
            channelMultipliers(*input, *weights, *output, channels, multipliers);
            activationRange(a, *output, lo, hi);
            zero = output->params.zero_point;
            uint8 = output->type == kTfLiteUInt8;
            int16 = output->type == kTfLiteInt16;
            biasInt = bias != nullptr ? bias->data.i32 : nullptr;
        }
    }

    // inputScale: the hybrid input's scale for this batch.
    void write(const int32_t* acc, int channels, float inputScale, void* out, size_t at) const
    {
        if (hybrid) {
            float* y = static_cast<float*>(out) + at;
            for (int c = 0; c < channels; ++c) {
                float v = static_cast<float>(acc[c]) * (inputScale * scales[static_cast<size_t>(c)]);
                if (biasFloat != nullptr)
                    v += biasFloat[c];
                y[c] = v;
            }
            applyActivation(activation, y, static_cast<size_t>(channels));
        } else if (uint8) {
            writeCodes(acc, channels, static_cast<uint8_t*>(out) + at);
        } else if (int16) {
            writeCodes(acc, channels, static_cast<int16_t*>(out) + at);
        } else {
            writeCodes(acc, channels, static_cast<int8_t*>(out) + at);
        }
    }

    template <class T> void writeCodes(const int32_t* acc, int channels, T* y) const
    {
        for (int c = 0; c < channels; ++c) {
            const int32_t a = biasInt != nullptr ? q::wrappingAdd(acc[c], biasInt[c]) : acc[c];
            y[c] = static_cast<T>(requantised(a, multipliers[static_cast<size_t>(c)], zero, lo, hi));
        }
    }
};

// A quantised weighted node as its eval reads it: input, weights and output, and the writer of the output values.
struct cWeightedNode
{
    const TfLiteTensor* input;
    const TfLiteTensor* weights;
    TfLiteTensor* output;
    cConvOutput writer;

    cWeightedNode(cKernelContext& context, const cNode& node, const cWeightedForm& form)
        : input(node.input(context, form.input)), weights(node.input(context, form.weights)),
          output(node.output(context, 0))
    {
        writer.init(context, node, form.input, form.weights, form.bias, form.channels, form.activation);
    }
};

// The input as int16 values minus the zero point (int8), or quantised per batch (hybrid: symmetrically, or with a
// zero point when `asymmetric`), with the scale of each batch.
inline std::vector<int16_t> centredInput(const TfLiteTensor& input, int batches, std::vector<float>& batchScales,
                                         bool asymmetric = false)
{
    const size_t n = countOf(input);
    std::vector<int16_t> out(n);
    // A batch dimension may be large while another is 0; only an input with elements has batches to scale.
    batchScales.assign(n == 0 ? 0 : static_cast<size_t>(std::max(batches, 0)), 1.0f);
    if (input.type == kTfLiteInt8) {
        const int32_t zero = input.params.zero_point;
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<int16_t>(input.data.int8[i] - zero);
    } else if (input.type == kTfLiteUInt8) {
        const int32_t zero = input.params.zero_point;
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<int16_t>(input.data.uint8[i] - zero);
    } else if (batches > 0) {
        const size_t per = n / static_cast<size_t>(batches);
        for (int b = 0; b < batches; ++b) {
            const float* row = input.data.f + static_cast<size_t>(b) * per;
            int16_t* to = out.data() + static_cast<size_t>(b) * per;
            batchScales[static_cast<size_t>(b)] =
                asymmetric ? asymmetricQuantise(row, per, to) : symmetricQuantise(row, per, to);
        }
    }
    return out;
}

// Reserves what centredInput and centredRows allocate while the node runs: the input as int16 codes with its
// batches' scales, and `rows` weight rows of `depth` int16 codes padded to the lanes.
inline bool reserveCentredCopies(cKernelContext& context, const char* name, const TfLiteTensor& input, int batches,
                                 size_t rows, size_t depth)
{
    // An input without elements has no batches to scale, however many it names.
    const auto count = static_cast<int64_t>(countOf(input));
    return reserveMemory(context, name, {count, sizeof(int16_t)}) &&
           reserveMemory(context, name, {count == 0 ? 0 : batches, sizeof(float)}) &&
           reserveMemory(context, name,
                         {static_cast<int64_t>(rows), static_cast<int64_t>(paddedLength(depth)), sizeof(int16_t)});
}

// The table's row of an operator with quantised forms: the quantised eval unless its prepare hands the node to the
// plain kernel.
#define DRAVEL_TFLITE_QUANTISED(entry, prepareName, evalName)                                                          \
    bool entry(cKernelContext& context, cNode& node)                                                                   \
    {                                                                                                                  \
        node.eval = evalName;                                                                                          \
        return prepareName(context, node);                                                                             \
    }
} // namespace tflite

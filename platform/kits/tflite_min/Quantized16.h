#pragma once
// What the 16x8 forms share (int16 activations with zero points 0, int8 weights, 64-bit or 32-bit bias): the
// checks of their quantisation records, the wide dot product and the output writer of the weighted operators. The
// reference accumulates in the bias's type: 64 bits for an int64 bias, scaled by the wide multiply; 32 bits
// (wrapping) for an int32 bias or none, scaled by the ordinary one.

#include "platform/kits/tflite_min/QuantizedKernels.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tflite {

inline bool int16Input(cKernelContext& context, const cNode& node, size_t i = 0)
{
    const TfLiteTensor* t = node.input(context, i);
    return t != nullptr && t->type == kTfLiteInt16;
}

// An int16 activation: one positive scale and zero point 0.
inline bool quantisedInt16(const TfLiteTensor* t)
{
    return t != nullptr && quantisedAs(t, kTfLiteInt16) && t->params.zero_point == 0;
}

// The forms of the type rules (TypeRules.h): an operator's quantised (int8 or uint8) or hybrid form, or its int16
// one.
inline bool quantisedHybridOr16(cKernelContext& context, const cNode& node)
{
    return quantisedOrHybrid(context, node) || int16Input(context, node, 0);
}

inline bool quantisedOr16At0(cKernelContext& context, const cNode& node)
{
    return quantisedAt0(context, node) || int16Input(context, node, 0);
}

inline bool quantisedOr16At2(cKernelContext& context, const cNode& node)
{
    return quantisedAt2(context, node) || int16Input(context, node, 2);
}

// CONCATENATION's quantised forms: int8, int16, and uint8 with a quantisation (plain uint8 is copied among the
// plain types).
inline bool quantisedConcatenation(cKernelContext& context, const cNode& node)
{
    return int8At0(context, node) || int16Input(context, node, 0) ||
           (uint8Input(context, node, 0) && quantisedUint8(node.input(context, 0)));
}

// The quantised forms of RSQRT, REDUCE_PROD, EXP and LOG: int8 and int16 (their references take no uint8).
inline bool int8Or16At0(cKernelContext& context, const cNode& node)
{
    return int8At0(context, node) || int16Input(context, node, 0);
}

// ABS's quantised forms: int8, and int16 with a quantisation (plain int16 codes are its plain form's).
inline bool int8OrQuantised16At0(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* t = node.input(context, 0);
    return int8At0(context, node) ||
           (t != nullptr && t->type == kTfLiteInt16 && t->quantization.type != kTfLiteNoQuantization);
}

// BATCH_MATMUL's quantised forms: int8 (or hybrid, int8 weights at input 1) and 16x8.
inline bool int8At0Or1Or16At0(cKernelContext& context, const cNode& node)
{
    return int8At0Or1(context, node) || int16Input(context, node, 0);
}

inline bool quantisedOr16At0Or1(cKernelContext& context, const cNode& node)
{
    return quantisedAt0Or1(context, node) || int16Input(context, node, 0) || int16Input(context, node, 1);
}

// sigmoid(i / 24) in 16 fractional bits (the last entry held at 65535), which the int16 LOGISTIC and TANH
// interpolate (TANH as 2 sigmoid(2x) - 1), as the reference does. The reference ships entries tuned for the
// interpolation; ours are the rounded function, so a result can differ from it by one code.
inline const std::array<uint16_t, 256>& sigmoidTable16()
{
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (size_t i = 0; i < t.size(); ++i) {
            const double v = std::nearbyint(65536.0 / (1.0 + std::exp(-static_cast<double>(i) / 24.0)));
            t[i] = static_cast<uint16_t>(std::min(v, 65535.0));
        }
        return t;
    }();
    return table;
}

using tTable16 = std::array<int16_t, 513>;

// 513 values of f over [inMin, inMax] (512 steps and the end), [outMin, outMax] spread over the int16 codes, as the
// reference generates its tables at prepare: each step's value less half the error (rounded) that interpolating from
// it makes at the step's middle, so the interpolated curve straddles f. F is the reference's arithmetic (double for
// SOFTMAX's tables, float for the functions' tables over tensors' ranges); a NaN sample (outside the function's
// domain, or where infinities meet) is the lowest code, as the reference's bounds leave it.
template <class F, class Fn> tTable16 interpolatedTable16(Fn f, F inMin, F inMax, F outMin, F outMax)
{
    const auto code = [](F v) {
        return std::isnan(v) ? int16_t{-32768} : static_cast<int16_t>(std::clamp(v, F{-32768}, F{32767}));
    };
    const F step = (inMax - inMin) / F{512};
    const F inverse = F{65536} / (outMax - outMin);
    tTable16 t{};
    for (size_t i = 0; i < 512; ++i) {
        const F x = inMin + static_cast<F>(i) * step;
        const F at = std::round(f(x) * inverse);
        const F interpolated = std::round((f(inMin + static_cast<F>(i + 1) * step) * inverse + at) / F{2});
        const F middle = std::round(f(x + step / F{2}) * inverse);
        t[i] = code(at - std::round((interpolated - middle) / F{2}));
    }
    t[512] = code(std::round(f(inMax) * inverse));
    return t;
}

// The table of f over an int16 input's range into an int16 output's (zero points 0), in float.
template <class Fn> tTable16 functionTable16(Fn f, float inScale, float outScale)
{
    return interpolatedTable16<float>(f, inScale * -32768.0f, inScale * 32767.0f, outScale * -32768.0f,
                                      outScale * 32767.0f);
}

// exp(x) over [-10, 0] and 1 / (1 + x) over [0, 1], the int16 SOFTMAX's two tables.
inline const std::array<int16_t, 513>& expTable16()
{
    static const tTable16 table =
        interpolatedTable16<double>([](double x) { return std::exp(x); }, -10.0, 0.0, -1.0, 1.0);
    return table;
}

inline const std::array<int16_t, 513>& oneOverOnePlusXTable16()
{
    static const tTable16 table =
        interpolatedTable16<double>([](double x) { return 1.0 / (1.0 + x); }, 0.0, 1.0, -1.0, 1.0);
    return table;
}

// A table of interpolatedTable16 read at v, its range spread over the int16 codes: the upper 9 bits pick the step,
// the lower 7 interpolate within it; the step and the sum wrap in 16 bits as the reference's do.
inline int16_t interpolate16(const tTable16& table, int16_t v)
{
    const auto at = static_cast<size_t>(256 + (v >> 7));
    const auto slope = static_cast<int16_t>(table[at + 1] - table[at]);
    return static_cast<int16_t>(table[at] + static_cast<int16_t>((slope * (v & 0x7f) + 64) >> 7));
}

// The four 32-bit lanes of v summed in 64 bits: each may hold up to 2^30 in magnitude, so their total may not fit.
inline int64_t laneSum(__m128i v)
{
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    return int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}

// Sum of a[i] * b[i] over n (a multiple of 8) int16 values whose b stay within int8: a pair of products is at most
// 2^23 in magnitude, so a lane takes 128 steps (1024 values, up to 2^30) before it moves to 64 bits.
inline int64_t dot16Wide(const int16_t* a, const int16_t* b, size_t n)
{
    int64_t total = 0;
    for (size_t start = 0; start < n; start += 1024) {
        const size_t end = std::min(n, start + 1024);
        __m128i sum = _mm_setzero_si128();
        for (size_t i = start; i < end; i += 8)
            sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
        total += laneSum(sum);
    }
    return total;
}

// The sums of a against `count` rows of b (stride apart), each as dot16Wide, four rows per pass over a so that each
// step of a is loaded once for them.
inline void dot16WideRows(const int16_t* a, const int16_t* b, size_t stride, size_t n, size_t count, int64_t* out)
{
    size_t r = 0;
    for (; r + 4 <= count; r += 4) {
        const int16_t* w = b + r * stride;
        int64_t total[4] = {0, 0, 0, 0};
        for (size_t start = 0; start < n; start += 1024) {
            const size_t end = std::min(n, start + 1024);
            __m128i s0 = _mm_setzero_si128(), s1 = s0, s2 = s0, s3 = s0;
            for (size_t i = start; i < end; i += 8) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
                const auto row = [&](size_t k) {
                    return _mm_madd_epi16(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k * stride + i)));
                };
                s0 = _mm_add_epi32(s0, row(0));
                s1 = _mm_add_epi32(s1, row(1));
                s2 = _mm_add_epi32(s2, row(2));
                s3 = _mm_add_epi32(s3, row(3));
            }
            total[0] += laneSum(s0), total[1] += laneSum(s1), total[2] += laneSum(s2), total[3] += laneSum(s3);
        }
        std::copy_n(total, 4, out + r);
    }
    for (; r < count; ++r)
        out[r] = dot16Wide(a, b + r * stride, n);
}

// Constant weights widened to int16 rows once, at prepare, in the node's slot for prepared operations; the eval
// stays the reference one and reads them from there.
struct cWidenedWeights : cNativeOperation
{
    std::vector<int16_t> rows;
    void run(cKernelContext&, const cNode&) override {}
    size_t bytesHeld() const override { return rows.capacity() * sizeof(int16_t); }
};

inline void widenOnce(cNode& node, const TfLiteTensor& weights, size_t rows, size_t depth)
{
    if (!weights.is_constant)
        return;
    auto widened = std::make_unique<cWidenedWeights>();
    widened->rows = widenedRows(weights.data.int8, rows, depth);
    node.native = std::move(widened);
}

// The rows widenOnce made, or (weights computed in the graph) rows widened into local now.
inline const std::vector<int16_t>& widened(const cNode& node, const TfLiteTensor& weights, size_t rows, size_t depth,
                                           std::vector<int16_t>& local)
{
    if (const auto* once = dynamic_cast<const cWidenedWeights*>(node.native.get()))
        return once->rows;
    local = widenedRows(weights.data.int8, rows, depth);
    return local;
}

// The checks of a 16x8 weighted operator: int16 input and output with zero points 0, symmetric int8 weights, a bias
// of one of the types the reference takes (int64 always, int32 where int32Bias).
inline bool int16DenseChecks(cKernelContext& context, const cNode& node, const cWeightedForm& form, bool int32Bias,
                             const char* name)
{
    const TfLiteTensor* input = node.input(context, form.input);
    const TfLiteTensor* weights = node.input(context, form.weights);
    const TfLiteTensor* bias = node.input(context, form.bias);
    const TfLiteTensor* output = node.output(context, 0);
    if (!quantisedInt16(input) || !quantisedInt16(output))
        return refuse(context, name, "int16 input and output with one scale and zero point 0 expected");
    if (!symmetricWeights(weights, form.axis, form.channels))
        return refuse(context, name, "int8 weights with zero points 0, one scale or one per output channel expected");
    if (bias != nullptr && ((bias->type != kTfLiteInt64 && (!int32Bias || bias->type != kTfLiteInt32)) ||
                            countOf(*bias) != static_cast<size_t>(form.channels)))
        return refuse(context, name,
                      int32Bias ? "int64 or int32 bias of one value per output channel expected"
                                : "int64 bias of one value per output channel expected");
    std::vector<q::cMultiplier> multipliers;
    if (!channelMultipliers(*input, *weights, *output, affineOf(weights)->scale->size, multipliers))
        return refuse(context, name, "input, weight and output scales give no usable multiplier");
    // The wide multiply takes shifts up to 7 only.
    for (const q::cMultiplier& m : multipliers)
        if (m.shift > 7)
            return refuse(context, name, "input, weight and output scales give no usable multiplier");
    int32_t lo, hi;
    if (!activationRange(form.activation, *output, lo, hi))
        return refuse(context, name, "fused activation has no integer form");
    return true;
}

// Writes one output pixel's (or row's) channels from their 64-bit sums.
struct cOutput16
{
    std::vector<q::cMultiplier> multipliers;
    std::vector<q::cWideMultiplier> wideMultipliers; // the same, in the wide form, made once
    int32_t lo = 0, hi = 0;
    const int64_t* bias64 = nullptr;
    const int32_t* bias32 = nullptr;
    bool wide = true;

    // wideWithoutBias: the operator's reference sums and scales in 64 bits without a bias too, not as with an
    // int32 one.
    void init(cKernelContext& context, const cNode& node, const cWeightedForm& form, bool wideWithoutBias)
    {
        const TfLiteTensor* input = node.input(context, form.input);
        const TfLiteTensor* weights = node.input(context, form.weights);
        const TfLiteTensor* bias = node.input(context, form.bias);
        const TfLiteTensor* output = node.output(context, 0);
        channelMultipliers(*input, *weights, *output, form.channels, multipliers);
        wideMultipliers.clear();
        for (const q::cMultiplier& m : multipliers)
            wideMultipliers.push_back(q::wideMultiplier(m));
        activationRange(form.activation, *output, lo, hi);
        wide = bias != nullptr ? bias->type == kTfLiteInt64 : wideWithoutBias;
        bias64 = wide && bias != nullptr ? bias->data.i64 : nullptr;
        bias32 = bias != nullptr && !wide ? bias->data.i32 : nullptr;
    }

    void write(const int64_t* acc, int channels, int16_t* out) const
    {
        for (int c = 0; c < channels; ++c) {
            const auto at = static_cast<size_t>(c);
            int32_t scaled;
            if (wide) {
                const uint64_t sum =
                    static_cast<uint64_t>(acc[c]) + static_cast<uint64_t>(bias64 != nullptr ? bias64[c] : 0);
                scaled = q::multiplyByWideMultiplier(static_cast<int64_t>(sum), wideMultipliers[at]);
            } else {
                const auto sum = static_cast<int32_t>(static_cast<uint64_t>(acc[c]));
                scaled = q::multiplyByQuantizedMultiplier(bias32 != nullptr ? q::wrappingAdd(sum, bias32[c]) : sum,
                                                          multipliers[at]);
            }
            out[c] = static_cast<int16_t>(std::clamp(scaled, lo, hi));
        }
    }
};
} // namespace tflite

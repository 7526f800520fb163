// SOFTMAX (exp(beta * (x - max)) normalised; over int8 in Q5 with a Q12 sum, output scale 1/256 and zero point
// -128), LOG_SOFTMAX (over int8 the same sum and its fixed-point log, output scale 16/256 and zero point 127) and
// L2_NORMALIZATION (over int8 by the integer inverse square root, output scale 1/128 and zero point 0) along the
// last dimension; over uint8 the same with the output's zero points 0, 255 and 128. SOFTMAX also from int8 or uint8
// to int16 (scale 1/65536, zero point -32768) and over int16 by interpolated tables of exp and 1 / (1 + x).

#include "platform/kits/tflite_min/Quantized16.h"
#include "platform/kits/tflite_min/QuantizedKernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace tflite {
using namespace schema;

namespace {
// Calls row(x, y, depth) for every row of the last dimension of input 0 and output 0.
template <class Row> void forEachRow(cKernelContext& context, const cNode& node, Row row)
{
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    const size_t depth = static_cast<size_t>(input->dims->data[input->dims->size - 1]);
    const size_t n = countOf(*input);
    for (size_t r = 0; depth > 0 && r < n / depth; ++r)
        row(input->data.f + r * depth, output->data.f + r * depth, depth);
}

} // namespace

// ---- SOFTMAX over the last dimension, exp(beta * (x - max)) normalised.

bool prepareSoftmax(cKernelContext& context, cNode& node)
{
    return sameShape(context, node, node.input(context, 0)->dims->size >= 1, "SOFTMAX",
                     "a float32 tensor of rank 1 or more expected");
}

void evalSoftmax(cKernelContext& context, const cNode& node)
{
    const auto* options = node.op->builtin_options_as_SoftmaxOptions();
    const float beta = options != nullptr ? options->beta() : 0.0f;
    forEachRow(context, node, [beta](const float* x, float* y, size_t depth) {
        const float top = *std::max_element(x, x + depth);
        float sum = 0.0f;
        for (size_t i = 0; i < depth; ++i)
            sum += y[i] = std::exp(beta * (x[i] - top));
        for (size_t i = 0; i < depth; ++i)
            y[i] /= sum;
    });
}

// ---- LOG_SOFTMAX and L2_NORMALIZATION along the last dimension.

bool prepareLastAxis(cKernelContext& context, cNode& node)
{
    if (const auto* options = node.op->builtin_options_as_L2NormOptions();
        options != nullptr && options->fused_activation_function() != ActivationFunctionType_NONE)
        return refuse(context, "L2_NORMALIZATION", "no fused activation supported");
    return sameShape(context, node, node.input(context, 0)->dims->size >= 1, "normalisation",
                     "a float32 tensor of rank 1 or more expected");
}

void evalLogSoftmax(cKernelContext& c, const cNode& n)
{
    forEachRow(c, n, [](const float* x, float* y, size_t depth) {
        const float top = *std::max_element(x, x + depth);
        float sum = 0.0f;
        for (size_t i = 0; i < depth; ++i)
            sum += std::exp(x[i] - top);
        const float logSum = std::log(sum);
        for (size_t i = 0; i < depth; ++i)
            y[i] = x[i] - top - logSum;
    });
}

void evalL2Normalization(cKernelContext& c, const cNode& n)
{
    // The norm is held at 1e-6 or above, so a zero row stays zero instead of becoming NaN.
    forEachRow(c, n, [](const float* x, float* y, size_t depth) {
        float squares = 0.0f;
        for (size_t i = 0; i < depth; ++i)
            squares += x[i] * x[i];
        const float norm = std::max(std::sqrt(squares), 1e-6f);
        for (size_t i = 0; i < depth; ++i)
            y[i] = x[i] / norm;
    });
}

// ---- The quantised forms.

namespace {
constexpr int kSoftmaxDiffIntegerBits = 5;
constexpr int kSoftmaxSumIntegerBits = 12;

// The exponential of every difference of 8-bit codes down to diffMin (the rows skip those below), by its
// magnitude, from the difference in Q5 that toQ5 makes: worked out once per run rather than once or twice per element.
using tCodeExps = std::array<q::cFixed<0>, 256>;
template <class ToQ5> tCodeExps codeExps(int32_t diffMin, ToQ5 toQ5)
{
    tCodeExps exps{};
    for (int32_t d = 0; d < 256 && -d >= diffMin; ++d)
        exps[static_cast<size_t>(d)] = q::expOnNegativeValues(q::cFixed<kSoftmaxDiffIntegerBits>::fromRaw(toQ5(-d)));
    return exps;
}

// A row of codes also costs its reciprocal (LOG_SOFTMAX its log too), as much as this many element visits:
// declared, so that rows of one element are charged for their time (int8, uint8 and int16 rows alike).
constexpr int64_t kSoftmaxRowWork = 24, kLogSoftmaxRowWork = 160;

bool withinRowBudget(cKernelContext& context, const char* name, const TfLiteTensor& input, int64_t rowWork)
{
    const int64_t depth = input.dims->data[input.dims->size - 1];
    return withinWorkBudget(context, name, {depth > 0 ? static_cast<int64_t>(countOf(input)) / depth : 0, rowWork});
}

struct cSoftmaxPlan
{
    int32_t multiplier = 0;
    int leftShift = 0;
    int32_t diffMin = 0;
};

bool softmaxPlan(const TfLiteTensor& input, float beta, cSoftmaxPlan& plan)
{
    const double m = std::min(static_cast<double>(beta) * static_cast<double>(input.params.scale) *
                                  static_cast<double>(int64_t{1} << (31 - kSoftmaxDiffIntegerBits)),
                              static_cast<double>(int64_t{1} << 31) - 1.0);
    // The reference needs a multiplier above 1 (a left shift of at least 0).
    if (!(m > 1.0))
        return false;
    const q::cMultiplier qm = q::quantizeMultiplier(m);
    if (qm.shift < 0 || qm.shift > 30)
        return false;
    plan.multiplier = qm.multiplier;
    plan.leftShift = qm.shift;
    plan.diffMin = -q::calculateInputRadius(kSoftmaxDiffIntegerBits, qm.shift);
    return true;
}

float softmaxBeta(const cNode& node)
{
    const auto* options = node.op->builtin_options_as_SoftmaxOptions();
    return options != nullptr ? options->beta() : 0.0f;
}

// int8 and uint8 inputs may also write int16 codes of scale 1/65536: the same arithmetic rounded 8 bits later. The
// reference kernel counts them from the lowest code whatever the record says; the runtime also takes zero point 0
// and counts from there (probabilities past one half then hold the top code), as ours does.
bool softmaxWideOutput(const TfLiteTensor* output)
{
    return quantisedAs(output, kTfLiteInt16) &&
           (output->params.zero_point == -32768 || output->params.zero_point == 0) &&
           std::fabs(output->params.scale - 1.0f / 65536) <= 0.001f / 65536;
}

bool prepareSoftmax16(cKernelContext& context, cNode& node);
void evalSoftmax16(cKernelContext& context, const cNode& node);

bool prepareSoftmaxQuantized(cKernelContext& context, cNode& node)
{
    const char* name = "SOFTMAX";
    if (int16Input(context, node))
        return prepareSoftmax16(context, node);
    if (!quantisedAt0(context, node))
        return plain(context, node, prepareSoftmax);
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* output = node.output(context, 0);
    const bool wide = output != nullptr && output->type == kTfLiteInt16;
    cSoftmaxPlan plan;
    if (input->type == kTfLiteUInt8) {
        if (!quantisedUint8(input) || input->dims->size < 1 || !softmaxPlan(*input, softmaxBeta(node), plan))
            return refuse(context, name, "uint8 input of rank 1 or more with a usable scale and beta expected");
        if (wide ? !softmaxWideOutput(output)
                 : !quantisedUint8(output) || output->params.zero_point != 0 ||
                       std::fabs(output->params.scale - 1.0f / 256) > 0.001f / 256)
            return refuse(
                context, name,
                "uint8 output of scale 1/256, zero point 0, or int16 of scale 1/65536, zero point -32768 or 0 "
                "expected");
        return withinRowBudget(context, name, *input, kSoftmaxRowWork) && sameShape(context, node, true, name, "");
    }
    if (!quantisedInt8(input) || input->dims->size < 1 || !softmaxPlan(*input, softmaxBeta(node), plan))
        return refuse(context, name, "int8 input of rank 1 or more with a usable scale and beta expected");
    if (wide ? !softmaxWideOutput(output) : !outputFixedAs(output, 1.0f / 256, -128))
        return refuse(context, name,
                      "int8 output of scale 1/256, zero point -128, or int16 of scale 1/65536, zero point -32768 or 0 "
                      "expected");
    return withinRowBudget(context, name, *input, kSoftmaxRowWork) && sameShape(context, node, true, name, "");
}

// int8 and uint8 alike: differences of codes, the output from its zero point up (the type's lowest code but for
// int16's zero point 0).
template <class T, class TOut = T> void softmaxCodes(const TfLiteTensor* input, TfLiteTensor* output, const cNode& node)
{
    constexpr int32_t lo = std::numeric_limits<TOut>::min(), hi = std::numeric_limits<TOut>::max();
    constexpr int kOutputBits = 8 * static_cast<int>(sizeof(TOut));
    const int32_t zero = output->params.zero_point;
    cSoftmaxPlan plan;
    softmaxPlan(*input, softmaxBeta(node), plan);
    const size_t depth = static_cast<size_t>(input->dims->data[input->dims->size - 1]);
    const size_t n = countOf(*input);
    const tCodeExps exps = codeExps(plan.diffMin, [&](int32_t diff) {
        return q::saturatingRoundingDoublingHighMul(q::wrappingMul(diff, int32_t{1} << plan.leftShift),
                                                    plan.multiplier);
    });
    const auto expOf = [&](int32_t diff) { return exps[static_cast<size_t>(-diff)]; };
    for (size_t row = 0; depth > 0 && row < n / depth; ++row) {
        const T* x = static_cast<const T*>(input->data.raw) + row * depth;
        TOut* y = static_cast<TOut*>(output->data.raw) + row * depth;
        const int32_t top = *std::max_element(x, x + depth);
        q::cFixed<kSoftmaxSumIntegerBits> sum;
        for (size_t i = 0; i < depth; ++i)
            if (x[i] - top >= plan.diffMin)
                sum = sum + q::rescale<kSoftmaxSumIntegerBits>(expOf(x[i] - top));
        int bitsOverUnit = 0;
        const auto scale = q::cFixed<0>::fromRaw(q::reciprocal(sum.raw, kSoftmaxSumIntegerBits, bitsOverUnit));
        for (size_t i = 0; i < depth; ++i) {
            int32_t v = zero;
            if (x[i] - top >= plan.diffMin)
                v = std::clamp(
                    q::roundingDivideByPOT((scale * expOf(x[i] - top)).raw, bitsOverUnit + 31 - kOutputBits) + zero, lo,
                    hi);
            y[i] = static_cast<TOut>(v);
        }
    }
}

void evalSoftmaxQuantized(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    const bool wide = output->type == kTfLiteInt16;
    if (input->type == kTfLiteUInt8)
        wide ? softmaxCodes<uint8_t, int16_t>(input, output, node) : softmaxCodes<uint8_t>(input, output, node);
    else
        wide ? softmaxCodes<int8_t, int16_t>(input, output, node) : softmaxCodes<int8_t>(input, output, node);
}

// ---- SOFTMAX over int16 (zero points 0, output scale 1/32768): x - max scaled so that -65535 stands for -10, its
// exp read from a table over [-10, 0] in Q0.15, the row's sum (Q16.15) normalised to [1, 2) and its reciprocal read
// from a table of 1 / (1 + x), then each exp times the reciprocal, shifted back by the sum's magnitude.

// The reference forms beta times the input scale in float.
bool softmax16Multiplier(const TfLiteTensor& input, float beta, q::cMultiplier& m)
{
    return usableMultiplier(static_cast<double>(input.params.scale * beta) / (10.0 / 65535.0), m);
}

// Rows longer than this could take the sum of their Q0.15 exps past 31 bits.
constexpr int32_t kSoftmax16Depth = 65536;

bool prepareSoftmax16(cKernelContext& context, cNode& node)
{
    const char* name = "SOFTMAX";
    node.eval = evalSoftmax16;
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* output = node.output(context, 0);
    q::cMultiplier m;
    if (!quantisedInt16(input) || input->dims->size < 1 || input->dims->size > 4 ||
        !softmax16Multiplier(*input, softmaxBeta(node), m))
        return refuse(context, name,
                      "int16 input of rank 1 to 4 with zero point 0 and a usable scale and beta expected");
    if (!quantisedInt16(output) || std::fabs(output->params.scale - 1.0f / 32768) > 0.001f / 32768)
        return refuse(context, name, "int16 output of scale 1/32768, zero point 0 expected");
    if (input->dims->data[input->dims->size - 1] > kSoftmax16Depth)
        return refuse(context, name, "int16 rows of at most 65536 values expected");
    // The tables are made once, at the first prepare that needs them.
    static_cast<void>(expTable16());
    static_cast<void>(oneOverOnePlusXTable16());
    return withinRowBudget(context, name, *input, kSoftmaxRowWork) && sameShape(context, node, true, name, "");
}

void evalSoftmax16(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    q::cMultiplier m;
    softmax16Multiplier(*input, softmaxBeta(node), m);
    const auto& expTable = expTable16();
    const auto& reciprocalTable = oneOverOnePlusXTable16();
    const size_t depth = static_cast<size_t>(input->dims->data[input->dims->size - 1]);
    const size_t n = countOf(*input);
    for (size_t row = 0; depth > 0 && row < n / depth; ++row) {
        const int16_t* x = input->data.i16 + row * depth;
        int16_t* y = node.output(context, 0)->data.i16 + row * depth;
        const int32_t top = *std::max_element(x, x + depth);
        // The exps wait in the output; at least the top one's is near 1, so the sum is above 2^14.
        uint32_t sum = 0;
        for (size_t i = 0; i < depth; ++i) {
            const int32_t scaled = q::multiplyByQuantizedMultiplier(x[i] - top, m);
            y[i] = interpolate16(expTable, static_cast<int16_t>(std::clamp(scaled, -65535, 0) + 32767));
            sum += static_cast<uint32_t>(y[i]);
        }
        const int headroomPlusOne = std::countl_zero(sum);
        const auto normalised = static_cast<int32_t>(((uint64_t{sum} << (headroomPlusOne - 1)) + (1 << 13)) >> 14);
        const int16_t reciprocal = interpolate16(
            reciprocalTable, static_cast<int16_t>(std::min(normalised - (1 << 15) - (1 << 16), int32_t{32767})));
        const int shift = 31 - headroomPlusOne;
        for (size_t i = 0; i < depth; ++i)
            y[i] = static_cast<int16_t>(
                std::clamp<int64_t>((int64_t{y[i]} * reciprocal + (int64_t{1} << (shift - 1))) >> shift, 0, 32767));
    }
}

// ---- LOG_SOFTMAX over int8: x - max in Q5 (beta 1), the sum of exponentials in Q12 and its log in Q5; the output
// is (x - max - log sum) in units of 16/256 below the top code 127.

struct cLogSoftmaxPlan
{
    cSoftmaxPlan input;
    q::cMultiplier reverse; // 1 / the input multiplier: from Q5 back to input units
};

bool logSoftmaxPlan(const TfLiteTensor& input, cLogSoftmaxPlan& plan)
{
    if (!softmaxPlan(input, 1.0f, plan.input))
        return false;
    const double reverse = static_cast<double>(int64_t{1} << (31 - plan.input.leftShift)) / plan.input.multiplier;
    plan.reverse = q::quantizeMultiplier(reverse);
    return reverse > 0.0 && reverse < 1.0 && plan.reverse.shift <= 0;
}

// A difference of codes in Q5, for the exponentials' table and the outputs alike.
int32_t logSoftmaxInQ5(const cLogSoftmaxPlan& plan, int32_t diff)
{
    return q::multiplyByQuantizedMultiplier(diff, plan.input.multiplier, plan.input.leftShift);
}

// int8 and uint8 alike, the output from the type's top code down.
template <class T>
void logSoftmaxRow(const cLogSoftmaxPlan& plan, const tCodeExps& exps, const T* x, T* y, size_t depth)
{
    constexpr int32_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    constexpr int kOutputIntegerBits = 4;
    const int32_t top = *std::max_element(x, x + depth);
    const int32_t diffMin = plan.input.diffMin;
    const auto inQ5 = [&](int32_t diff) { return logSoftmaxInQ5(plan, diff); };
    q::cFixed<kSoftmaxSumIntegerBits> sum;
    for (size_t i = 0; i < depth; ++i)
        if (x[i] - top >= diffMin)
            sum = sum + q::rescale<kSoftmaxSumIntegerBits>(exps[static_cast<size_t>(top - x[i])]);
    const int32_t logSum = q::logOfAtLeastOne<kSoftmaxDiffIntegerBits>(sum).raw;
    // Below this difference the output is the lowest code anyway.
    const int32_t adjustedMin =
        std::max(diffMin - 1, q::multiplyByQuantizedMultiplier(q::wrappingAdd(logSum, q::kInt32Min), plan.reverse));
    for (size_t i = 0; i < depth; ++i) {
        const int32_t diff = x[i] - top;
        int32_t v = lo;
        if (diff > adjustedMin)
            v = std::clamp(q::wrappingAdd(q::roundingDivideByPOT(q::wrappingSub(inQ5(diff), logSum),
                                                                 31 - kSoftmaxDiffIntegerBits - kOutputIntegerBits),
                                          hi),
                           lo, hi);
        y[i] = static_cast<T>(v);
    }
}

// ---- L2_NORMALIZATION over int8: each centred value times the row's inverse norm, in units of 1/128.

void l2NormalizationRow(int32_t zero, const int8_t* x, int8_t* y, size_t depth)
{
    int32_t squares = 0;
    for (size_t i = 0; i < depth; ++i)
        squares = q::wrappingAdd(squares, (x[i] - zero) * (x[i] - zero));
    const q::cMultiplier inverse = q::inverseSqrt(squares);
    for (size_t i = 0; i < depth; ++i)
        y[i] = static_cast<int8_t>(std::clamp(
            q::multiplyByQuantizedMultiplier(x[i] - zero, inverse.multiplier, inverse.shift + 7), -128, 127));
}

// uint8 L2_NORMALIZATION: the reference scales 128 times the centred value by the inverse norm (one rounding
// fewer than int8's shift of the product) around the zero point 128.
void l2NormalizationRow(int32_t zero, const uint8_t* x, uint8_t* y, size_t depth)
{
    int32_t squares = 0;
    for (size_t i = 0; i < depth; ++i)
        squares = q::wrappingAdd(squares, (x[i] - zero) * (x[i] - zero));
    const q::cMultiplier inverse = q::inverseSqrt(squares);
    for (size_t i = 0; i < depth; ++i) {
        const int32_t scaled = q::roundingDivideByPOT(
            q::saturatingRoundingDoublingHighMul(128 * (x[i] - zero), inverse.multiplier), -inverse.shift);
        y[i] = static_cast<uint8_t>(std::clamp(128 + scaled, 0, 255));
    }
}

bool prepareLastAxisQuantized(cKernelContext& context, cNode& node)
{
    const bool u8 = uint8Input(context, node);
    if (!int8Input(context, node) && !u8)
        return plain(context, node, prepareLastAxis);
    const bool logSoftmax = node.kernel->code == BuiltinOperator_LOG_SOFTMAX;
    const char* name = logSoftmax ? "LOG_SOFTMAX" : "L2_NORMALIZATION";
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* output = node.output(context, 0);
    const auto quantised = [u8](const TfLiteTensor* t) { return u8 ? quantisedUint8(t) : quantisedInt8(t); };
    if (const auto* options = node.op->builtin_options_as_L2NormOptions();
        options != nullptr && options->fused_activation_function() != ActivationFunctionType_NONE)
        return refuse(context, name, "no fused activation supported");
    cLogSoftmaxPlan plan;
    if (!quantised(input) || input->dims->size < 1 || (logSoftmax && !logSoftmaxPlan(*input, plan)))
        return refuse(context, name,
                      u8 ? "uint8 input of rank 1 or more with a usable scale expected"
                         : "int8 input of rank 1 or more with a usable scale expected");
    // The reference compares these scales exactly; uint8 puts the zero points 128 higher.
    const int32_t offset = u8 ? 128 : 0;
    if (logSoftmax &&
        (!quantised(output) || output->params.scale != 16.0f / 256 || output->params.zero_point != 127 + offset))
        return refuse(context, name,
                      u8 ? "uint8 output of scale 16/256, zero point 255 expected"
                         : "int8 output of scale 16/256, zero point 127 expected");
    if (!logSoftmax &&
        (!quantised(output) || output->params.scale != 1.0f / 128 || output->params.zero_point != offset))
        return refuse(context, name,
                      u8 ? "uint8 output of scale 1/128, zero point 128 expected"
                         : "int8 output of scale 1/128, zero point 0 expected");
    return (!logSoftmax || withinRowBudget(context, name, *input, kLogSoftmaxRowWork)) &&
           sameShape(context, node, true, name, "");
}

template <class T>
void lastAxisRow(const cLogSoftmaxPlan& plan, const tCodeExps& exps, bool logSoftmax, int32_t zero, const T* x, T* y,
                 size_t depth)
{
    if (logSoftmax)
        logSoftmaxRow(plan, exps, x, y, depth);
    else
        l2NormalizationRow(zero, x, y, depth);
}

void evalLastAxisQuantized(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    const bool logSoftmax = node.kernel->code == BuiltinOperator_LOG_SOFTMAX;
    cLogSoftmaxPlan plan;
    tCodeExps exps{};
    if (logSoftmax) {
        logSoftmaxPlan(*input, plan);
        exps = codeExps(plan.input.diffMin, [&](int32_t diff) { return logSoftmaxInQ5(plan, diff); });
    }
    const size_t depth = static_cast<size_t>(input->dims->data[input->dims->size - 1]);
    const size_t n = countOf(*input);
    const int32_t zero = input->params.zero_point;
    for (size_t row = 0; depth > 0 && row < n / depth; ++row)
        if (input->type == kTfLiteUInt8)
            lastAxisRow(plan, exps, logSoftmax, zero, input->data.uint8 + row * depth, output->data.uint8 + row * depth,
                        depth);
        else
            lastAxisRow(plan, exps, logSoftmax, zero, input->data.int8 + row * depth, output->data.int8 + row * depth,
                        depth);
}
} // namespace

DRAVEL_TFLITE_QUANTISED(prepareSoftmaxAny, prepareSoftmaxQuantized, evalSoftmaxQuantized)
DRAVEL_TFLITE_QUANTISED(prepareLastAxisAny, prepareLastAxisQuantized, evalLastAxisQuantized)
} // namespace tflite

// Activations and functions of one input, the output of its shape: float32; LOGISTIC and TANH over int8 and uint8
// in Q4 fixed point with the fixed output quantisation the reference writes (1/256 and -128 or 0, 1/128 and 0 or
// 128); RELU, RELU6, LEAKY_RELU, HARD_SWISH (also uint8), ABS and RSQRT over int8 on the reference integer
// arithmetic, tabulated per input code; RELU, RELU6, LEAKY_RELU and ABS also over int16 with zero points 0; RSQRT
// over int16 by the reference's interpolated table of the function.

#include "platform/kits/tflite_min/Quantized16.h"
#include "platform/kits/tflite_min/QuantizedKernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

namespace tflite {
using namespace schema;

DRAVEL_TFLITE_PREPARE_AS(prepareUnary, prepareInputShape)

namespace {
template <class Op> void evalUnary(cKernelContext& context, const cNode& node, Op op)
{
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    const size_t n = countOf(*output);
    for (size_t i = 0; i < n; ++i)
        output->data.f[i] = op(input->data.f[i]);
}

} // namespace

void evalRelu(cKernelContext& c, const cNode& n)
{
    evalUnary(c, n, [](float v) { return std::max(v, 0.0f); });
}
void evalRelu6(cKernelContext& c, const cNode& n)
{
    evalUnary(c, n, [](float v) { return std::min(std::max(v, 0.0f), 6.0f); });
}
void evalLogistic(cKernelContext& c, const cNode& n)
{
    evalUnary(c, n, [](float v) { return 1.0f / (1.0f + std::exp(-v)); });
}
void evalTanh(cKernelContext& c, const cNode& n)
{
    evalUnary(c, n, [](float v) { return std::tanh(v); });
}
void evalExp(cKernelContext& c, const cNode& n)
{
    evalUnary(c, n, [](float v) { return std::exp(v); });
}
void evalLog(cKernelContext& c, const cNode& n)
{
    evalUnary(c, n, [](float v) { return std::log(v); });
}
void evalSqrt(cKernelContext& c, const cNode& n)
{
    evalUnary(c, n, [](float v) { return std::sqrt(v); });
}
void evalRsqrt(cKernelContext& c, const cNode& n)
{
    evalUnary(c, n, [](float v) { return 1.0f / std::sqrt(v); });
}
namespace {
// ABS takes int32 and int16 without quantisation and NEG int32, int64, int8 and int16 (their quantisation too, as
// the reference ignores it) as they are (their type rules); both wrap the lowest value onto itself, as two's
// complement hardware does where the reference overflows.
template <class T> void negateInteger(cKernelContext& context, const cNode& node, bool onlyNegative)
{
    using U = std::make_unsigned_t<T>;
    mapElements<T>(node, context, [onlyNegative](T v) {
        return onlyNegative && v >= 0 ? v : static_cast<T>(U{0} - static_cast<U>(v));
    });
}
} // namespace

DRAVEL_TFLITE_PREPARE_AS(prepareNeg, prepareInputShape)

void evalAbs(cKernelContext& c, const cNode& n)
{
    if (n.input(c, 0)->type == kTfLiteInt32)
        return negateInteger<int32_t>(c, n, true);
    if (n.input(c, 0)->type == kTfLiteInt16)
        return negateInteger<int16_t>(c, n, true);
    evalUnary(c, n, [](float v) { return std::fabs(v); });
}
void evalSquare(cKernelContext& c, const cNode& n)
{
    evalUnary(c, n, [](float v) { return v * v; });
}
void evalNeg(cKernelContext& c, const cNode& n)
{
    if (n.input(c, 0)->type == kTfLiteInt32)
        return negateInteger<int32_t>(c, n, false);
    if (n.input(c, 0)->type == kTfLiteInt64)
        return negateInteger<int64_t>(c, n, false);
    if (n.input(c, 0)->type == kTfLiteInt8)
        return negateInteger<int8_t>(c, n, false);
    if (n.input(c, 0)->type == kTfLiteInt16)
        return negateInteger<int16_t>(c, n, false);
    evalUnary(c, n, [](float v) { return -v; });
}
void evalHardSwish(cKernelContext& c, const cNode& n)
{
    evalUnary(c, n, [](float v) { return v * std::min(std::max(v + 3.0f, 0.0f), 6.0f) / 6.0f; });
}
void evalLeakyRelu(cKernelContext& c, const cNode& n)
{
    const auto* options = n.op->builtin_options_as_LeakyReluOptions();
    const float alpha = options != nullptr ? options->alpha() : 0.0f;
    evalUnary(c, n, [alpha](float v) { return v > 0.0f ? v : v * alpha; });
}

// ---- The quantised forms.

namespace {
constexpr int kActivationIntegerBits = 4;

struct cActivationPlan
{
    int32_t multiplier = 0;
    int leftShift = 0;
    int32_t radius = 0;
};

bool activationPlan(const TfLiteTensor& input, cActivationPlan& plan)
{
    const double m =
        static_cast<double>(input.params.scale) * static_cast<double>(int64_t{1} << (31 - kActivationIntegerBits));
    int shift = 0;
    const double significand = std::frexp(m, &shift);
    const auto fixed = static_cast<int64_t>(std::round(significand * static_cast<double>(int64_t{1} << 31)));
    // The reference keeps a significand that rounded up to 2^31 as it is; it no longer fits a multiplier.
    if (shift < 0 || shift > 30 || fixed >= (int64_t{1} << 31))
        return false;
    plan.multiplier = static_cast<int32_t>(fixed);
    plan.leftShift = shift;
    plan.radius = q::calculateInputRadius(kActivationIntegerBits, shift);
    return true;
}

// ---- LOGISTIC and TANH over int16: the input brought to 1/(3 x 4096) per code (by 3 and a shift for the
// power-of-two scales 2^-12 and 2^-11, else by an integer multiplier and a rounding shift), then the sigmoid table
// interpolated; the output of scale 2^-15.

struct cSigmoid16Plan
{
    int32_t multiplier = 0;
    int shift = 0;
};

bool sigmoid16Plan(const TfLiteTensor& input, const TfLiteTensor& output, cSigmoid16Plan& plan)
{
    // The reference's log2 test: within 1e-3 of an integer.
    const auto log2Of = [](float scale, int& log2) {
        const float exact = std::log(scale) * (1.0f / std::log(2.0f));
        log2 = static_cast<int>(std::round(exact));
        return std::fabs(exact - std::round(exact)) < 1e-3f;
    };
    int outLog2 = 0, inLog2 = 0;
    if (!log2Of(output.params.scale, outLog2) || outLog2 != -15)
        return false;
    const bool powerOfTwo = log2Of(input.params.scale, inLog2) && (12 + inLog2 == 0 || 12 + inLog2 == 1);
    if (powerOfTwo) {
        plan.multiplier = 3 << (12 + inLog2);
        plan.shift = 0;
        return true;
    }
    double multiplier = static_cast<double>(input.params.scale) * 4096.0 * 3.0;
    plan.shift = 0;
    while (multiplier <= 32767.0 / 2.0 && plan.shift <= 30) {
        ++plan.shift;
        multiplier *= 2.0;
    }
    // Past 2^16 a code times the multiplier leaves 32 bits; below 1 nothing is left of the input.
    if (!(multiplier >= 1.0 && multiplier < 65536.0))
        return false;
    plan.multiplier = static_cast<int32_t>(multiplier);
    return true;
}

void evalSigmoid16(cKernelContext& context, const cNode& node)
{
    const bool tanh = node.kernel->code == BuiltinOperator_TANH;
    const TfLiteTensor* input = node.input(context, 0);
    cSigmoid16Plan plan;
    sigmoid16Plan(*input, *node.output(context, 0), plan);
    const int32_t round = plan.shift > 0 ? 1 << (plan.shift - 1) : 0;
    // TANH reads the table at twice the input: one bit less of fraction.
    const int fraction = tanh ? 8 : 9;
    const size_t n = countOf(*input);
    int16_t* out = node.output(context, 0)->data.i16;
    for (size_t i = 0; i < n; ++i) {
        const int32_t x = (input->data.i16[i] * plan.multiplier + round) >> plan.shift;
        const uint32_t magnitude = static_cast<uint32_t>(x < 0 ? -x : x);
        const uint32_t at = magnitude >> fraction;
        int64_t v;
        if (at >= 255) {
            v = tanh ? int64_t{0xFFFF} << 8 : int64_t{0x7FFF} << 10;
        } else {
            const auto& table = sigmoidTable16();
            const uint32_t low = table[at], high = table[at + 1];
            v = (int64_t{low} << fraction) + int64_t{magnitude & ((1u << fraction) - 1)} * (high - low);
        }
        if (tanh)
            v = x >= 0 ? v - (1 << 23) + (1 << 7) : -v + (1 << 23) + (1 << 7) - 1;
        else
            v = x >= 0 ? v + (1 << 9) : (1 << 25) - v + (1 << 9) - 1;
        out[i] = static_cast<int16_t>(v >> (tanh ? 8 : 10));
    }
}

bool prepareSigmoid16(cKernelContext& context, cNode& node, const char* name)
{
    node.eval = evalSigmoid16;
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* output = node.output(context, 0);
    cSigmoid16Plan plan;
    if (!quantisedInt16(input) || !quantisedInt16(output))
        return refuse(context, name, "int16 input and output with one scale and zero point 0 expected");
    if (!sigmoid16Plan(*input, *output, plan))
        return refuse(context, name, "int16 output of scale 2^-15 and an input scale the table can take expected");
    return sameShape(context, node, true, name, "");
}

bool prepareSigmoidFamily(cKernelContext& context, cNode& node)
{
    const bool tanh = node.kernel->code == BuiltinOperator_TANH;
    const char* name = tanh ? "TANH" : "LOGISTIC";
    if (int16Input(context, node))
        return prepareSigmoid16(context, node, name);
    if (!quantisedAt0(context, node))
        return plain(context, node, prepareUnary);
    const TfLiteTensor* input = node.input(context, 0);
    cActivationPlan plan;
    if (input->type == kTfLiteUInt8) {
        const TfLiteTensor* output = node.output(context, 0);
        if (!quantisedUint8(input) || !activationPlan(*input, plan))
            return refuse(context, name, "uint8 input with one usable scale and zero point expected");
        // uint8 keeps LOGISTIC's zero at code 0 and TANH's at 128.
        const float scale = tanh ? 1.0f / 128 : 1.0f / 256;
        if (!quantisedUint8(output) || output->params.zero_point != (tanh ? 128 : 0) ||
            std::fabs(output->params.scale - scale) > 0.001f * scale)
            return refuse(context, name,
                          tanh ? "uint8 output of scale 1/128, zero point 128 expected"
                               : "uint8 output of scale 1/256, zero point 0 expected");
        return sameShape(context, node, true, name, "");
    }
    if (!quantisedInt8(input) || !activationPlan(*input, plan))
        return refuse(context, name, "int8 input with one usable scale and zero point expected");
    if (!outputFixedAs(node.output(context, 0), tanh ? 1.0f / 128 : 1.0f / 256, tanh ? 0 : -128))
        return refuse(context, name,
                      tanh ? "int8 output of scale 1/128, zero point 0 expected"
                           : "int8 output of scale 1/256, zero point -128 expected");
    return sameShape(context, node, true, name, "");
}

// int8 and uint8 alike, the output's codes offset by its fixed zero point.
template <class T> void sigmoidCodes(const TfLiteTensor& input, TfLiteTensor& output, bool tanh)
{
    constexpr int32_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    cActivationPlan plan;
    activationPlan(input, plan);
    const int32_t zero = input.params.zero_point;
    const int32_t offset = output.params.zero_point;
    const T* x = static_cast<const T*>(input.data.raw);
    T* y = static_cast<T*>(output.data.raw);
    const size_t n = countOf(input);
    for (size_t i = 0; i < n; ++i) {
        const int32_t centred = x[i] - zero;
        int32_t result;
        if (centred <= -plan.radius) {
            result = lo;
        } else if (centred >= plan.radius) {
            result = hi;
        } else {
            const auto v = q::cFixed<kActivationIntegerBits>::fromRaw(
                q::multiplyByQuantizedMultiplier(centred, plan.multiplier, plan.leftShift));
            // Q0 to 8 fractional bits (LOGISTIC) or 7 (TANH).
            result =
                (tanh ? q::roundingDivideByPOT(q::tanh(v).raw, 24) : q::roundingDivideByPOT(q::logistic(v).raw, 23)) +
                offset;
            result = std::clamp(result, lo, hi);
        }
        y[i] = static_cast<T>(result);
    }
}

void evalSigmoidFamily(cKernelContext& context, const cNode& node)
{
    const bool tanh = node.kernel->code == BuiltinOperator_TANH;
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    if (input->type == kTfLiteUInt8)
        sigmoidCodes<uint8_t>(*input, *output, tanh);
    else
        sigmoidCodes<int8_t>(*input, *output, tanh);
}
} // namespace

DRAVEL_TFLITE_QUANTISED(prepareSigmoidAny, prepareSigmoidFamily, evalSigmoidFamily)

namespace {
// HARD_SWISH in 16-bit fixed point: the input on a finer scale (x 2^7), once rescaled to the output and once to a
// "relu-ish" factor in [0, 1] (3.0 is 2^15 there), multiplied without rounding to cancel the rounded steps' bias.
struct cHardSwishPlan
{
    int16_t outputMultiplier = 0, reluishMultiplier = 0;
    int outputExponent = 0, reluishExponent = 0;
};

bool hardSwishPlan(const TfLiteTensor& input, const TfLiteTensor& output, cHardSwishPlan& plan)
{
    // The reference forms these ratios in float.
    const float hiresScale = (1.0f / 128.0f) * input.params.scale;
    const float reluishScale = 3.0f / 32768.0f;
    q::cMultiplier out, reluish;
    if (!usableMultiplier(static_cast<double>(hiresScale / output.params.scale), out) || out.shift > 0 ||
        !usableMultiplier(static_cast<double>(hiresScale / reluishScale), reluish))
        return false;
    plan = {q::multiplierToInt16(out.multiplier), q::multiplierToInt16(reluish.multiplier), out.shift, reluish.shift};
    return true;
}

int32_t hardSwishCode(const cHardSwishPlan& plan, int32_t centred, int32_t zero)
{
    const auto hires = static_cast<int16_t>(centred * (1 << 7));
    const int16_t preshiftOutput = q::saturatingRoundingDoublingHighMul16(hires, plan.outputMultiplier);
    int16_t reluish = hires;
    // All but the last bit of a left shift first: saturation there cannot reach the result.
    if (plan.reluishExponent > 0)
        reluish = q::saturatingShiftLeft16(reluish, plan.reluishExponent - 1);
    reluish = q::saturatingRoundingDoublingHighMul16(reluish, plan.reluishMultiplier);
    if (plan.reluishExponent > 0)
        reluish = q::saturatingShiftLeft16(reluish, 1);
    if (plan.reluishExponent < 0)
        reluish = static_cast<int16_t>(q::roundingDivideByPOT(reluish, -plan.reluishExponent));
    // From [-1, 1] to [0, 1].
    reluish = static_cast<int16_t>((int32_t{reluish} + (1 << 15)) >> 1);
    const int16_t preshift = q::saturatingDoublingHighMul16(reluish, preshiftOutput);
    return q::roundingDivideByPOT(preshift, -plan.outputExponent) + zero;
}

// The code function of each int8 operator of this file.
bool unaryCodeFunction(const cNode& node, const TfLiteTensor& input, const TfLiteTensor& output, tCodeFunction& fn)
{
    const float inf = std::numeric_limits<float>::infinity();
    const int32_t zi = input.params.zero_point, zo = output.params.zero_point;
    switch (node.kernel->code) {
    case BuiltinOperator_RELU:
        return clampedRescale(input, output, 0.0f, inf, fn);
    case BuiltinOperator_RELU6:
        return clampedRescale(input, output, 0.0f, 6.0f, fn);
    case BuiltinOperator_LEAKY_RELU: {
        const auto* options = node.op->builtin_options_as_LeakyReluOptions();
        const float alpha = options != nullptr ? options->alpha() : 0.0f;
        const auto slope = static_cast<double>(input.params.scale * alpha / output.params.scale);
        q::cMultiplier identity, negative;
        if (!usableMultiplier(static_cast<double>(input.params.scale / output.params.scale), identity) ||
            !std::isfinite(slope) || !usableMultiplier(std::fabs(slope), negative))
            return false;
        negative = q::quantizeSignedMultiplier(slope);
        fn = [=](int32_t v) {
            const int32_t centred = v - zi;
            return q::wrappingAdd(zo, q::multiplyByQuantizedMultiplier(centred, centred >= 0 ? identity : negative));
        };
        return true;
    }
    case BuiltinOperator_HARD_SWISH: {
        cHardSwishPlan plan;
        if (!hardSwishPlan(input, output, plan))
            return false;
        fn = [=](int32_t v) { return hardSwishCode(plan, v - zi, zo); };
        return true;
    }
    case BuiltinOperator_ABS: {
        // Equal scales only move the zero point.
        q::cMultiplier m;
        const bool rescale = input.params.scale != output.params.scale;
        if (!usableMultiplier(static_cast<double>(input.params.scale) / output.params.scale, m))
            return false;
        fn = [=](int32_t v) {
            const int32_t magnitude = std::abs(v - zi);
            return q::wrappingAdd(rescale ? q::multiplyByQuantizedMultiplier(magnitude, m) : magnitude, zo);
        };
        return true;
    }
    default: { // RSQRT: 2^20 / sqrt(x) from the integer inverse square root, then to the output's scale.
        constexpr int kShift = 20;
        q::cMultiplier m;
        if (!usableMultiplier(1.0 / static_cast<double>(std::sqrt(input.params.scale) * output.params.scale), m))
            return false;
        fn = [=](int32_t v) {
            const int32_t centred = v - zi;
            // The smallest positive inputs stand for the largest output.
            if (centred <= 0)
                return centred == 0 ? int32_t{127} : int32_t{-128};
            const q::cMultiplier inverse = q::inverseSqrt(centred);
            const int32_t scaled = q::multiplyByQuantizedMultiplier(1, inverse.multiplier, inverse.shift + kShift);
            return q::wrappingAdd(q::multiplyByQuantizedMultiplier(scaled, m.multiplier, m.shift - kShift), zo);
        };
        return true;
    }
    }
}

const char* unaryName(const cNode& node)
{
    return EnumNameBuiltinOperator(static_cast<BuiltinOperator>(node.kernel->code));
}

// The operators of this file whose reference also takes uint8.
bool uint8Unary(cKernelContext& context, const cNode& node)
{
    const int code = node.kernel->code;
    return uint8Input(context, node) && code != BuiltinOperator_ABS && code != BuiltinOperator_RSQRT;
}

// And int16 (its type rules let no other of them through); ABS only with a quantisation, else its codes are plain.
bool int16Unary(cKernelContext& context, const cNode& node)
{
    const int code = node.kernel->code;
    if (code == BuiltinOperator_ABS)
        return int8OrQuantised16At0(context, node) && int16Input(context, node);
    return int16Input(context, node) &&
           (code == BuiltinOperator_RELU || code == BuiltinOperator_RELU6 || code == BuiltinOperator_LEAKY_RELU);
}

// ---- RSQRT over int16 (zero points 0): the reference interpolates 513 samples of the function over the input's
// range, made at prepare, each sample moved by half the error its interpolation makes at the midpoint of its step.

tTable16 rsqrtTable16(float inScale, float outScale)
{
    return functionTable16([outScale](float v) { return v <= 0.0f ? 32767.0f * outScale : 1.0f / std::sqrt(v); },
                           inScale, outScale);
}

struct cRsqrtTable16 : cNativeOperation
{
    tTable16 table;
    void run(cKernelContext&, const cNode&) override {}
    size_t bytesHeld() const override { return sizeof(*this); }
};

bool prepareRsqrt16(cKernelContext& context, cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* output = node.output(context, 0);
    if (!quantisedInt16(input) || !quantisedInt16(output))
        return refuse(context, "RSQRT", "int16 input and output with one scale and zero point 0 expected");
    auto prepared = std::make_unique<cRsqrtTable16>();
    prepared->table = rsqrtTable16(input->params.scale, output->params.scale);
    node.native = std::move(prepared);
    return sameShape(context, node, true, "RSQRT", "");
}

void evalRsqrt16(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    const size_t n = countOf(*input);
    for (size_t i = 0; i < n; ++i)
        if (input->data.i16[i] < 0)
            return failRun(context, "RSQRT", "negative input: only defined for positive values");
    const auto* prepared = dynamic_cast<const cRsqrtTable16*>(node.native.get());
    const tTable16 table = prepared != nullptr
                               ? prepared->table
                               : rsqrtTable16(input->params.scale, node.output(context, 0)->params.scale);
    mapElements<int16_t>(node, context, [&table](int16_t v) { return interpolate16(table, v); });
}

bool prepareUnaryQuantized(cKernelContext& context, cNode& node)
{
    if (node.kernel->code == BuiltinOperator_RSQRT && int16Input(context, node))
        return prepareRsqrt16(context, node);
    if (!int8Input(context, node) && !uint8Unary(context, node) && !int16Unary(context, node))
        return plain(context, node, prepareUnary);
    return prepareCodeMap(context, node, unaryName(node), unaryCodeFunction);
}

void evalUnaryQuantized(cKernelContext& context, const cNode& node)
{
    if (node.kernel->code == BuiltinOperator_RSQRT && int16Input(context, node))
        return evalRsqrt16(context, node);
    if (node.kernel->code == BuiltinOperator_RSQRT) {
        const TfLiteTensor* input = node.input(context, 0);
        const size_t n = countOf(*input);
        for (size_t i = 0; i < n; ++i)
            if (input->data.int8[i] < input->params.zero_point)
                return failRun(context, "RSQRT", "negative input: only defined for positive values");
    }
    evalCodeMap(context, node, unaryCodeFunction);
}
} // namespace

DRAVEL_TFLITE_QUANTISED(prepareUnaryAny, prepareUnaryQuantized, evalUnaryQuantized)
} // namespace tflite

// FLOOR, CEIL, ROUND, SIN, COS, SIGN, ELU, RELU_N1_TO_1, RELU_0_TO_1 of one input, and SQUARED_DIFFERENCE,
// FLOOR_DIV and FLOOR_MOD with the NumPy broadcast, over the element types the reference kernels take; ELU (a
// table made in float), RELU_N1_TO_1, RELU_0_TO_1 and SQUARED_DIFFERENCE also over int8.

#include "platform/kits/tflite_min/QuantizedKernels.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

namespace tflite {
using namespace schema;

namespace {
// Ties go to the even neighbour; the reference's own rule, which keeps infinities and NaN as they are.
float roundHalfToEven(float v)
{
    const float below = std::floor(v);
    const float fraction = v - below;
    if (fraction < 0.5f || (fraction == 0.5f && std::fmod(below, 2.0f) == 0.0f))
        return below;
    return below + 1.0f;
}

template <class T> T floorDivide(T x, T y)
{
    if constexpr (std::is_floating_point_v<T>) {
        return std::floor(x / y);
    } else {
        // The quotient goes through int32 saturated, as the runtime converts it: the lowest int32 divided by -1
        // gives the highest; the narrower types then keep their low bits.
        const double q = std::floor(static_cast<double>(x) / static_cast<double>(y));
        const double limit = 2147483647.0;
        const auto wide = q >= limit        ? std::numeric_limits<int32_t>::max()
                          : q <= -limit - 1 ? std::numeric_limits<int32_t>::min()
                                            : static_cast<int32_t>(q);
        return static_cast<T>(wide);
    }
}

template <class T> T floorModulo(T x, T y)
{
    if constexpr (std::is_floating_point_v<T>) {
        const T r = std::fmod(x, y);
        return r != 0 && ((y < 0) != (r < 0)) ? r + y : r;
    } else {
        // Every value modulo -1 is 0, as the reference gives for every width; asked of the hardware, the lowest
        // value's remainder traps.
        if (y == T{-1})
            return T{0};
        const T r = static_cast<T>(x % y);
        return r != 0 && ((y < 0) != (r < 0)) ? static_cast<T>(r + y) : r;
    }
}

// An integer denominator of zero fails the run, as it does in the reference; FLOOR_DIV refuses a float one too.
template <class T> bool hasZero(const TfLiteTensor& t)
{
    const T* v = static_cast<const T*>(t.data.raw);
    const size_t n = countOf(t);
    for (size_t i = 0; i < n; ++i)
        if (v[i] == T{0})
            return true;
    return false;
}

template <class Fn> void byIntegerOrFloat(TfLiteType type, Fn&& fn)
{
    switch (type) {
    case kTfLiteFloat32:
        fn(float{});
        break;
    case kTfLiteInt32:
        fn(int32_t{});
        break;
    case kTfLiteInt64:
        fn(int64_t{});
        break;
    case kTfLiteInt16:
        fn(int16_t{});
        break;
    default:
        fn(int8_t{});
        break;
    }
}
} // namespace

// The element types each operator takes are its type rule's; the output has the input's shape, or the broadcast one.
DRAVEL_TFLITE_PREPARE_AS(prepareFloatFunction, prepareInputShape)
DRAVEL_TFLITE_PREPARE_AS(prepareSign, prepareInputShape)
DRAVEL_TFLITE_PREPARE_AS(prepareSquaredDifference, prepareBroadcastShape)
DRAVEL_TFLITE_PREPARE_AS(prepareFloorDiv, prepareBroadcastShape)

bool prepareFloorMod(cKernelContext& context, cNode& node)
{
    if (!prepareBroadcastShape(context, node))
        return false;
    // A float remainder walks the exponents' difference bit by bit (1e38 modulo 1e-38 takes about a microsecond):
    // each is declared, for WorkWeights.h to weigh; an integer one costs a visit.
    const TfLiteTensor* out = node.output(context, 0);
    return out->type != kTfLiteFloat32 || withinWorkBudget(context, "FLOOR_MOD", {static_cast<int64_t>(countOf(*out))});
}

void evalFloor(cKernelContext& c, const cNode& n)
{
    mapElements<float>(n, c, [](float v) { return std::floor(v); });
}
void evalCeil(cKernelContext& c, const cNode& n)
{
    mapElements<float>(n, c, [](float v) { return std::ceil(v); });
}
void evalRound(cKernelContext& c, const cNode& n)
{
    mapElements<float>(n, c, roundHalfToEven);
}
void evalSin(cKernelContext& c, const cNode& n)
{
    mapElements<float>(n, c, [](float v) { return std::sin(v); });
}
void evalCos(cKernelContext& c, const cNode& n)
{
    mapElements<float>(n, c, [](float v) { return std::cos(v); });
}
void evalElu(cKernelContext& c, const cNode& n)
{
    mapElements<float>(n, c, [](float v) { return v < 0.0f ? std::expm1(v) : v; });
}
void evalReluN1To1(cKernelContext& c, const cNode& n)
{
    mapElements<float>(n, c, [](float v) { return std::min(std::max(v, -1.0f), 1.0f); });
}
void evalRelu0To1(cKernelContext& c, const cNode& n)
{
    mapElements<float>(n, c, [](float v) { return std::min(std::max(v, 0.0f), 1.0f); });
}

void evalSign(cKernelContext& c, const cNode& n)
{
    byIntegerOrFloat(n.input(c, 0)->type, [&](auto zero) {
        using T = decltype(zero);
        // NaN stays NaN (it is neither side of zero).
        mapElements<T>(n, c, [](T v) { return v > T{0} ? T{1} : v < T{0} ? T{-1} : v == T{0} ? T{0} : v; });
    });
}

void evalSquaredDifference(cKernelContext& c, const cNode& n)
{
    byIntegerOrFloat(n.input(c, 0)->type, [&](auto zero) {
        using T = decltype(zero);
        broadcastInto<T, T>(*n.input(c, 0), *n.input(c, 1), *n.output(c, 0), [](T x, T y) {
            if constexpr (std::is_floating_point_v<T>) {
                const T d = x - y;
                return d * d;
            } else {
                // Wraps where the reference's int32 product overflows, without its undefined behaviour.
                const auto d = static_cast<uint32_t>(x) - static_cast<uint32_t>(y);
                return static_cast<T>(d * d);
            }
        });
    });
}

void evalFloorDiv(cKernelContext& c, const cNode& n)
{
    byIntegerOrFloat(n.input(c, 0)->type, [&](auto zero) {
        using T = decltype(zero);
        if (hasZero<T>(*n.input(c, 1)))
            return failRun(c, "FLOOR_DIV", "division by 0");
        broadcastInto<T, T>(*n.input(c, 0), *n.input(c, 1), *n.output(c, 0), floorDivide<T>);
    });
}

void evalFloorMod(cKernelContext& c, const cNode& n)
{
    byIntegerOrFloat(n.input(c, 0)->type, [&](auto zero) {
        using T = decltype(zero);
        if (!std::is_floating_point_v<T> && hasZero<T>(*n.input(c, 1)))
            return failRun(c, "FLOOR_MOD", "division by 0");
        broadcastInto<T, T>(*n.input(c, 0), *n.input(c, 1), *n.output(c, 0), floorModulo<T>);
    });
}

// ---- The quantised forms.

namespace {
float eluOf(float v)
{
    return v < 0.0f ? std::exp(v) - 1.0f : v;
}

bool functionCodeFunction(const cNode& node, const TfLiteTensor& input, const TfLiteTensor& output, tCodeFunction& fn)
{
    switch (node.kernel->code) {
    case BuiltinOperator_ELU:
        floatCodeFunction(input, output, eluOf, fn);
        return true;
    case BuiltinOperator_RELU_N1_TO_1:
        return clampedRescale(input, output, -1.0f, 1.0f, fn);
    default: // RELU_0_TO_1
        return clampedRescale(input, output, 0.0f, 1.0f, fn);
    }
}

bool prepareFunctionQuantized(cKernelContext& context, cNode& node)
{
    // ELU has no uint8 form in the reference.
    const bool uint8 = uint8Input(context, node) && node.kernel->code != BuiltinOperator_ELU;
    if (!int8Input(context, node) && !uint8)
        return plain(context, node, prepareFloatFunction);
    return prepareCodeMap(context, node, EnumNameBuiltinOperator(static_cast<BuiltinOperator>(node.kernel->code)),
                          functionCodeFunction);
}

void evalFunctionQuantized(cKernelContext& context, const cNode& node)
{
    evalCodeMap(context, node, functionCodeFunction);
}

// SQUARED_DIFFERENCE over int8: both inputs centred, shifted left by 7 bits and scaled to half the larger input
// scale, the difference squared and scaled to the output.
constexpr int kSquaredDifferenceShift = 7;

struct cSquaredDifferencePlan
{
    q::cMultiplier input1, input2, output;
};

bool squaredDifferencePlan(const TfLiteTensor& a, const TfLiteTensor& b, const TfLiteTensor& out,
                           cSquaredDifferencePlan& plan)
{
    const double twiceMax = 2.0 * std::max(a.params.scale, b.params.scale);
    const double m1 = a.params.scale / twiceMax;
    const double m2 = b.params.scale / twiceMax;
    const double mo =
        twiceMax * twiceMax / ((1 << (kSquaredDifferenceShift * 2)) * static_cast<double>(out.params.scale));
    plan.input1 = q::quantizeMultiplier(m1);
    plan.input2 = q::quantizeMultiplier(m2);
    // The inputs' multipliers are below 1 by construction; the output's must be usable.
    return plan.input1.shift <= 0 && plan.input2.shift <= 0 && usableMultiplier(mo, plan.output);
}

bool prepareSquaredDifferenceQuantized(cKernelContext& context, cNode& node)
{
    const char* name = "SQUARED_DIFFERENCE";
    if (!int8Input(context, node) && !int8Input(context, node, 1))
        return plain(context, node, prepareSquaredDifference);
    const TfLiteTensor* a = node.input(context, 0);
    const TfLiteTensor* b = node.input(context, 1);
    const TfLiteTensor* out = node.output(context, 0);
    if (!quantisedInt8(a) || !quantisedInt8(b) || !quantisedInt8(out))
        return refuse(context, name, "int8 inputs and output with one scale and zero point each expected");
    cSquaredDifferencePlan plan;
    if (!squaredDifferencePlan(*a, *b, *out, plan))
        return refuse(context, name, "input and output scales give no usable multiplier");
    return broadcastOutput(context, node, name);
}

void evalSquaredDifferenceQuantized(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor& a = *node.input(context, 0);
    const TfLiteTensor& b = *node.input(context, 1);
    TfLiteTensor& out = *node.output(context, 0);
    cSquaredDifferencePlan plan;
    squaredDifferencePlan(a, b, out, plan);
    const int32_t za = a.params.zero_point, zb = b.params.zero_point, zo = out.params.zero_point;
    broadcastInto<int8_t, int8_t>(a, b, out, [&](int8_t x, int8_t y) {
        const int32_t sx = q::multiplyByQuantizedMultiplier((x - za) * (1 << kSquaredDifferenceShift), plan.input1);
        const int32_t sy = q::multiplyByQuantizedMultiplier((y - zb) * (1 << kSquaredDifferenceShift), plan.input2);
        const int32_t d = sx - sy;
        return static_cast<int8_t>(
            std::clamp(q::wrappingAdd(q::multiplyByQuantizedMultiplier(d * d, plan.output), zo), -128, 127));
    });
}
} // namespace

DRAVEL_TFLITE_QUANTISED(prepareFloatFunctionAny, prepareFunctionQuantized, evalFunctionQuantized)
DRAVEL_TFLITE_QUANTISED(prepareSquaredDifferenceAny, prepareSquaredDifferenceQuantized, evalSquaredDifferenceQuantized)
} // namespace tflite

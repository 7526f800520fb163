// ADD, SUB, MUL, DIV, MAXIMUM, MINIMUM and POW with the NumPy broadcast; ADD, SUB and MUL also over int32 and
// int64 and quantised int8, uint8 and int16, DIV over int32 and quantised int8, uint8 and int16, POW over int32,
// MAXIMUM and MINIMUM over every integer type.

#include "platform/kits/tflite_min/Quantized16.h"
#include "platform/kits/tflite_min/QuantizedKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <type_traits>
#include <utility>

namespace tflite {
using namespace schema;

namespace {
ActivationFunctionType binaryActivation(const cNode& node)
{
    if (const auto* o = node.op->builtin_options_as_AddOptions())
        return o->fused_activation_function();
    if (const auto* o = node.op->builtin_options_as_SubOptions())
        return o->fused_activation_function();
    if (const auto* o = node.op->builtin_options_as_MulOptions())
        return o->fused_activation_function();
    if (const auto* o = node.op->builtin_options_as_DivOptions())
        return o->fused_activation_function();
    return ActivationFunctionType_NONE;
}

} // namespace

// The integer types each operator takes without quantisation are its type rule's: ADD, SUB and MUL int32 and int64,
// MAXIMUM and MINIMUM every integer type (they only compare), DIV and POW int32.
DRAVEL_TFLITE_PREPARE_AS(prepareBinary, prepareBroadcastShape)

namespace {
// The reference's integer activation range: RELU, RELU6 and RELU_N1_TO_1 clamp, any other leaves the type's range.
template <class T> std::pair<T, T> integerActivationRange(ActivationFunctionType activation)
{
    switch (activation) {
    case ActivationFunctionType_RELU:
        return {T{0}, std::numeric_limits<T>::max()};
    case ActivationFunctionType_RELU6:
        return {T{0}, T{6}};
    case ActivationFunctionType_RELU_N1_TO_1:
        return {std::is_signed_v<T> ? static_cast<T>(-1) : T{0}, T{1}};
    default:
        return {std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max()};
    }
}

// Sums, differences and products wrap in the unsigned type, as two's complement hardware does, where the reference
// overflows.
template <class T, class Op> void evalIntegerBinary(cKernelContext& context, const cNode& node, Op op)
{
    const auto [lo, hi] = integerActivationRange<T>(binaryActivation(node));
    broadcastInto<T, T>(*node.input(context, 0), *node.input(context, 1), *node.output(context, 0),
                        [&, lo = lo, hi = hi](T x, T y) { return std::clamp<T>(op(x, y), lo, hi); });
}

struct cIntegerOp
{
    int code;
    template <class T> T operator()(T x, T y) const
    {
        using U = std::make_unsigned_t<T>;
        switch (code) {
        case BuiltinOperator_ADD:
            return static_cast<T>(static_cast<U>(x) + static_cast<U>(y));
        case BuiltinOperator_SUB:
            return static_cast<T>(static_cast<U>(x) - static_cast<U>(y));
        case BuiltinOperator_MUL:
            return static_cast<T>(static_cast<U>(x) * static_cast<U>(y));
        case BuiltinOperator_MAXIMUM:
            return std::max(x, y);
        case BuiltinOperator_MINIMUM:
            return std::min(x, y);
        case BuiltinOperator_DIV:
            // Toward zero. The reference's lowest value by -1 overflows (undefined); here it wraps onto itself, as
            // the negation does, where the hardware's division traps.
            return std::is_signed_v<T> && y == static_cast<T>(-1) ? static_cast<T>(U{0} - static_cast<U>(x))
                                                                  : static_cast<T>(x / y);
        default: {
            // POW goes through double precision and back, saturated at the ends of the type, as the runtime
            // converts the reference's result.
            const double p = std::pow(static_cast<double>(x), static_cast<double>(y));
            return p >= static_cast<double>(std::numeric_limits<T>::max())      ? std::numeric_limits<T>::max()
                   : p <= static_cast<double>(std::numeric_limits<T>::lowest()) ? std::numeric_limits<T>::lowest()
                                                                                : static_cast<T>(p);
        }
        }
    }
};

// An int32 operand the integer DIV (a zero) or POW (a negative exponent) cannot take fails the run, as in the
// reference.
bool integerOperandRefused(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* b = node.input(context, 1);
    if (b->type != kTfLiteInt32)
        return false;
    const bool div = node.kernel->code == BuiltinOperator_DIV;
    const size_t n = countOf(*b);
    for (size_t i = 0; i < n; ++i)
        if (div ? b->data.i32[i] == 0 : b->data.i32[i] < 0) {
            if (div)
                failRun(context, "DIV", "division by 0");
            else
                failRun(context, "POW", "a negative exponent for int32");
            return true;
        }
    return false;
}

// True when the operator ran on integers here.
bool evalInteger(cKernelContext& context, const cNode& node)
{
    const cIntegerOp op{node.kernel->code};
    switch (node.output(context, 0)->type) {
    case kTfLiteInt32:
        evalIntegerBinary<int32_t>(context, node, op);
        return true;
    case kTfLiteInt64:
        evalIntegerBinary<int64_t>(context, node, op);
        return true;
    case kTfLiteInt16:
        evalIntegerBinary<int16_t>(context, node, op);
        return true;
    case kTfLiteInt8:
        evalIntegerBinary<int8_t>(context, node, op);
        return true;
    case kTfLiteUInt8:
        evalIntegerBinary<uint8_t>(context, node, op);
        return true;
    default:
        return false;
    }
}

template <class Op> void evalBinary(cKernelContext& context, const cNode& node, Op op)
{
    if (evalInteger(context, node))
        return;
    const TfLiteTensor* a = node.input(context, 0);
    const TfLiteTensor* b = node.input(context, 1);
    TfLiteTensor* out = node.output(context, 0);
    const size_t n = countOf(*out);
    const size_t na = countOf(*a);
    const size_t nb = countOf(*b);
    const float* x = a->data.f;
    const float* y = b->data.f;
    float* z = out->data.f;
    if (na == n && nb == n)
        for (size_t i = 0; i < n; ++i)
            z[i] = op(x[i], y[i]);
    else if (nb == 1 && na == n)
        for (size_t i = 0; i < n; ++i)
            z[i] = op(x[i], y[0]);
    else if (na == 1 && nb == n)
        for (size_t i = 0; i < n; ++i)
            z[i] = op(x[0], y[i]);
    else
        forEachBroadcast(dimsOf(*out), dimsOf(*a), dimsOf(*b),
                         [&](size_t i, size_t ia, size_t ib) { z[i] = op(x[ia], y[ib]); });
    applyActivation(binaryActivation(node), z, n);
}

} // namespace

void evalAdd(cKernelContext& c, const cNode& n)
{
    evalBinary(c, n, [](float x, float y) { return x + y; });
}
void evalSub(cKernelContext& c, const cNode& n)
{
    evalBinary(c, n, [](float x, float y) { return x - y; });
}
void evalMul(cKernelContext& c, const cNode& n)
{
    if (n.output(c, 0)->type == kTfLiteComplex64) {
        using tComplex = std::complex<float>;
        broadcastInto<tComplex, tComplex>(*n.input(c, 0), *n.input(c, 1), *n.output(c, 0),
                                          [](tComplex x, tComplex y) { return x * y; });
        return;
    }
    evalBinary(c, n, [](float x, float y) { return x * y; });
}

// The reference fuses no activation into a complex product.
bool prepareMulAny(cKernelContext& context, cNode& node)
{
    const TfLiteTensor* out = node.output(context, 0);
    if (out != nullptr && out->type == kTfLiteComplex64 && binaryActivation(node) != ActivationFunctionType_NONE)
        return refuse(context, "MUL", "no fused activation for complex64 expected");
    return prepareBinaryAny(context, node);
}
void evalDiv(cKernelContext& c, const cNode& n)
{
    if (!integerOperandRefused(c, n))
        evalBinary(c, n, [](float x, float y) { return x / y; });
}
void evalMaximum(cKernelContext& c, const cNode& n)
{
    evalBinary(c, n, [](float x, float y) { return x > y ? x : y; });
}
void evalMinimum(cKernelContext& c, const cNode& n)
{
    evalBinary(c, n, [](float x, float y) { return x < y ? x : y; });
}
void evalPow(cKernelContext& c, const cNode& n)
{
    if (!integerOperandRefused(c, n))
        evalBinary(c, n, [](float x, float y) { return std::pow(x, y); });
}

// ---- The quantised forms.

namespace {
// ---- ADD, SUB, MUL and DIV over int8, uint8 and int16 (zero points 0 but DIV's), with the NumPy broadcast. The
// reference computes on codes minus their zero points, so one piece of arithmetic serves the three types; ADD and
// SUB scale both inputs to twice the larger input scale after a left shift (20 bits for 8-bit codes, 15 for int16).
// int16 ADD and SUB take another path with power-of-two scales and the options' pot_scale_int16 (the format's
// default): the input of the finer scale is shifted to the output's and the two added in saturating 16 bits.

struct cElementwisePlan
{
    std::vector<int> outDims;
    int32_t lo = -128, hi = 127;
    int leftShift = 20;
    q::cMultiplier input1, input2, output;
    bool powerOfTwo = false;
    int shift1 = 0, shift2 = 0; // power of two: right shifts of the inputs (one of them 0)
};

constexpr int kAddLeftShift = 20;
constexpr int kAdd16LeftShift = 15;
// DIV's dividend shifted up by its headroom (at least 23 bits for centred 8-bit codes, 15 for centred int16 ones)
// leaves the output's multiplier this many bits of left shift before the reference's last shift would turn left.
int divLargestShift(TfLiteType type)
{
    return type == kTfLiteInt16 ? 15 : 23;
}

// log2 of a scale when it is a power of two within the reference's tolerance.
bool powerOfTwoScale(float scale, int& log2)
{
    const float exact = std::log(scale) * (1.0f / std::log(2.0f));
    const float rounded = std::round(exact);
    log2 = static_cast<int>(rounded);
    return std::fabs(exact - rounded) < 1e-3f;
}

// DIV's reference takes int16 codes of any zero point; ADD's, SUB's and MUL's zero points 0.
bool quantisationAccepted(cKernelContext& context, const TfLiteTensor* a, const TfLiteTensor* b,
                          const TfLiteTensor* out, const char* name, bool anyZero16)
{
    const auto int16Accepted = [anyZero16](const TfLiteTensor* t) {
        return anyZero16 ? t != nullptr && quantisedAs(t, kTfLiteInt16) : quantisedInt16(t);
    };
    if (a != nullptr && a->type == kTfLiteUInt8) {
        if (!quantisedUint8(a) || !quantisedUint8(b) || !quantisedUint8(out))
            return refuse(context, name, "uint8 inputs and output with one scale and zero point each expected");
    } else if ((a != nullptr && a->type == kTfLiteInt16) || (b != nullptr && b->type == kTfLiteInt16)) {
        if (!int16Accepted(a) || !int16Accepted(b) || !int16Accepted(out))
            return refuse(context, name,
                          anyZero16 ? "int16 inputs and output with one scale and zero point each expected"
                                    : "int16 inputs and output with one scale and zero point 0 each expected");
    } else if (!quantisedInt8(a) || !quantisedInt8(b) || !quantisedInt8(out)) {
        return refuse(context, name, "int8 inputs and output with one scale and zero point each expected");
    }
    return true;
}

// int16 ADD and SUB of power-of-two scales, when the options ask for that path.
bool powerOfTwoPlan(cKernelContext& context, const cNode& node, cElementwisePlan& plan, const char* name)
{
    const TfLiteTensor* a = node.input(context, 0);
    const TfLiteTensor* b = node.input(context, 1);
    const TfLiteTensor* out = node.output(context, 0);
    bool potOption = true;
    if (const auto* o = node.op->builtin_options_as_AddOptions())
        potOption = o->pot_scale_int16();
    else if (const auto* o = node.op->builtin_options_as_SubOptions())
        potOption = o->pot_scale_int16();
    int l1 = 0, l2 = 0, lo = 0;
    plan.powerOfTwo = potOption && powerOfTwoScale(a->params.scale, l1) && powerOfTwoScale(b->params.scale, l2) &&
                      powerOfTwoScale(out->params.scale, lo);
    if (!plan.powerOfTwo)
        return true;
    plan.shift1 = lo - l1;
    plan.shift2 = lo - l2;
    if ((plan.shift1 != 0 && plan.shift2 != 0) || plan.shift1 < 0 || plan.shift2 < 0 || plan.shift1 > 31 ||
        plan.shift2 > 31)
        return refuse(context, name, "power-of-two scales expected with one input at the output's scale");
    // The reference's broadcast kernel reads the general path's multipliers, which this path never forms.
    if (!std::ranges::equal(dimsOf(*a), dimsOf(*b)))
        return refuse(context, name, "inputs of one shape expected with power-of-two scales");
    return true;
}

bool elementwisePlan(cKernelContext& context, const cNode& node, cElementwisePlan& plan, const char* name)
{
    const TfLiteTensor* a = node.input(context, 0);
    const TfLiteTensor* b = node.input(context, 1);
    const TfLiteTensor* out = node.output(context, 0);
    const int code = node.kernel->code;
    if (!quantisationAccepted(context, a, b, out, name, code == BuiltinOperator_DIV))
        return false;
    if (!broadcastShape(dimsOf(*a), dimsOf(*b), plan.outDims))
        return refuse(context, name, "shapes do not broadcast");
    if (!activationRange(binaryActivation(node), *out, plan.lo, plan.hi))
        return refuse(context, name, "fused activation has no integer form");
    const double s1 = a->params.scale, s2 = b->params.scale, so = out->params.scale;
    if (code == BuiltinOperator_DIV) {
        // The reference forms the ratio in float.
        const auto m = static_cast<double>(a->params.scale / (b->params.scale * out->params.scale));
        if (!usableMultiplier(m, plan.output) || plan.output.shift > divLargestShift(out->type))
            return refuse(context, name, "input and output scales give no usable multiplier");
        return true;
    }
    if (code == BuiltinOperator_MUL) {
        if (!usableMultiplier(s1 * s2 / so, plan.output))
            return refuse(context, name, "input and output scales give no usable multiplier");
        return true;
    }
    const bool int16 = out->type == kTfLiteInt16;
    if (int16) {
        if (!powerOfTwoPlan(context, node, plan, name))
            return false;
        if (plan.powerOfTwo)
            return true;
    }
    plan.leftShift = int16 ? kAdd16LeftShift : kAddLeftShift;
    // The reference forms the larger scale in float.
    const double twiceMax = 2 * std::max(a->params.scale, b->params.scale);
    const double mo = twiceMax / ((1 << plan.leftShift) * so);
    plan.input1 = q::quantizeMultiplier(s1 / twiceMax);
    plan.input2 = q::quantizeMultiplier(s2 / twiceMax);
    if (!(mo < 1.0) || !usableMultiplier(mo, plan.output) || plan.input1.shift > 0 || plan.input2.shift > 0)
        return refuse(context, name, "output scale too small for the inputs' scales");
    return true;
}

const char* binaryName(const cNode& node)
{
    return EnumNameBuiltinOperator(static_cast<BuiltinOperator>(node.kernel->code));
}

bool prepareElementwiseQuantized(cKernelContext& context, cNode& node)
{
    if (!quantisedOr16At0Or1(context, node))
        return plain(context, node, prepareBinary);
    cElementwisePlan plan;
    if (!elementwisePlan(context, node, plan, binaryName(node)))
        return false;
    context.setDims(node.outputs[0], plan.outDims);
    return true;
}

// gemmlowp's rounding shift of an int16: past 15 bits its mask wraps and the result is the reference's, not a
// rounding.
int32_t roundingDivideByPOT16(int16_t x, int exponent)
{
    const auto mask = static_cast<int16_t>((int64_t{1} << exponent) - 1);
    const int32_t threshold = (mask >> 1) + (x < 0 ? 1 : 0);
    return static_cast<int16_t>((x >> exponent) + ((x & mask) > threshold ? 1 : 0));
}

void addPowerOfTwo16(const cElementwisePlan& plan, bool subtract, const int16_t* x, const int16_t* y, int16_t* z,
                     size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const int32_t s1 = roundingDivideByPOT16(x[i], plan.shift1);
        const int32_t s2 = roundingDivideByPOT16(y[i], plan.shift2);
        const int32_t raw = std::clamp(subtract ? s1 - s2 : s1 + s2, -32768, 32767);
        z[i] = static_cast<int16_t>(std::clamp(raw, plan.lo, plan.hi));
    }
}

// The leading bits that repeat the sign bit (31 for 0).
int leadingSignBits(int32_t x)
{
    return std::countl_zero(static_cast<uint32_t>(x < 0 ? ~x : x)) - 1;
}

// x / y (y > 0) times the output's multiplier, as the reference divides: y's reciprocal in fixed point, x shifted up
// by its headroom, both scalings rounded, then one rounding shift. A small x over a large y takes that shift past 31
// bits, where the reference's is undefined (its builds give a far larger code); ours rounds the quotient, to 0.
int32_t scaledQuotient(int32_t x, int32_t y, q::cMultiplier output)
{
    int reciprocalShift = 0;
    const int32_t inverse = q::reciprocal(y, 31, reciprocalShift);
    const int headroom = leadingSignBits(x);
    const int32_t unscaled =
        q::saturatingRoundingDoublingHighMul(q::wrappingMul(x, static_cast<int32_t>(1u << headroom)), inverse);
    return q::roundingDivideByPOT(q::saturatingRoundingDoublingHighMul(unscaled, output.multiplier),
                                  reciprocalShift + headroom - output.shift);
}

template <class T> void elementwiseCodes(cKernelContext& context, const cNode& node)
{
    cElementwisePlan plan;
    elementwisePlan(context, node, plan, "");
    const TfLiteTensor* a = node.input(context, 0);
    const TfLiteTensor* b = node.input(context, 1);
    TfLiteTensor* out = node.output(context, 0);
    const int32_t za = a->params.zero_point, zb = b->params.zero_point, zo = out->params.zero_point;
    const T* x = static_cast<const T*>(a->data.raw);
    const T* y = static_cast<const T*>(b->data.raw);
    T* z = static_cast<T*>(out->data.raw);
    const int code = node.kernel->code;
    const bool subtract = code == BuiltinOperator_SUB;
    if constexpr (std::is_same_v<T, int16_t>) {
        if (plan.powerOfTwo)
            return addPowerOfTwo16(plan, subtract, x, y, z, countOf(*out));
    }
    const auto write = [&](size_t i, int32_t raw) {
        z[i] = static_cast<T>(requantised(raw, plan.output, zo, plan.lo, plan.hi));
    };
    if (code == BuiltinOperator_MUL) {
        forEachBroadcast(dimsOf(*out), dimsOf(*a), dimsOf(*b),
                         [&](size_t i, size_t ia, size_t ib) { write(i, (x[ia] - za) * (y[ib] - zb)); });
        return;
    }
    if (code == BuiltinOperator_DIV) {
        forEachBroadcast(dimsOf(*out), dimsOf(*a), dimsOf(*b), [&](size_t i, size_t ia, size_t ib) {
            // A negative divisor gives its sign to the dividend: the reciprocal takes positive values only.
            const int32_t divisor = y[ib] - zb;
            const int32_t dividend = divisor < 0 ? za - x[ia] : x[ia] - za;
            const int32_t scaled = scaledQuotient(dividend, std::abs(divisor), plan.output);
            z[i] = static_cast<T>(std::clamp(q::wrappingAdd(scaled, zo), plan.lo, plan.hi));
        });
        return;
    }
    const int leftShift = plan.leftShift;
    forEachBroadcast(dimsOf(*out), dimsOf(*a), dimsOf(*b), [&](size_t i, size_t ia, size_t ib) {
        const int32_t s1 = q::multiplyByQuantizedMultiplier((x[ia] - za) * (1 << leftShift), plan.input1);
        const int32_t s2 = q::multiplyByQuantizedMultiplier((y[ib] - zb) * (1 << leftShift), plan.input2);
        write(i, subtract ? s1 - s2 : s1 + s2);
    });
}

// A divisor code at its zero point fails the run before any output is written, as in the reference.
template <class T> bool divisorAtZero(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* b = node.input(context, 1);
    const T* codes = static_cast<const T*>(b->data.raw);
    const size_t n = countOf(*b);
    for (size_t i = 0; i < n; ++i)
        if (codes[i] == b->params.zero_point) {
            failRun(context, "DIV", "division by 0");
            return true;
        }
    return false;
}

template <class T> void elementwiseOrDivCodes(cKernelContext& context, const cNode& node)
{
    if (node.kernel->code != BuiltinOperator_DIV || !divisorAtZero<T>(context, node))
        elementwiseCodes<T>(context, node);
}

void evalElementwiseQuantized(cKernelContext& context, const cNode& node)
{
    switch (node.output(context, 0)->type) {
    case kTfLiteUInt8:
        return elementwiseOrDivCodes<uint8_t>(context, node);
    case kTfLiteInt16:
        return elementwiseOrDivCodes<int16_t>(context, node);
    default:
        return elementwiseOrDivCodes<int8_t>(context, node);
    }
}
} // namespace

DRAVEL_TFLITE_QUANTISED(prepareBinaryAny, prepareElementwiseQuantized, evalElementwiseQuantized)
DRAVEL_TFLITE_QUANTISED(prepareDivAny, prepareElementwiseQuantized, evalElementwiseQuantized)
} // namespace tflite

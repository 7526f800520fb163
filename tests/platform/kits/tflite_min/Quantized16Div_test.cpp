// DIV over int8 and int16 against the reference's division written again here in 64 bits: the divisor's
// reciprocal by three Newton steps in fixed point, the dividend shifted up by its headroom, two rounding doubling
// high products and one rounding shift. Edge codes and zero points, the largest multiplier each type takes, a
// divisor at its zero point, and the quantisation records the prepare refuses.

#include "tests/platform/kits/tflite_min/QuantizedReference.h"

#include <bit>
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

namespace divq16 {
using namespace QuantizedModels;

constexpr auto kI16 = s::TensorType_INT16;
constexpr int64_t kLow32 = std::numeric_limits<int32_t>::min(), kHigh32 = std::numeric_limits<int32_t>::max();

// The high half of the doubled product, rounded half away from zero by a nudge and a truncating division.
int64_t doublingHigh(int64_t a, int64_t b)
{
    if (a == kLow32 && b == kLow32)
        return kHigh32;
    const int64_t ab = a * b;
    return (ab + (ab >= 0 ? int64_t{1} << 30 : 1 - (int64_t{1} << 30))) / (int64_t{1} << 31);
}

// x / 2^e, ties away from zero; past 62 bits every int32 gives 0.
int64_t roundingShiftDown(int64_t x, int e)
{
    e = std::min(e, 62);
    const int64_t mask = (int64_t{1} << e) - 1;
    return (x >> e) + ((x & mask) > (mask >> 1) + (x < 0 ? 1 : 0) ? 1 : 0);
}

int64_t held32(int64_t v)
{
    return std::clamp(v, kLow32, kHigh32);
}

// 1 / y for y >= 1 as a fraction of 31 bits over 2^shift: y normalised to [1, 2), then Newton's iteration on half of
// it from 48/17 - 32/17 d, in fixed point of 2 integer bits.
int64_t reciprocalOf(int64_t y, int& shift)
{
    const int leading = std::countl_zero(static_cast<uint32_t>(y));
    shift = 31 - leading;
    const int64_t fraction = (y << leading) - (int64_t{1} << 31);
    const int64_t half = (fraction + kHigh32 + 1) / 2;
    int64_t x = 1515870810 + doublingHigh(half, -1010580540);
    for (int i = 0; i < 3; ++i) {
        const int64_t error = (int64_t{1} << 29) - doublingHigh(half, x);
        x += held32(doublingHigh(x, error) * 4);
    }
    return held32(x * 2);
}

int leadingSignBitsOf(int64_t x)
{
    return std::countl_zero(static_cast<uint32_t>(x < 0 ? ~x : x)) - 1;
}

int64_t refDivCode(int64_t x, int64_t y, cRefMultiplier m, cQ out, cRange r)
{
    if (y < 0)
        x = -x, y = -y;
    int reciprocalShift = 0;
    const int64_t inverse = reciprocalOf(y, reciprocalShift);
    const int headroom = leadingSignBitsOf(x);
    const int64_t unscaled = doublingHigh(x * (int64_t{1} << headroom), inverse);
    const int64_t scaled = roundingShiftDown(doublingHigh(unscaled, m.m), reciprocalShift + headroom - m.shift);
    return std::clamp<int64_t>(scaled + out.zero, r.lo, r.hi);
}

struct cDivTypedCase
{
    const char* label;
    std::vector<int> a, b, out;
    cQ qa, qb, qo;
    s::ActivationFunctionType activation;
};

size_t elementsOf(const std::vector<int>& d)
{
    size_t n = 1;
    for (const int v : d)
        n *= static_cast<size_t>(v);
    return n;
}

template <class T> s::TensorType tensorTypeOf()
{
    return std::is_same_v<T, int16_t> ? kI16 : kInt8;
}

tBytes divModel(const std::vector<int>& a, const std::vector<int>& bd, const std::vector<int>& out, cQ qa, cQ qb, cQ qo,
                s::TensorType type, s::ActivationFunctionType activation = s::ActivationFunctionType_NONE,
                std::optional<s::TensorType> divisorType = {})
{
    cModelBuilder b;
    const int x = qTensor(b, "x", a, qa, type);
    const int y = qTensor(b, "y", bd, qb, divisorType.value_or(type));
    const int z = qTensor(b, "z", out, qo, type);
    s::DivOptionsT o;
    o.fused_activation_function = activation;
    b.op(s::BuiltinOperator_DIV, {x, y}, {z}, options(o));
    b.io({x, y}, {z});
    return b.finish();
}

template <class T> void expectDivCases(const std::vector<cDivTypedCase>& cases, const char* seed)
{
    constexpr int lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const tBytes model = divModel(c.a, c.b, c.out, c.qa, c.qb, c.qo, tensorTypeOf<T>(), c.activation);
        // The dividend takes both ends and its zero point; the divisor both ends, never its own zero point.
        auto xs = noiseCodes<T>(elementsOf(c.a), 5, lo, hi), ys = noiseCodes<T>(elementsOf(c.b), 6, lo, hi);
        xs[0] = lo, xs[1] = hi, xs[2] = static_cast<T>(c.qa.zero), xs[3] = static_cast<T>(c.qa.zero + 1);
        ys[0] = lo, ys[ys.size() - 1] = hi, ys[1] = static_cast<T>(c.qb.zero == hi ? hi - 1 : c.qb.zero + 1);
        for (auto& v : ys)
            if (v == c.qb.zero)
                v = static_cast<T>(c.qb.zero == hi ? hi - 1 : c.qb.zero + 1);
        const auto got = runCodes<T>(model, {xs, ys}, c.label);
        const cRange r = refRange<T>(c.activation, c.qo);
        const cRefMultiplier m = refMultiplier(static_cast<double>(c.qa.scale / (c.qb.scale * c.qo.scale)));
        ASSERT_EQ(got.size(), elementsOf(c.out));
        const size_t bn = elementsOf(c.b);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], refDivCode(xs[i] - c.qa.zero, ys[i % bn] - c.qb.zero, m, c.qo, r))
                << "element " << i << ": " << int{xs[i]} << " / " << int{ys[i % bn]};
        writeSeed(seed, model);
    }
}

TEST(TfliteQuantizedDiv, Int8DivMatchesTheReferenceArithmetic)
{
    const auto none = s::ActivationFunctionType_NONE;
    expectDivCases<int8_t>(
        {
            {"int8 div", {2, 8}, {2, 8}, {2, 8}, {0.5f, 3}, {0.05f, -20}, {0.1f, 1}, none},
            {"int8 div, broadcast divisor, relu",
             {3, 5},
             {1, 5},
             {3, 5},
             {0.5f, -8},
             {0.05f, 10},
             {0.1f, -128},
             s::ActivationFunctionType_RELU},
            // Centred codes of 255 each way: the negated dividend of a negative divisor too.
            {"int8 div, edge codes and zero points", {16}, {16}, {16}, {0.25f, -128}, {0.02f, 127}, {0.1f, 3}, none},
            {"int8 div, quotients below a code", {24}, {24}, {24}, {0.1f, 0}, {0.1f, 0}, {0.1f, 5}, none},
            // A multiplier of 0.75 x 2^23: the largest shift the 8-bit headroom leaves.
            {"int8 div, the largest multiplier",
             {16},
             {16},
             {16},
             {0.75f, 0},
             {1.0f / 4096, 0},
             {1.0f / 2048, 0},
             none},
        },
        "int8_div");
}

TEST(TfliteQuantizedDiv, Int16DivMatchesTheReferenceArithmetic)
{
    const auto none = s::ActivationFunctionType_NONE;
    expectDivCases<int16_t>(
        {
            {"int16 div", {2, 16}, {2, 16}, {2, 16}, {0.01f, 0}, {0.002f, 0}, {0.004f, 0}, none},
            // Centred codes of 65535 each way, as the reference takes int16 of any zero point.
            {"int16 div, edge codes and zero points",
             {32},
             {32},
             {32},
             {0.25f, -32768},
             {0.02f, 32767},
             {0.1f, 100},
             none},
            {"int16 div, broadcast divisor, relu_n1_to_1",
             {4, 6},
             {6},
             {4, 6},
             {0.001f, 0},
             {0.01f, 0},
             {1.0f / 16384, 0},
             s::ActivationFunctionType_RELU_N1_TO_1},
            {"int16 div, quotients below a code", {32}, {32}, {32}, {0.001f, 0}, {0.001f, 0}, {0.01f, 0}, none},
            // A multiplier of 0.75 x 2^15: -32768 negated leaves 15 bits of headroom.
            {"int16 div, the largest multiplier", {32}, {32}, {32}, {0.75f, 0}, {1.0f / 256, 0}, {1.0f / 128, 0}, none},
            {"int16 div, the largest multiplier over centred codes of 65535",
             {32},
             {32},
             {32},
             {0.75f, 32767},
             {1.0f / 256, -32768},
             {1.0f / 128, -5},
             none},
        },
        "int16_div");
}

// Each form once more between float32 tensors, through QUANTIZE and DEQUANTIZE, for the oracle's runtime that takes
// no int8 or int16 inputs or outputs: the values must be the codes model's, centred, times the output scale.
// Dividends within `far` of their zero point are moved away, where a small quotient would take the reference's last
// shift past 31 bits.
template <class T> void expectDivBetweenFloats(const std::string& label, cQ qa, cQ qb, cQ qo, int far)
{
    constexpr int lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    const s::TensorType type = tensorTypeOf<T>();
    auto divisor = noiseCodes<T>(12, 9, lo, hi);
    for (auto& v : divisor)
        v = v == qb.zero ? static_cast<T>(qb.zero == hi ? hi - 1 : qb.zero + 1) : v;
    const auto model = [&](bool floats) {
        cModelBuilder b;
        const int input = floats ? b.tensor("x_float", kFloat, {12}) : qTensor(b, "x", {12}, qa, type);
        int x = input;
        if (floats) {
            x = qTensor(b, "x", {12}, qa, type);
            b.op(s::BuiltinOperator_QUANTIZE, {input}, {x});
        }
        const int d = b.values("d", type, {12}, divisor);
        b.quantise(d, {qb.scale}, {qb.zero});
        int y = qTensor(b, "y", {12}, qo, type);
        b.op(s::BuiltinOperator_DIV, {x, d}, {y}, options(s::DivOptionsT{}));
        if (floats) {
            const int codes = y;
            y = b.tensor("y_float", kFloat, {12});
            b.op(s::BuiltinOperator_DEQUANTIZE, {codes}, {y});
        }
        b.io({input}, {y});
        return b.finish();
    };
    auto codes = noiseCodes<T>(12, 10, lo, hi);
    for (auto& c : codes)
        c = std::abs(c - qa.zero) < far ? static_cast<T>(qa.zero + far) : c;
    const auto direct = runCodes<T>(model(false), {codes}, label + ", codes");
    std::vector<float> values, want;
    for (const T c : codes)
        values.push_back(static_cast<float>(c - qa.zero) * qa.scale);
    for (const T c : direct)
        want.push_back(static_cast<float>(c - qo.zero) * qo.scale);
    EXPECT_EQ(runCodes<float>(model(true), {values}, label + ", float32 tensors"), want);
}

TEST(TfliteQuantizedDiv, EachFormGivesTheSameCodesBetweenFloatTensors)
{
    expectDivBetweenFloats<int8_t>("int8 div by a constant", {0.5f, 3}, {0.05f, -20}, {0.1f, 1}, 0);
    // The output's zero point 0: the reference's DEQUANTIZE takes no other for int16.
    expectDivBetweenFloats<int16_t>("int16 div by a constant, zero points", {0.01f, -1000}, {0.002f, 700}, {0.5f, 0},
                                    4096);
}

TEST(TfliteQuantizedDiv, DivisorAtItsZeroPointFailsTheRun)
{
    const auto expectFails = [](const tBytes& model, auto zero) {
        using T = decltype(zero);
        cCollectingReporter reporter;
        auto loaded = load(model, &reporter);
        ASSERT_NE(loaded->interpreter, nullptr);
        ASSERT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteOk);
        const T xs[] = {1, 2, 3, 4}, ys[] = {std::numeric_limits<T>::min(), 7, zero, std::numeric_limits<T>::max()};
        std::copy(std::begin(xs), std::end(xs), static_cast<T*>(loaded->interpreter->input_tensor(0)->data.raw));
        std::copy(std::begin(ys), std::end(ys), static_cast<T*>(loaded->interpreter->input_tensor(1)->data.raw));
        // The output is left as it was: no element is divided before the divisors are checked.
        T* out = static_cast<T*>(loaded->interpreter->output_tensor(0)->data.raw);
        std::fill_n(out, 4, T{42});
        EXPECT_EQ(loaded->interpreter->Invoke(), kTfLiteError);
        EXPECT_NE(std::find(reporter.fAll.begin(), reporter.fAll.end(), "DIV: division by 0"), reporter.fAll.end());
        EXPECT_EQ(out[0], 42);
    };
    expectFails(divModel({4}, {4}, {4}, {0.5f, 3}, {0.05f, -20}, {0.1f, 1}, kInt8), int8_t{-20});
    expectFails(divModel({4}, {4}, {4}, {0.5f, 0}, {0.05f, 0}, {0.1f, 0}, kI16), int16_t{0});
}

TEST(TfliteQuantizedDiv, PrepareRefusesWhatTheReferenceCannotDivide)
{
    const auto none = s::ActivationFunctionType_NONE;
    // Multipliers of 2^23 and 2^15: the reference's last shift would turn left.
    expectRefusedAtAllocation(divModel({4}, {4}, {4}, {1.0f, 0}, {1.0f / 4096, 0}, {1.0f / 2048, 0}, kInt8), "DIV");
    expectRefusedAtAllocation(divModel({4}, {4}, {4}, {1.0f, 0}, {1.0f / 256, 0}, {1.0f / 128, 0}, kI16), "DIV");
    // The two inputs one type; shapes that broadcast.
    expectRefusedAtAllocation(divModel({4}, {4}, {4}, {0.1f, 0}, {0.1f, 0}, {0.1f, 0}, kInt8, none, kI16), "DIV");
    expectRefusedAtAllocation(divModel({4}, {3}, {4}, {0.1f, 0}, {0.1f, 0}, {0.1f, 0}, kInt8), "DIV");
}
} // namespace divq16

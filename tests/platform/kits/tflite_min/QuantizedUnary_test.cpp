// EXP and LOG over int8 and int16, NEG over int8, ABS over quantised int16 and the int16 GREATER and LESS_EQUAL
// against the reference's arithmetic written again here: the int8 tables from each code's value in float, the int16
// tables of 513 interpolated samples over the input's range, every code of each form, the codes at and below zero
// where LOG leaves the reals, and the records the prepares refuse.

#include "tests/platform/kits/tflite_min/QuantizedReference.h"

#include <cmath>
#include <limits>
#include <numeric>

#include <gtest/gtest.h>

namespace quantizedUnary {
using namespace QuantizedModels;

constexpr auto kI16 = s::TensorType_INT16;

float referenceFunction(s::BuiltinOperator code, float v)
{
    return code == s::BuiltinOperator_EXP ? std::exp(v) : std::log(v);
}

// A value that leaves int32 lands on the lowest int32 (NaN too), as the reference's conversion does on its target.
int64_t unaryToInt32(float v)
{
    return std::isnan(v) || std::fabs(v) >= 2147483648.0f ? std::numeric_limits<int32_t>::min()
                                                          : static_cast<int64_t>(v);
}

// The int8 table: each code's real value through f, rounded into the output's codes, in float.
int64_t refFunction8(s::BuiltinOperator code, cQ in, cQ out, int v)
{
    const float real = in.scale * static_cast<float>(v - in.zero);
    const float rescaled = std::round(referenceFunction(code, real) * (1.0f / out.scale));
    return std::clamp<int64_t>(unaryToInt32(rescaled + static_cast<float>(out.zero)), -128, 127);
}

// The int16 table: 512 steps over the input's range, each sample less half the error its interpolation makes at
// the step's middle, and the last sample (LOG at and below zero: the output's lowest value); read at the code's
// upper 9 bits, interpolated over its lower 7 (the step and sum wrapping in 16 bits).
std::vector<int16_t> refTable16(s::BuiltinOperator code, float inScale, float outScale)
{
    const auto f = [code, outScale](float v) {
        return code == s::BuiltinOperator_LOG && v <= 0.0f ? -32768.0f * outScale : referenceFunction(code, v);
    };
    const float lo = inScale * -32768.0f, hi = inScale * 32767.0f;
    const float step = (hi - lo) / 512.0f;
    const float inverse = 65536.0f / (outScale * 32767.0f - outScale * -32768.0f);
    const auto held = [](float v) {
        return static_cast<int16_t>(std::isnan(v) ? -32768.0f : std::min(std::max(v, -32768.0f), 32767.0f));
    };
    std::vector<int16_t> samples;
    for (int i = 0; i < 512; ++i) {
        const float at = lo + static_cast<float>(i) * step;
        const float sample = std::round(f(at) * inverse);
        const float interpolated = std::round((f(lo + static_cast<float>(i + 1) * step) * inverse + sample) / 2.0f);
        const float midpoint = std::round(f(at + step / 2.0f) * inverse);
        samples.push_back(held(sample - std::round((interpolated - midpoint) / 2.0f)));
    }
    samples.push_back(held(std::round(f(hi) * inverse)));
    return samples;
}

int64_t refLookup16(const std::vector<int16_t>& samples, int16_t v)
{
    const auto index = static_cast<size_t>(256 + (v >> 7));
    const auto slope = static_cast<int16_t>(samples[index + 1] - samples[index]);
    return static_cast<int16_t>(samples[index] + static_cast<int16_t>((slope * (v & 0x7f) + 64) >> 7));
}

std::vector<int8_t> everyCode8()
{
    std::vector<int8_t> v(256);
    std::iota(v.begin(), v.end(), int8_t{-128});
    return v;
}

std::vector<int16_t> everyCode16()
{
    std::vector<int16_t> v(65536);
    std::iota(v.begin(), v.end(), int16_t{-32768});
    return v;
}

tBytes unaryModel(s::BuiltinOperator code, s::TensorType type, int count, cQ in, cQ out)
{
    cModelBuilder b;
    const int x = qTensor(b, "x", {count}, in, type), y = qTensor(b, "y", {count}, out, type);
    b.op(code, {x}, {y});
    b.io({x}, {y});
    return b.finish();
}

const char* unaryLabel(s::BuiltinOperator code)
{
    return s::EnumNameBuiltinOperator(code);
}

struct cFunctionCase
{
    s::BuiltinOperator code;
    cQ in, out;
    const char* seed;
};

TEST(TfliteQuantizedUnary, Int8FunctionsTabulateEveryCode)
{
    const cFunctionCase cases[] = {
        {s::BuiltinOperator_EXP, {0.03f, -20}, {0.2f, -128}, "int8_exp"},
        // Past the output's top: every high code held at 127.
        {s::BuiltinOperator_EXP, {0.1f, 0}, {0.05f, 3}, ""},
        // Codes below the zero point leave the reals: log of 0 is -inf, of a negative NaN.
        {s::BuiltinOperator_LOG, {0.05f, -40}, {0.04f, 60}, "int8_log"},
        {s::BuiltinOperator_LOG, {1.0f / 256, -128}, {0.1f, 127}, ""},
        {s::BuiltinOperator_LOG, {0.5f, 10}, {0.25f, 0}, ""},
    };
    const auto codes = everyCode8();
    for (const auto& c : cases) {
        const std::string label = std::string(unaryLabel(c.code)) + " int8, input zero " + std::to_string(c.in.zero);
        SCOPED_TRACE(label);
        std::vector<int8_t> want;
        for (const int8_t v : codes)
            want.push_back(static_cast<int8_t>(refFunction8(c.code, c.in, c.out, v)));
        const tBytes model = unaryModel(c.code, kInt8, 256, c.in, c.out);
        expectCodes(runCodes<int8_t>(model, {codes}, label), want);
        writeSeed(c.seed, model);
    }
}

TEST(TfliteQuantizedUnary, Int16FunctionsInterpolateTheirTablesAtEveryCode)
{
    const cFunctionCase cases[] = {
        {s::BuiltinOperator_EXP, {1.0f / 8192, 0}, {1.0f / 4096, 0}, "int16_exp"},
        // A range whose exp leaves the output's: the samples held at the top code.
        {s::BuiltinOperator_EXP, {1.0f / 2048, 0}, {1.0f / 32, 0}, ""},
        // The lower half of the range is below zero, where the samples are the output's lowest value.
        {s::BuiltinOperator_LOG, {1.0f / 1024, 0}, {1.0f / 2048, 0}, "int16_log"},
        {s::BuiltinOperator_LOG, {0.5f, 0}, {0.01f, 0}, ""},
    };
    const auto codes = everyCode16();
    for (const auto& c : cases) {
        const std::string label = std::string(unaryLabel(c.code)) + " int16, scales " + std::to_string(c.in.scale) +
                                  " and " + std::to_string(c.out.scale);
        SCOPED_TRACE(label);
        const auto samples = refTable16(c.code, c.in.scale, c.out.scale);
        std::vector<int64_t> want;
        for (const int16_t v : codes)
            want.push_back(refLookup16(samples, v));
        const tBytes model = unaryModel(c.code, kI16, 65536, c.in, c.out);
        const auto got = runCodes<int16_t>(model, {codes}, label);
        expectCodes16(got, want);
        // Where the function stays within the output's codes, the interpolation stays within a few codes (or a
        // thousandth) of it.
        for (size_t i = 32768 + 1024; i < got.size(); i += 331) {
            const double real =
                static_cast<double>(referenceFunction(c.code, static_cast<float>(codes[i]) * c.in.scale)) / c.out.scale;
            if (std::fabs(real) < 32000.0) {
                EXPECT_NEAR(got[i], real, std::max(4.0, std::fabs(real) / 1000.0)) << "code " << codes[i];
            }
        }
        writeSeed(c.seed, model);
    }
}

// Scales at the ends of float: infinities meet in the tables, and the runs still give the table's codes. (A suite
// of its own: the oracle's runtime leaves such outputs unwritten, so they are not compared.)
TEST(TfliteQuantizedUnaryEnds, ScalesAtTheEndsOfFloatStillGiveCodes)
{
    for (const auto code : {s::BuiltinOperator_EXP, s::BuiltinOperator_LOG}) {
        const std::vector<int16_t> some = {-32768, -1, 0, 1, 32767};
        const auto samples = refTable16(code, 3e38f, 1e-45f);
        std::vector<int64_t> want;
        for (const int16_t v : some)
            want.push_back(refLookup16(samples, v));
        expectCodes16(runCodes<int16_t>(unaryModel(code, kI16, 5, {3e38f, 0}, {1e-45f, 0}), {some}), want);
        EXPECT_EQ(runCodes<int8_t>(unaryModel(code, kInt8, 2, {3e38f, 0}, {1e-45f, 0}), {{-128, 127}}).size(), 2u);
    }
}

// NEG over int8 negates the codes as they are, whatever their quantisation, as the reference does; the lowest code
// wraps onto itself.
TEST(TfliteQuantizedUnary, Int8NegationNegatesTheCodes)
{
    const struct
    {
        cQ in, out;
    } cases[] = {{{0.05f, 5}, {0.05f, 5}}, {{0.02f, 7}, {0.03f, -9}}};
    const auto codes = everyCode8();
    std::vector<int8_t> want;
    for (const int8_t v : codes)
        want.push_back(v == -128 ? int8_t{-128} : static_cast<int8_t>(-v));
    for (const auto& c : cases) {
        const std::string label =
            "NEG int8, zero points " + std::to_string(c.in.zero) + " and " + std::to_string(c.out.zero);
        SCOPED_TRACE(label);
        const tBytes model = unaryModel(s::BuiltinOperator_NEG, kInt8, 256, c.in, c.out);
        expectCodes(runCodes<int8_t>(model, {codes}, label), want);
        writeSeed(c.in.zero == 5 ? "int8_neg" : "", model);
    }
}

// ABS over quantised int16 (zero points 0) and int8: the centred magnitude rescaled to the output's scale where
// the scales differ, offset by the output's zero point and held within the codes; -32768 at one scale is the one
// code past the top.
TEST(TfliteQuantizedUnary, QuantisedAbsRescalesTheMagnitude)
{
    const struct
    {
        s::TensorType type;
        cQ in, out;
    } cases[] = {
        {kI16, {0.01f, 0}, {0.01f, 0}},  {kI16, {0.01f, 0}, {0.02f, 0}},     {kI16, {1.0f / 4096, 0}, {1.0f / 1024, 0}},
        {kI16, {0.02f, 0}, {0.015f, 0}}, {kInt8, {0.05f, 7}, {0.05f, -100}}, {kInt8, {0.03f, -20}, {0.02f, -128}},
    };
    for (const auto& c : cases) {
        const bool wide = c.type == kI16;
        const std::string label = std::string("ABS ") + (wide ? "int16" : "int8") + ", scales " +
                                  std::to_string(c.in.scale) + " and " + std::to_string(c.out.scale);
        SCOPED_TRACE(label);
        const bool rescale = c.in.scale != c.out.scale;
        const cRefMultiplier m = refMultiplier(static_cast<double>(c.in.scale) / c.out.scale);
        const auto want = [&](int64_t v) {
            const int64_t magnitude = std::abs(v - c.in.zero);
            return std::clamp<int64_t>((rescale ? refScale(magnitude, m) : magnitude) + c.out.zero,
                                       wide ? -32768 : -128, wide ? 32767 : 127);
        };
        const tBytes model = unaryModel(s::BuiltinOperator_ABS, c.type, wide ? 65536 : 256, c.in, c.out);
        if (wide) {
            std::vector<int64_t> expected;
            for (const int16_t v : everyCode16())
                expected.push_back(want(v));
            expectCodes16(runCodes<int16_t>(model, {everyCode16()}, label), expected);
        } else {
            std::vector<int8_t> expected;
            for (const int8_t v : everyCode8())
                expected.push_back(static_cast<int8_t>(want(v)));
            expectCodes(runCodes<int8_t>(model, {everyCode8()}, label), expected);
        }
        writeSeed(wide && rescale ? "int16_abs" : "", model);
    }
}

// The int16 ordering comparisons over quantised tensors take the codes as they are (as LESS and GREATER_EQUAL do).
TEST(TfliteQuantizedUnary, Int16OrderingComparesCodes)
{
    const std::vector<int16_t> a = {-32768, 5, 6, 32767, 0, 400};
    const std::vector<int16_t> b = {-32768, 6, 5, 32767, -1, 160};
    for (const auto code : {s::BuiltinOperator_GREATER, s::BuiltinOperator_LESS_EQUAL}) {
        const std::string label = std::string(unaryLabel(code)) + " int16 of two scales";
        SCOPED_TRACE(label);
        cModelBuilder m;
        const int x = qTensor(m, "a", {6}, {0.001f, 0}, kI16), y = qTensor(m, "b", {6}, {0.0025f, 0}, kI16);
        const int z = m.tensor("z", s::TensorType_BOOL, {6});
        m.op(code, {x, y}, {z});
        m.io({x, y}, {z});
        const tBytes model = m.finish();
        const auto got = runCodes<int16_t, uint8_t>(model, {a, b}, label);
        ASSERT_EQ(got.size(), a.size());
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_EQ(got[i] != 0, code == s::BuiltinOperator_GREATER ? a[i] > b[i] : a[i] <= b[i]) << i;
        writeSeed(code == s::BuiltinOperator_GREATER ? "int16_greater" : "int16_less_equal", model);
    }
}

TEST(TfliteQuantizedUnary, PreparesRefuseTheRecordsTheReferenceRejects)
{
    const struct
    {
        s::BuiltinOperator code;
        s::TensorType type;
        cQ in, out;
        const char* refuser = nullptr; // the kernel's name, else the type row's
    } cases[] = {
        // int16 tables and ABS take zero points 0 only.
        {s::BuiltinOperator_EXP, kI16, {0.01f, 3}, {0.01f, 0}},
        {s::BuiltinOperator_LOG, kI16, {0.01f, 0}, {0.01f, -2}},
        {s::BuiltinOperator_ABS, kI16, {0.01f, 0}, {0.01f, 4}},
        // A multiplier past 2^30.
        {s::BuiltinOperator_ABS, kI16, {1.0f, 0}, {1e-12f, 0}},
        // uint8 is none of these functions' forms; SQRT has no quantised one (the reference's prepare takes int8
        // and int16 but its evaluation computes nothing for them).
        {s::BuiltinOperator_EXP, kUint8, {0.1f, 3}, {0.1f, 3}, "function"},
        {s::BuiltinOperator_SQRT, kInt8, {0.1f, 3}, {0.1f, 3}, "function"},
        {s::BuiltinOperator_SQRT, kI16, {0.1f, 0}, {0.1f, 0}, "function"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(unaryLabel(c.code));
        expectRefusedAtAllocation(unaryModel(c.code, c.type, 4, c.in, c.out),
                                  c.refuser != nullptr ? c.refuser : unaryLabel(c.code));
    }
}
} // namespace quantizedUnary

// The int8 forms of the activations, the element-wise functions, the normalisations and the comparisons: against
// the reference integer arithmetic written again here in 64 bits (QuantizedReference.h), every input code where the
// operator has one input. LOG_SOFTMAX, L2_NORMALIZATION and RSQRT, whose fixed-point series are not restated, are
// held within one quantum of the real function instead. The reductions, the matrix product and the data movement:
// QuantizedReductions_test.cpp.

#include "tests/platform/kits/tflite_min/QuantizedReference.h"

#include <functional>
#include <numeric>

#include <gtest/gtest.h>

namespace {
using namespace QuantizedModels;

// Every int8 code once, as a [2, 128] tensor.
std::vector<int8_t> allCodes()
{
    std::vector<int8_t> v(256);
    // The typed start makes the counter an int8_t, so element i holds i - 128 and the 256th is
    // 127. The length has to match the [2, 128] tensors that runUnary declares.
    std::iota(v.begin(), v.end(), int8_t{-128});
    return v;
}

// ---- The reference arithmetic of these kernels, in 64 bits.

// A ratio the reference forms in float, quantised.
cRefMultiplier floatRatio(float num, float den)
{
    // The division is done in float and only the quotient is widened. Dividing in double would
    // keep bits that the float quotient rounds away, and a multiplier with other low bits can move
    // a result across a rounding boundary.
    return refMultiplier(static_cast<double>(num / den));
}

// x times a signed multiplier: the doubled high half rounded half up, then the rounding right shift.
int64_t refSignedScale(int64_t x, double real)
{
    int e = 0;
    const double f = std::frexp(real, &e);
    // frexp keeps the sign in f, so a negative multiplier gives a negative m; for a nonzero one
    // the magnitude lies between 2^30 and 2^31.
    const int64_t m = std::llround(f * 2147483648.0);
    // A positive exponent is applied before the product and a negative one after it. The added
    // 2^30 is half of the divisor, and the shift floors, so ties go upward whatever the sign: x =
    // -10 times -0.75 is 7.5 and gives 8, while -10 times 0.75 is -7.5 and gives -7.
    const int64_t high = ((x << std::max(e, 0)) * m + (int64_t{1} << 30)) >> 31;
    return roundShift(high, std::max(-e, 0));
}

int64_t reluX(int64_t v, cQ in, cQ out, float low, float high)
{
    const int64_t lo = std::max<int64_t>(-128, refCode(low, out));
    // An infinite bound has no code, so it is tested before refCode is called. A finite bound can
    // still lie past the codes: 6.0 at scale 0.02 and zero point -100 would be code 200, which is
    // cut to 127.
    const int64_t hi = std::isinf(high) ? 127 : std::min<int64_t>(127, refCode(high, out));
    // The bounds are applied to output codes, after the rescaling and the zero point, so the
    // result already lies within int8.
    return std::min(std::max<int64_t>(out.zero + refScale(v - in.zero, floatRatio(in.scale, out.scale)), lo), hi);
}

// 16-bit steps: the doubled high half rounded half up, or truncated toward zero.
int64_t high16(int64_t a, int64_t b, bool rounded)
{
    const int64_t p = a * b;
    // Division truncates toward zero where a shift would floor, so the two forms differ on
    // negative products: for a * b = -57344, which is -1.75 steps, truncation gives -1 and the
    // rounded form gives -2.
    if (!rounded)
        return p / 32768;
    return (p + 16384) >> 15;
}

int64_t saturate16(int64_t v)
{
    // Stands for the saturation of a 16-bit register, which the 64-bit arithmetic here would
    // otherwise never show.
    return std::clamp<int64_t>(v, -32768, 32767);
}

int64_t multiplier16(cRefMultiplier m)
{
    // Rounds the 31-bit multiplier to its upper 16 bits. The top of the range is caught first
    // because m = 2147450880 would round to 32768, one more than a signed 16-bit value holds.
    return m.m >= 2147483647 - 32768 ? 32767 : (m.m + 32768) >> 16;
}

// Computes x * clamp((x + 3) / 6, 0, 1) from two scalings of the same input: one toward the output
// scale, the other to a gate of 15 fractional bits. Their product is then shifted into output
// codes.
int64_t hardSwish(int64_t v, cQ in, cQ out)
{
    const float hires = in.scale / 128.0f;
    const cRefMultiplier mo = floatRatio(hires, out.scale);
    // At this scale the 16-bit range spans real values from -3 to just under 3, so saturating at
    // its ends is what clamps the gate.
    const cRefMultiplier mr = floatRatio(hires, 3.0f / 32768.0f);
    const int64_t x = (v - in.zero) * 128;
    const int64_t preshiftOutput = high16(x, multiplier16(mo), true);
    // The ratio behind mr is the input scale times 256 / 3. Scale 0.05 gives about 4.27 and a left
    // shift of 3, 0.5 gives about 42.7 and a left shift of 6, and 0.005 gives about 0.43 and a
    // right shift of 1.
    int64_t r = x;
    if (mr.shift > 0)
        r = saturate16(r << (mr.shift - 1));
    // One bit of a left shift is held back until after this multiplication, and both halves of the
    // shift saturate. For input scale 0.05 and zero point 3, code 127 gives x = 15872, which
    // shifts to 63488 and is cut to 32767; the product is 17475, and doubling cuts it to 32767
    // again.
    r = high16(r, multiplier16(mr), true);
    if (mr.shift > 0)
        r = saturate16(r * 2);
    r = roundShift(r, -mr.shift);
    // Maps [-32768, 32767] onto [0, 32767], the gate from 0 to nearly 1. With scale 0.05 and zero
    // point 3, real -3.0 is code -57: r reaches -32768 and the gate is exactly 0.
    r = (r + 32768) >> 1;
    // This product truncates although the two scalings above round; using the rounded form here
    // would change some codes by one.
    return roundShift(high16(r, preshiftOutput, false), -mo.shift) + out.zero;
}

// ---- Functions of one input over every code.

struct cUnaryCase
{
    std::string label;
    s::BuiltinOperator code;
    cQ in, out;
    // Takes an input code and returns the output code before saturation; runUnary applies clamp8
    // to it.
    std::function<int64_t(int64_t)> want;
    float alpha = 0.0f;       // LEAKY_RELU
    int tolerance = 0;        // in quanta, where the fixed-point series is not restated
    bool approximate = false; // GELU
};

void runUnary(const cUnaryCase& c)
{
    SCOPED_TRACE(c.label);
    cModelBuilder b;
    const int x = qTensor(b, "x", {2, 128}, c.in);
    const int y = qTensor(b, "y", {2, 128}, c.out);
    if (c.code == s::BuiltinOperator_LEAKY_RELU) {
        s::LeakyReluOptionsT o;
        o.alpha = c.alpha;
        b.op(c.code, {x}, {y}, options(o));
    } else if (c.code == s::BuiltinOperator_GELU) {
        s::GeluOptionsT o;
        o.approximate = c.approximate;
        b.op(c.code, {x}, {y}, options(o));
        // Has to follow b.op, since it edits the newest operator code. The model has one operator,
        // so that entry is GELU's.
        b.model().operator_codes.back()->version = 2; // int8
    } else {
        b.op(c.code, {x}, {y});
    }
    b.io({x}, {y});
    const auto codes = allCodes();
    const auto got = runRecorded(b.finish(), {codes}, c.label);
    ASSERT_EQ(got.size(), codes.size());
    // The expected code is saturated here, once for every operator, and a tolerance of 0 makes the
    // comparison exact. int{} prints the input code as a number, since an int8_t would stream as a
    // character.
    for (size_t i = 0; i < codes.size(); ++i)
        EXPECT_NEAR(got[i], clamp8(c.want(codes[i])), c.tolerance) << "code " << int{codes[i]};
}

TEST(TfliteQuantizedMore, ActivationsMatchTheReferenceArithmeticForEveryCode)
{
    const float inf = std::numeric_limits<float>::infinity();
    // From in, the ratio to in is 1, to wide about 0.45 and to fine 2.5. The codes of fine end at
    // real 4.54, so large positive inputs saturate there.
    const cQ in{0.05f, 3}, wide{0.11f, -7}, fine{0.02f, -100};
    std::vector<cUnaryCase> cases;
    const struct
    {
        const char* name;
        s::BuiltinOperator code;
        float low, high;
    } clamps[] = {
        {"relu", s::BuiltinOperator_RELU, 0.0f, inf},
        {"relu6", s::BuiltinOperator_RELU6, 0.0f, 6.0f},
        {"relu_n1_to_1", s::BuiltinOperator_RELU_N1_TO_1, -1.0f, 1.0f},
        {"relu_0_to_1", s::BuiltinOperator_RELU_0_TO_1, 0.0f, 1.0f},
    };
    // The lambdas capture by value because they run after these loops have ended. Capturing c or
    // out by reference would leave them dangling.
    for (const auto& c : clamps)
        for (const cQ out : {in, wide, fine})
            cases.push_back({std::string("int8 ") + c.name + ", output scale " + std::to_string(out.scale), c.code, in,
                             out, [=](int64_t v) { return reluX(v, in, out, c.low, c.high); }});
    // A negative slope takes a negative multiplier.
    for (const float alpha : {0.2f, 1.5f, -0.3f})
        for (const cQ out : {in, wide})
            cases.push_back(
                {"int8 leaky relu, alpha " + std::to_string(alpha) + ", output scale " + std::to_string(out.scale),
                 s::BuiltinOperator_LEAKY_RELU, in, out,
                 [=](int64_t v) {
                     // The sign of the centred input picks the multiplier, and only the negative
                     // side involves alpha. With alpha -0.3 and equal scales, code -97 is -100
                     // steps from the zero point and comes out 30 steps above it, at code 33.
                     const int64_t centred = v - in.zero;
                     return out.zero +
                            (centred >= 0 ? refScale(centred, floatRatio(in.scale, out.scale))
                                          : refSignedScale(centred, static_cast<double>(in.scale * alpha / out.scale)));
                 },
                 alpha});
    // Input scales whose "relu-ish" multiplier needs a left shift (3.0 within the codes, and far inside them) and a
    // right shift (3.0 beyond the codes).
    for (const auto& [qi, qo] : {std::pair<cQ, cQ>{in, wide},
                                 {{0.05f, -20}, {0.04f, -110}},
                                 {{0.5f, 0}, {0.4f, -30}},
                                 {{0.005f, 10}, {0.004f, -100}}})
        cases.push_back(
            {"int8 hard swish, input scale " + std::to_string(qi.scale) + " zero " + std::to_string(qi.zero),
             s::BuiltinOperator_HARD_SWISH, qi, qo, [qi = qi, qo = qo](int64_t v) { return hardSwish(v, qi, qo); }});
    for (const cQ out : {in, wide, cQ{0.05f, -128}})
        cases.push_back({"int8 abs, output scale " + std::to_string(out.scale) + " zero " + std::to_string(out.zero),
                         s::BuiltinOperator_ABS, in, out, [=](int64_t v) {
                             // With zero point 3 the magnitudes reach 131, so an output zero point
                             // of 3 saturates at the top, while -128 keeps all of them in range at
                             // scale 0.05. Equal scales skip the multiplier, and otherwise the
                             // ratio is formed in double, unlike the one for RELU.
                             const int64_t magnitude = std::llabs(v - in.zero);
                             return out.zero + (in.scale == out.scale
                                                    ? magnitude
                                                    : refScale(magnitude, refMultiplier(double(in.scale) / out.scale)));
                         }});
    // ELU's table is made in float: the same float steps.
    for (const cQ out : {in, wide})
        cases.push_back(
            {"int8 elu, output scale " + std::to_string(out.scale), s::BuiltinOperator_ELU, in, out, [=](int64_t v) {
                 const float x = in.scale * static_cast<float>(v - in.zero);
                 const float y = x < 0.0f ? std::exp(x) - 1.0f : x;
                 // Multiplying by the float reciprocal is not the same as dividing: the last bit
                 // can differ and tip a rounding. Code -128 is x = -6.55, y is about -0.9986, and
                 // at output scale 0.05 that is -20 steps, so code -17.
                 return static_cast<int64_t>(std::round(y * (1.0f / out.scale)) + out.zero);
             }});
    // So is GELU's, in both forms.
    for (const bool approximate : {false, true})
        for (const cQ out : {in, fine})
            cases.push_back({std::string("int8 gelu") + (approximate ? ", approximate" : "") + ", output scale " +
                                 std::to_string(out.scale),
                             s::BuiltinOperator_GELU, in, out,
                             [=](int64_t v) {
                                 const float x = in.scale * static_cast<float>(v - in.zero);
                                 // The approximate form replaces erf by tanh of a cubic. For code
                                 // 23, x is 1.0 and both forms give about 0.841, which is code 20
                                 // at output scale 0.05 and zero point 3.
                                 const float y =
                                     approximate
                                         ? 0.5f * x *
                                               (1.0f + std::tanh(0.7978845608028654f * (x + 0.044715f * x * x * x)))
                                         : 0.5f * x * (1.0f + std::erf(x * 0.7071067811865476f));
                                 return static_cast<int64_t>(std::round(y * (1.0f / out.scale)) + out.zero);
                             },
                             0.0f, 0, approximate});
    for (const cUnaryCase& c : cases)
        runUnary(c);
}

TEST(TfliteQuantizedMore, RsqrtIsWithinOneQuantumAndRefusesNegativeInputs)
{
    // Zero point -128 makes every input code zero or positive, so the sweep never reaches the
    // refusal tested below.
    const cQ in{0.01f, -128}, out{0.1f, -128};
    runUnary({"int8 rsqrt", s::BuiltinOperator_RSQRT, in, out,
              [=](int64_t v) -> int64_t {
                  // The reciprocal root of zero is infinite, so the largest code is expected. The
                  // next code, -127, is real 0.01 and gives 10.0, which is 100 steps and code -28.
                  if (v == in.zero)
                      return int64_t{127};
                  return int64_t{out.zero} +
                         std::llround(1.0 / std::sqrt(double(in.scale) * double(v - in.zero)) / out.scale);
              },
              0.0f, 1});
    cModelBuilder b;
    const int x = qTensor(b, "x", {3}, {0.01f, 0});
    const int y = qTensor(b, "y", {3}, out);
    b.op(s::BuiltinOperator_RSQRT, {x}, {y});
    b.io({x}, {y});
    auto loaded = loadReady(b.finish());
    const int8_t codes[] = {4, -1, 9};
    // With zero point 0 the code -1 is a negative real. It sits between two valid inputs, and it
    // is Invoke that has to fail, as the codes are not known at allocation.
    std::copy(std::begin(codes), std::end(codes), loaded->interpreter->input_tensor(0)->data.int8);
    EXPECT_EQ(loaded->interpreter->Invoke(), kTfLiteError);
}

// ---- Normalisations along the last axis, within one quantum of the real function.

TEST(TfliteQuantizedMore, LogSoftmaxAndL2NormalizationAreWithinOneQuantum)
{
    struct cCase
    {
        const char* label;
        s::BuiltinOperator code;
        cQ in;
        std::vector<int> shape;
    };
    const cCase cases[] = {
        {"int8 log softmax, rows of 8", s::BuiltinOperator_LOG_SOFTMAX, {0.1f, -3}, {4, 8}},
        {"int8 log softmax, large scale", s::BuiltinOperator_LOG_SOFTMAX, {0.5f, 10}, {2, 16}},
        {"int8 log softmax, small scale", s::BuiltinOperator_LOG_SOFTMAX, {0.01f, 0}, {3, 5}},
        {"int8 l2 normalization, rows of 8", s::BuiltinOperator_L2_NORMALIZATION, {0.1f, -3}, {4, 8}},
        {"int8 l2 normalization, one wide row", s::BuiltinOperator_L2_NORMALIZATION, {0.02f, 5}, {1, 64}},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.label);
        const bool logSoftmax = c.code == s::BuiltinOperator_LOG_SOFTMAX;
        // Both output quantisations are fixed by the operator. Log softmax is never positive, so
        // zero point 127 gives the range -15.9375 to 0; a normalised element lies in [-1, 1], and
        // the 1/128 scale covers -1 to 127/128.
        const cQ out = logSoftmax ? cQ{16.0f / 256, 127} : cQ{1.0f / 128, 0};
        cModelBuilder b;
        const int x = qTensor(b, "x", c.shape, c.in);
        const int y = qTensor(b, "y", c.shape, out);
        b.op(c.code, {x}, {y});
        b.io({x}, {y});
        const size_t depth = static_cast<size_t>(c.shape.back());
        auto codes = noise8(static_cast<size_t>(c.shape[0]) * depth, static_cast<int>(depth));
        // A row of the zero point alone normalises to zeros.
        if (!logSoftmax)
            std::fill(codes.begin(), codes.begin() + static_cast<long>(depth), static_cast<int8_t>(c.in.zero));
        const auto got = runRecorded(b.finish(), {codes}, c.label);
        ASSERT_EQ(got.size(), codes.size());
        for (size_t row = 0; row < codes.size() / depth; ++row) {
            const int8_t* r = codes.data() + row * depth;
            // top has to be final before the exponentials are summed, hence the separate loops.
            // Subtracting it keeps each exponential at 1 or less and leaves the quotient
            // unchanged.
            double top = -1e9, sum = 0.0, squares = 0.0;
            for (size_t i = 0; i < depth; ++i) {
                const double v = c.in.scale * (r[i] - c.in.zero);
                top = std::max(top, v);
                squares += v * v;
            }
            for (size_t i = 0; i < depth; ++i)
                sum += std::exp(c.in.scale * (r[i] - c.in.zero) - top);
            for (size_t i = 0; i < depth; ++i) {
                const double v = c.in.scale * (r[i] - c.in.zero);
                // A row of two equal inputs gives -log(2) = -0.693, about 11 steps of 1/16 below
                // 127, so code 116. The test on squares avoids 0 / 0 for the row filled with the
                // zero point.
                const double real = logSoftmax       ? v - top - std::log(sum)
                                    : squares == 0.0 ? 0.0
                                                     : v / std::sqrt(squares);
                const int64_t want = clamp8(out.zero + std::llround(real / out.scale));
                EXPECT_NEAR(got[row * depth + i], want, 1) << "row " << row << " element " << i;
            }
        }
    }
}

// ---- Two inputs with the broadcast: SQUARED_DIFFERENCE and the comparisons.

TEST(TfliteQuantizedMore, SquaredDifferenceAndComparisonsMatchTheReferenceArithmetic)
{
    struct cQuant
    {
        const char* label;
        cQ a, b, out;
    };
    const cQuant quants[] = {
        {"equal scales", {0.05f, 3}, {0.05f, 3}, {0.1f, -128}},
        {"scales differ", {0.05f, 3}, {0.11f, -7}, {0.3f, -100}},
        {"second input finer", {0.2f, -20}, {0.013f, 40}, {0.9f, -128}},
    };
    const std::vector<int> shapeA = {3, 1, 8}, shapeB = {4, 8}, shapeOut = {3, 4, 8};
    const auto a = noise8(24, 1), bv = noise8(32, 2);
    // Walks the output in row-major order and repeats a over the middle axis and bv over the outer
    // one. Output element 75 is (2, 1, 3) and pairs a[19] with bv[11].
    const auto each = [&](const auto& fn) {
        std::vector<int64_t> want;
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j < 4; ++j)
                for (size_t k = 0; k < 8; ++k)
                    want.push_back(fn(a[i * 8 + k], bv[j * 8 + k]));
        return want;
    };
    const struct
    {
        const char* name;
        s::BuiltinOperator code;
        std::function<bool(int64_t, int64_t)> compare;
    } comparisons[] = {
        {"equal", s::BuiltinOperator_EQUAL, std::equal_to<>{}},
        {"not equal", s::BuiltinOperator_NOT_EQUAL, std::not_equal_to<>{}},
        {"less", s::BuiltinOperator_LESS, std::less<>{}},
        {"less equal", s::BuiltinOperator_LESS_EQUAL, std::less_equal<>{}},
        {"greater", s::BuiltinOperator_GREATER, std::greater<>{}},
        {"greater equal", s::BuiltinOperator_GREATER_EQUAL, std::greater_equal<>{}},
    };
    for (const cQuant& q : quants) {
        {
            const std::string label = std::string("int8 squared difference, ") + q.label;
            SCOPED_TRACE(label);
            cModelBuilder b;
            const int x = qTensor(b, "a", shapeA, q.a), y = qTensor(b, "b", shapeB, q.b);
            const int z = qTensor(b, "z", shapeOut, q.out);
            b.op(s::BuiltinOperator_SQUARED_DIFFERENCE, {x, y}, {z});
            b.io({x, y}, {z});
            // Dividing by twice the larger scale keeps both ratios at 0.5 or less. A centred code
            // is at most 255, so each side stays within 255 * 128 / 2 = 16320, and the squared
            // difference, at most 32640 squared, fits in 32 bits.
            const double twiceMax = 2.0 * std::max(q.a.scale, q.b.scale);
            const auto want = each([&](int64_t u, int64_t v) {
                const int64_t su = refScale((u - q.a.zero) * 128, refMultiplier(q.a.scale / twiceMax));
                const int64_t sv = refScale((v - q.b.zero) * 128, refMultiplier(q.b.scale / twiceMax));
                // Undoes the factor of 128, squared, and the common scale, squared. In the
                // equal-scale case, centred codes 20 and 0 give 1280 and 0; 1280 squared times
                // this multiplier is 10, so code -118, which matches a real 1.0 over the output
                // scale 0.1.
                const double mo = twiceMax * twiceMax / (16384.0 * q.out.scale);
                return clamp8(refScale((su - sv) * (su - sv), refMultiplier(mo)) + q.out.zero);
            });
            const auto got = runRecorded(b.finish(), {a, bv}, label);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i)
                EXPECT_EQ(got[i], want[i]) << "element " << i;
        }
        for (const auto& c : comparisons) {
            const std::string label = std::string("int8 ") + c.name + ", " + q.label;
            SCOPED_TRACE(label);
            cModelBuilder b;
            const int x = qTensor(b, "a", shapeA, q.a), y = qTensor(b, "b", shapeB, q.b);
            const int z = b.tensor("z", s::TensorType_BOOL, shapeOut);
            b.op(c.code, {x, y}, {z});
            b.io({x, y}, {z});
            const auto want = each([&](int64_t u, int64_t v) {
                // Each side is brought to steps of 1/256 before comparing, so equality means
                // equality after that rounding. With scales 0.05 and 0.11, codes 14 and -2 are
                // both 0.55 and both become 141, though the codes differ.
                return static_cast<int64_t>(c.compare(refScale((u - q.a.zero) * 256, refMultiplier(q.a.scale)),
                                                      refScale((v - q.b.zero) * 256, refMultiplier(q.b.scale))));
            });
            const auto got = runRecorded(b.finish(), {a, bv}, label);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i)
                EXPECT_EQ(got[i], want[i]) << "element " << i;
        }
    }
}
} // namespace

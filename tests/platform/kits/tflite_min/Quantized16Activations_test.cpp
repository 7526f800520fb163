// The int16 activations against the reference integer arithmetic written again here in 64 bits: SOFTMAX's two
// interpolated tables, its rows (sum, reciprocal, rescale) and its int8 and uint8 inputs with int16 outputs; RELU,
// RELU6 and LEAKY_RELU over every int16 code; and the quantisation records their prepares refuse.

#include "platform/kits/tflite_min/Quantized16.h"
#include "tests/platform/kits/tflite_min/QuantizedReference.h"

#include <bit>
#include <numeric>

#include <gtest/gtest.h>

namespace activations16 {
using namespace QuantizedModels;

// ---- SOFTMAX's tables: 512 steps of f in Q0.15, each less half (rounded) the error the interpolation from it makes
// at the step's middle, and f at the end.

std::vector<int64_t> refTable(double (*f)(double), double lo, double hi)
{
    const auto q15 = [](double v) { return std::llround(v * 32768.0); };
    std::vector<int64_t> t;
    const double step = (hi - lo) / 512;
    for (int i = 0; i < 512; ++i) {
        const int64_t here = q15(f(lo + i * step));
        const double between = (f(lo + (i + 1) * step) * 32768.0 + static_cast<double>(here)) / 2;
        const int64_t error = std::llround(between) - q15(f(lo + (i + 0.5) * step));
        t.push_back(std::clamp<int64_t>(here - std::llround(error / 2.0), -32768, 32767));
    }
    t.push_back(std::clamp<int64_t>(q15(f(hi)), -32768, 32767));
    return t;
}

double expOf(double x)
{
    return std::exp(x);
}

double oneOverOnePlus(double x)
{
    return 1.0 / (1.0 + x);
}

const std::vector<int64_t>& refExp()
{
    static const auto t = refTable(expOf, -10.0, 0.0);
    return t;
}

const std::vector<int64_t>& refReciprocal()
{
    static const auto t = refTable(oneOverOnePlus, 0.0, 1.0);
    return t;
}

// The table read at an int16 code: 512 steps of 128 codes, the slope's part rounded half up.
int64_t refLookup(const std::vector<int64_t>& t, int64_t v)
{
    const int64_t from = v + 32768;
    const int64_t at = from / 128, within = from % 128;
    return t[static_cast<size_t>(at)] +
           (((t[static_cast<size_t>(at) + 1] - t[static_cast<size_t>(at)]) * within + 64) >> 7);
}

std::vector<int64_t> refSoftmax16(const std::vector<int16_t>& x, size_t depth, float scale, float beta)
{
    const cRefMultiplier m = refMultiplier(static_cast<double>(scale * beta) / (10.0 / 65535.0));
    std::vector<int64_t> out;
    for (size_t r = 0; r < x.size() / depth; ++r) {
        const auto first = x.begin() + static_cast<ptrdiff_t>(r * depth);
        const int64_t top = *std::max_element(first, first + static_cast<ptrdiff_t>(depth));
        std::vector<int64_t> e;
        int64_t sum = 0;
        for (size_t i = 0; i < depth; ++i) {
            // The difference goes left in 32 bits first, where it wraps for scales past 5 per code.
            const auto diff = static_cast<uint32_t>(first[static_cast<ptrdiff_t>(i)] - top);
            const int64_t scaled =
                refScale(static_cast<int32_t>(diff << std::max(m.shift, 0)), {m.m, std::min(m.shift, 0)});
            e.push_back(refLookup(refExp(), std::clamp<int64_t>(scaled + 32767, -32768, 32767)));
            sum += e.back();
        }
        // The sum brought to [2^16, 2^17] (1 to 2 in Q16), less 1.5 in Q16 to centre it on the codes.
        const int lead = std::countl_zero(static_cast<uint32_t>(sum));
        const int64_t normalised = ((sum << (lead - 1)) + 8192) >> 14;
        const int64_t reciprocal = refLookup(refReciprocal(), std::clamp<int64_t>(normalised - 98304, -32768, 32767));
        const int shift = 31 - lead;
        for (const int64_t v : e)
            out.push_back(std::clamp<int64_t>((v * reciprocal + (int64_t{1} << (shift - 1))) >> shift, 0, 32767));
    }
    return out;
}

TEST(TfliteQuantized16Activations, SoftmaxTablesAreTheFunctionsNudgedTowardTheirInterpolation)
{
    const auto& e = tflite::expTable16();
    const auto& r = tflite::oneOverOnePlusXTable16();
    for (size_t i = 0; i < 513; ++i) {
        EXPECT_EQ(e[i], refExp()[i]) << "exp, row " << i;
        EXPECT_EQ(r[i], refReciprocal()[i]) << "1 / (1 + x), row " << i;
    }
    // exp(0) is held at the top code, 1 / (1 + 1) is exactly half.
    EXPECT_EQ(e[512], 32767);
    EXPECT_EQ(r[0], 32767);
    EXPECT_EQ(r[512], 16384);
    // Read between rows at every code: the reference's interpolation, within two codes of the functions.
    for (int v = -32768; v <= 32767; ++v) {
        const auto code = static_cast<int16_t>(v);
        const double x = (v + 32768) / 65536.0;
        ASSERT_EQ(tflite::interpolate16(e, code), refLookup(refExp(), v)) << v;
        ASSERT_EQ(tflite::interpolate16(r, code), refLookup(refReciprocal(), v)) << v;
        EXPECT_NEAR(tflite::interpolate16(e, code), std::exp(10.0 * (x - 1.0)) * 32768.0, 2.0) << v;
        EXPECT_NEAR(tflite::interpolate16(r, code), 32768.0 / (1.0 + x), 2.0) << v;
    }
}

struct cSoftmax16Case
{
    const char* label;
    std::vector<int> shape;
    float scale, beta;
    std::function<std::vector<int16_t>(size_t)> input;
};

std::vector<int16_t> noise16(size_t n, int seed, int lo = -32768, int hi = 32767)
{
    return noiseCodes<int16_t>(n, seed, lo, hi);
}

std::vector<int16_t> softmaxRun(const std::vector<int>& shape, float scale, float beta,
                                const std::vector<int16_t>& input, const std::string& label)
{
    cModelBuilder b;
    const int x = q16(b, "x", shape, scale);
    const int y = q16(b, "y", shape, 1.0f / 32768);
    b.op(s::BuiltinOperator_SOFTMAX, {x}, {y}, softmaxOptions(beta));
    b.io({x}, {y});
    const tBytes model = b.finish();
    if (label == "int16 softmax, rows of 17")
        writeSeed("int16_softmax", model);
    return runCodes<int16_t>(model, {input}, label);
}

TEST(TfliteQuantized16Activations, SoftmaxMatchesTheReferenceRows)
{
    const cSoftmax16Case cases[] = {
        {"int16 softmax, rows of 17", {3, 17}, 0.001f, 1.0f, [](size_t n) { return noise16(n, 1); }},
        {"int16 softmax, scale 2^-12, rows of 50",
         {2, 50},
         1.0f / 4096,
         1.0f,
         [](size_t n) { return noise16(n, 2, -20000, 20000); }},
        {"int16 softmax, beta 0.5, rank 4",
         {1, 2, 2, 5},
         0.01f,
         0.5f,
         [](size_t n) { return noise16(n, 3, -900, 900); }},
        // Every element equal: each gets 1/depth; the codes' ends inside one row.
        {"int16 softmax, rows all equal",
         {2, 6},
         0.002f,
         1.0f,
         [](size_t n) {
             auto v = std::vector<int16_t>(n, 1234);
             std::fill(v.begin() + 6, v.end(), int16_t{-32768});
             return v;
         }},
        {"int16 softmax, the ends of the codes",
         {2, 4},
         0.0003f,
         1.0f,
         [](size_t) { return std::vector<int16_t>{-32768, 32767, 0, 32767, -32768, -32767, -32768, -1}; }},
        // A large scale leaves only the top (the differences saturate at -10); a tiny one makes every row uniform.
        {"int16 softmax, large scale", {2, 9}, 3.0f, 1.0f, [](size_t n) { return noise16(n, 4); }},
        {"int16 softmax, tiny scale", {2, 9}, 1e-7f, 1.0f, [](size_t n) { return noise16(n, 5); }},
        {"int16 softmax, a scale whose shift wraps", {2, 9}, 100.0f, 1.0f, [](size_t n) { return noise16(n, 8); }},
        {"int16 softmax, one value per row", {5, 1}, 0.01f, 1.0f, [](size_t n) { return noise16(n, 6); }},
        // Long rows: the sum's magnitude moves the final shift.
        {"int16 softmax, rows of 3000", {2, 3000}, 0.0005f, 1.0f, [](size_t n) { return noise16(n, 7, -4000, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const size_t n = static_cast<size_t>(std::accumulate(c.shape.begin(), c.shape.end(), 1, std::multiplies<>()));
        const size_t depth = static_cast<size_t>(c.shape.back());
        const auto input = c.input(n);
        const auto want = refSoftmax16(input, depth, c.scale, c.beta);
        const auto got = softmaxRun(c.shape, c.scale, c.beta, input, c.label);
        expectCodes16(got, want);
        // And the function itself, within a few quanta (the table gives exp(-10) below -10, which a large scale
        // makes many times the top's share).
        if (c.beta * c.scale <= 1.0f)
            for (size_t r = 0; r < n / depth && got.size() == n; ++r) {
                double top = -1e30, sum = 0;
                for (size_t i = 0; i < depth; ++i)
                    top = std::max(top, double(input[r * depth + i]));
                for (size_t i = 0; i < depth; ++i)
                    sum += std::exp(c.beta * c.scale * (input[r * depth + i] - top));
                for (size_t i = 0; i < depth; ++i) {
                    const double p = std::exp(c.beta * c.scale * (input[r * depth + i] - top)) / sum;
                    EXPECT_NEAR(got[r * depth + i], p * 32768.0, 4.0 + p * 40.0) << "element " << r * depth + i;
                }
            }
    }
}

// The mixed forms: the int8 form's fixed-point arithmetic rounded 8 bits later into int16 codes of scale 1/65536,
// within one quantum of the function; zero point -32768 as the reference kernel writes it, and 0 as the runtime
// also takes it (the same codes moved up, probabilities past one half held at the top).
template <class T>
std::vector<int16_t> softmaxToInt16(int x, int y, cModelBuilder& b, const std::vector<T>& codes,
                                    const std::string& label, const std::string& seed)
{
    b.op(s::BuiltinOperator_SOFTMAX, {x}, {y}, softmaxOptions(1.0f));
    b.io({x}, {y});
    const tBytes model = b.finish();
    writeSeed(seed, model);
    auto loaded = loadReady(model);
    if (loaded->interpreter == nullptr)
        return {};
    std::copy(codes.begin(), codes.end(), static_cast<T*>(loaded->interpreter->input_tensor(0)->data.raw));
    EXPECT_EQ(loaded->interpreter->Invoke(), kTfLiteOk);
    recordCase(*loaded, label);
    const int16_t* out = loaded->interpreter->output_tensor(0)->data.i16;
    return std::vector<int16_t>(out, out + codes.size());
}

TEST(TfliteQuantized16Activations, SoftmaxFromInt8AndUint8ToInt16)
{
    for (const bool u8 : {false, true}) {
        // A scale whose widest differences pass the fixed-point exp's radius (their probability is the zero point).
        const cQ in{0.15f, u8 ? 130 : 2};
        std::vector<uint8_t> codes = noiseU8(120, u8 ? 11 : 12);
        std::fill_n(codes.begin() + 80, 40, uint8_t{77}); // the last row all equal
        codes[0] = 255, codes[1] = 0;
        std::vector<std::vector<int16_t>> got;
        for (const int zero : {-32768, 0}) {
            const std::string label =
                std::string(u8 ? "uint8" : "int8") + " softmax to int16, zero point " + std::to_string(zero);
            SCOPED_TRACE(label);
            const std::string seed = zero == 0 ? "" : u8 ? "uint8_softmax_to_int16" : "int8_softmax_to_int16";
            cModelBuilder b;
            const int y = q16(b, "y", {3, 40}, 1.0f / 65536, zero);
            if (u8) {
                got.push_back(softmaxToInt16(qTensor(b, "x", {3, 40}, in, kUint8), y, b, codes, label, seed));
            } else {
                std::vector<int8_t> signedCodes;
                for (const uint8_t v : codes)
                    signedCodes.push_back(static_cast<int8_t>(v - 128));
                got.push_back(softmaxToInt16(qTensor(b, "x", {3, 40}, in), y, b, signedCodes, label, seed));
            }
            ASSERT_EQ(got.back().size(), 120u);
            for (size_t r = 0; r < 3; ++r) {
                const auto value = [&](size_t i) { return in.scale * (codes[r * 40 + i] - (u8 ? 0 : 128) - in.zero); };
                double top = -1e30, sum = 0;
                for (size_t i = 0; i < 40; ++i)
                    top = std::max(top, double(value(i)));
                for (size_t i = 0; i < 40; ++i)
                    sum += std::exp(value(i) - top);
                for (size_t i = 0; i < 40; ++i) {
                    const double p = std::exp(value(i) - top) / sum;
                    EXPECT_NEAR(got.back()[r * 40 + i], std::min(p * 65536.0 + zero, 32767.0), 1.0)
                        << "element " << r * 40 + i;
                }
            }
            // 1/40 of 65536 above the zero point.
            EXPECT_EQ(got.back()[100], std::lround(65536.0 / 40) + zero);
        }
        for (size_t i = 0; i < 120 && got[1].size() == 120; ++i)
            EXPECT_EQ(got[1][i], std::min(got[0][i] + 32768, 32767)) << "element " << i;
    }
}

// ---- RELU, RELU6 and LEAKY_RELU over every int16 code: the input rescaled by the ratio of the scales (formed in
// float, as the reference forms it), held within the activation's codes.

struct cRelu16Case
{
    const char* label;
    s::BuiltinOperator code;
    float inScale, outScale;
    float alpha = 0.0f;
};

int64_t refRelu16(const cRelu16Case& c, int64_t v)
{
    const cRefMultiplier identity = refMultiplier(static_cast<double>(c.inScale / c.outScale));
    if (c.code == s::BuiltinOperator_LEAKY_RELU) {
        if (v >= 0)
            return std::clamp<int64_t>(refScale(v, identity), -32768, 32767);
        // A negative slope: a signed significand, the doubled high half rounded half up.
        int e = 0;
        const double f = std::frexp(static_cast<double>(c.inScale * c.alpha / c.outScale), &e);
        const int64_t m = std::llround(f * 2147483648.0);
        const int64_t high = ((v << std::max(e, 0)) * m + (int64_t{1} << 30)) >> 31;
        return std::clamp<int64_t>(roundShift(high, std::max(-e, 0)), -32768, 32767);
    }
    const int64_t hi = c.code == s::BuiltinOperator_RELU6
                           ? std::min<int64_t>(32767, static_cast<int64_t>(std::round(6.0f / c.outScale)))
                           : 32767;
    return std::min(std::max<int64_t>(refScale(v, identity), 0), hi);
}

TEST(TfliteQuantized16Activations, ReluFamilyMatchesTheReferenceForEveryCode)
{
    const cRelu16Case cases[] = {
        {"int16 relu, one scale", s::BuiltinOperator_RELU, 0.001f, 0.001f},
        {"int16 relu, a finer output", s::BuiltinOperator_RELU, 0.003f, 0.0007f},
        {"int16 relu, a coarser output", s::BuiltinOperator_RELU, 0.0002f, 0.0011f},
        {"int16 relu6, 6 inside the codes", s::BuiltinOperator_RELU6, 0.0005f, 0.0003f},
        {"int16 relu6, 6 past the codes", s::BuiltinOperator_RELU6, 0.001f, 0.001f},
        {"int16 leaky relu, alpha 0.2", s::BuiltinOperator_LEAKY_RELU, 0.001f, 0.0013f, 0.2f},
        {"int16 leaky relu, alpha -0.3", s::BuiltinOperator_LEAKY_RELU, 0.002f, 0.001f, -0.3f},
        {"int16 leaky relu, alpha 1.5", s::BuiltinOperator_LEAKY_RELU, 0.0004f, 0.0004f, 1.5f},
        // Scales far apart: the ratio's left shift takes most of the codes past the output's ends.
        {"int16 relu, output scale 1/4096 of the input's", s::BuiltinOperator_RELU, 1.0f, 1.0f / 4096},
        {"int16 leaky relu, a tiny output scale", s::BuiltinOperator_LEAKY_RELU, 1.0f, 1e-3f, 0.5f},
    };
    std::vector<int16_t> codes(65536);
    std::iota(codes.begin(), codes.end(), int16_t{-32768});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        cModelBuilder b;
        const int x = q16(b, "x", {256, 256}, c.inScale);
        const int y = q16(b, "y", {256, 256}, c.outScale);
        if (c.code == s::BuiltinOperator_LEAKY_RELU) {
            s::LeakyReluOptionsT o;
            o.alpha = c.alpha;
            b.op(c.code, {x}, {y}, options(o));
        } else {
            b.op(c.code, {x}, {y});
        }
        b.io({x}, {y});
        std::vector<int64_t> want;
        for (const int16_t v : codes)
            want.push_back(refRelu16(c, v));
        expectCodes16(runCodes<int16_t>(b.finish(), {codes}, c.label), want);
    }
    // One small model of each as fuzz seeds.
    for (const auto code : {s::BuiltinOperator_RELU, s::BuiltinOperator_RELU6, s::BuiltinOperator_LEAKY_RELU}) {
        cModelBuilder b;
        const int x = q16(b, "x", {2, 3}, 0.01f);
        const int y = q16(b, "y", {2, 3}, 0.02f);
        if (code == s::BuiltinOperator_LEAKY_RELU) {
            s::LeakyReluOptionsT o;
            o.alpha = 0.25f;
            b.op(code, {x}, {y}, options(o));
        } else {
            b.op(code, {x}, {y});
        }
        b.io({x}, {y});
        const std::string name = code == s::BuiltinOperator_RELU    ? "int16_relu"
                                 : code == s::BuiltinOperator_RELU6 ? "int16_relu6"
                                                                    : "int16_leaky_relu";
        writeSeed(name, b.finish());
    }
}

// ---- What the prepares refuse: zero points other than 0, the fixed output scales, rows the sum cannot hold, and
// the forms the reference has no int16 kernel for.

TEST(TfliteQuantized16Activations, PreparesRefuseWhatTheReferenceRefuses)
{
    struct cRefusal
    {
        const char* label;
        const char* kernel;
        std::function<void(cModelBuilder&)> build;
    };
    const auto unary = [](s::BuiltinOperator code, std::vector<int> shape, float inScale, int inZero, float outScale,
                          int outZero) {
        return [=](cModelBuilder& b) {
            const int x = q16(b, "x", shape, inScale, inZero);
            const int y = q16(b, "y", shape, outScale, outZero);
            if (code == s::BuiltinOperator_SOFTMAX)
                b.op(code, {x}, {y}, softmaxOptions(1.0f));
            else
                b.op(code, {x}, {y});
            b.io({x}, {y});
        };
    };
    const auto mixed = [](bool u8, float outScale, int outZero) {
        return [=](cModelBuilder& b) {
            const int x = u8 ? qTensor(b, "x", {2, 4}, {0.1f, 128}, kUint8) : qTensor(b, "x", {2, 4}, {0.1f, 0});
            const int y = q16(b, "y", {2, 4}, outScale, outZero);
            b.op(s::BuiltinOperator_SOFTMAX, {x}, {y}, softmaxOptions(1.0f));
            b.io({x}, {y});
        };
    };
    constexpr auto kSoftmax = s::BuiltinOperator_SOFTMAX;
    const cRefusal refusals[] = {
        {"softmax: input zero point", "SOFTMAX", unary(kSoftmax, {2, 4}, 0.01f, 3, 1.0f / 32768, 0)},
        {"softmax: output zero point", "SOFTMAX", unary(kSoftmax, {2, 4}, 0.01f, 0, 1.0f / 32768, -32768)},
        {"softmax: output scale 1/65536", "SOFTMAX", unary(kSoftmax, {2, 4}, 0.01f, 0, 1.0f / 65536, 0)},
        {"softmax: rank 5", "SOFTMAX", unary(kSoftmax, {1, 1, 1, 2, 4}, 0.01f, 0, 1.0f / 32768, 0)},
        {"softmax: rows past 65536", "SOFTMAX", unary(kSoftmax, {1, 65537}, 0.01f, 0, 1.0f / 32768, 0)},
        {"softmax: a scale past the multiplier's shifts", "SOFTMAX",
         unary(kSoftmax, {2, 4}, 1e20f, 0, 1.0f / 32768, 0)},
        {"softmax: int8 to int16 of zero point 5", "SOFTMAX", mixed(false, 1.0f / 65536, 5)},
        {"softmax: int8 to int16 of scale 1/32768", "SOFTMAX", mixed(false, 1.0f / 32768, -32768)},
        {"softmax: uint8 to int16 of scale 1/32768", "SOFTMAX", mixed(true, 1.0f / 32768, 0)},
        {"relu: input zero point", "RELU", unary(s::BuiltinOperator_RELU, {4}, 0.01f, 5, 0.01f, 0)},
        {"relu6: output zero point", "RELU6", unary(s::BuiltinOperator_RELU6, {4}, 0.01f, 0, 0.01f, -7)},
        {"leaky relu: output zero point", "LEAKY_RELU", unary(s::BuiltinOperator_LEAKY_RELU, {4}, 0.01f, 0, 0.01f, 1)},
        {"relu: a ratio past the multiplier's shifts", "RELU",
         unary(s::BuiltinOperator_RELU, {4}, 1e10f, 0, 1e-10f, 0)},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.label);
        cModelBuilder b;
        r.build(b);
        expectRefusedAtAllocation(b.finish(), r.kernel);
    }
    // No int16 kernel in the reference: refused by the type rules, as plain float32 operators.
    for (const auto code : {s::BuiltinOperator_RELU_N1_TO_1, s::BuiltinOperator_RELU_0_TO_1,
                            s::BuiltinOperator_HARD_SWISH, s::BuiltinOperator_GELU, s::BuiltinOperator_LOG_SOFTMAX}) {
        SCOPED_TRACE(s::EnumNameBuiltinOperator(code));
        cModelBuilder b;
        unary(code, {4}, 0.01f, 0, 0.01f, 0)(b);
        cCollectingReporter reporter;
        auto loaded = load(b.finish(), &reporter);
        const bool refused = loaded->interpreter == nullptr || loaded->interpreter->AllocateTensors() != kTfLiteOk;
        EXPECT_TRUE(refused);
    }
}
} // namespace activations16

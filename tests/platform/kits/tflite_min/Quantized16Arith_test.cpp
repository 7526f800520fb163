// The int16 SUM and REDUCE_PROD, the int16 RSQRT, the uint8 DIV and the 16x8 and 16x16 BATCH_MATMUL against the
// reference integer arithmetic written again here in 64 bits: sums and products past 32 bits, the product's
// accumulator wrapping, the edge codes of each type, a divisor at its zero point, and the quantisation records the
// prepares refuse. A case of each form also starts from float32 inputs through QUANTIZE, so that both runtimes of the
// oracle take it.

#include "platform/kits/tflite_min/KernelUtil.h"
#include "tests/platform/kits/tflite_min/QuantizedReference.h"

#include <cmath>
#include <map>
#include <numeric>

#include <gtest/gtest.h>

namespace arith16 {
using namespace QuantizedModels;

constexpr auto kI16 = s::TensorType_INT16;
constexpr auto kU8 = s::TensorType_UINT8;

// An int16 tensor fed from a float32 input through QUANTIZE; returns the int16 tensor, the float input in `input`.
int quantisedFromFloat(cModelBuilder& b, const std::string& name, std::vector<int> shape, float scale, int& input)
{
    input = b.tensor(name + "_float", kFloat, shape);
    const int t = q16(b, name, std::move(shape), scale);
    b.op(s::BuiltinOperator_QUANTIZE, {input}, {t});
    return t;
}

std::vector<float> asFloats(const std::vector<int16_t>& codes, float scale)
{
    std::vector<float> v;
    for (const int16_t c : codes)
        v.push_back(static_cast<float>(c) * scale);
    return v;
}

size_t countOfDims(const std::vector<int>& d)
{
    return static_cast<size_t>(std::accumulate(d.begin(), d.end(), 1, std::multiplies<>()));
}

// The wide multiply of 64-bit sums: the multiplier rounded to its upper 16 bits, one rounding shift (ties upward),
// the result taken modulo 2^32 as the reference's int32 accumulator holds it.
int32_t wideScale(int64_t acc, double real)
{
    const cRefMultiplier m = refMultiplier(real);
    const int64_t reduced = m.m < 0x7FFF0000 ? (m.m + 32768) >> 16 : 0x7FFF;
    const int total = 15 - m.shift;
    const auto product = static_cast<uint64_t>(acc) * static_cast<uint64_t>(reduced) + (uint64_t{1} << (total - 1));
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(product) >> total)));
}

int64_t held16(int64_t v)
{
    return std::clamp<int64_t>(v, -32768, 32767);
}

// ---- SUM and REDUCE_PROD over int16: codes grouped by the output element they reduce to, in input order.

std::vector<std::vector<int64_t>> groupsOf(const std::vector<int16_t>& input, const std::vector<int>& dims,
                                           const std::vector<int32_t>& axes)
{
    std::vector<bool> reduced(dims.size(), false);
    for (const int a : axes)
        reduced[static_cast<size_t>((a + static_cast<int>(dims.size())) % static_cast<int>(dims.size()))] = true;
    std::map<std::vector<int>, std::vector<int64_t>> groups;
    std::vector<int> at(dims.size(), 0);
    for (const int16_t v : input) {
        std::vector<int> key;
        for (size_t d = 0; d < dims.size(); ++d)
            if (!reduced[d])
                key.push_back(at[d]);
        groups[key].push_back(v);
        for (size_t d = dims.size(); d-- > 0;) {
            if (++at[d] < dims[d])
                break;
            at[d] = 0;
        }
    }
    std::vector<std::vector<int64_t>> out;
    for (auto& [key, codes] : groups)
        out.push_back(codes);
    return out;
}

std::vector<int> reducedDims(const std::vector<int>& dims, const std::vector<int32_t>& axes, bool keep)
{
    std::vector<int> out;
    for (size_t d = 0; d < dims.size(); ++d) {
        const bool reduced = std::any_of(axes.begin(), axes.end(), [&](int a) {
            return static_cast<size_t>((a + static_cast<int>(dims.size())) % static_cast<int>(dims.size())) == d;
        });
        if (!reduced)
            out.push_back(dims[d]);
        else if (keep)
            out.push_back(1);
    }
    return out;
}

int64_t refSum(const std::vector<int64_t>& codes, double real)
{
    return held16(refScale(std::accumulate(codes.begin(), codes.end(), int64_t{0}), refMultiplier(real)));
}

// The first code unscaled, each further product scaled by input scale / output scale^(1/count), the last result
// once more.
int64_t refProduct(const std::vector<int64_t>& codes, float inScale, float outScale)
{
    const double step =
        static_cast<double>(inScale) / std::pow(static_cast<double>(outScale), 1.0 / static_cast<double>(codes.size()));
    int64_t acc = codes[0];
    for (size_t i = 1; i < codes.size(); ++i)
        acc = wideScale(acc * codes[i], step);
    return held16(wideScale(acc, step));
}

struct cReduce16Case
{
    const char* label;
    s::BuiltinOperator code;
    std::vector<int> dims;
    std::vector<int32_t> axes;
    bool keep;
    float inScale, outScale;
    std::vector<int16_t> input; // empty: noise
};

TEST(TfliteQuantized16Arith, SumAndProductMatchTheReferenceArithmetic)
{
    const auto sum = s::BuiltinOperator_SUM, prod = s::BuiltinOperator_REDUCE_PROD;
    // 30000^2 x 2^5 passes 2^32: the product's int32 accumulator wraps where the reference's does.
    const std::vector<int16_t> wrapping{30000, 30000, -29999, 31111, 32767, -32768, 17, 2};
    const cReduce16Case cases[] = {
        {"sum16 over the last axis, rescaled", sum, {3, 4, 5}, {-1}, false, 0.002f, 0.01f, {}},
        {"sum16 over two axes, kept", sum, {2, 3, 4}, {0, 2}, true, 0.001f, 0.003f, {}},
        {"sum16 of the extreme codes saturates",
         sum,
         {2, 6},
         {1},
         false,
         0.001f,
         0.001f,
         {-32768, -32768, -32768, 32767, 32767, -32768, 32767, 32767, 32767, 0, 32767, 32767}},
        {"sum16 of the input's quantisation", sum, {4, 3}, {0}, false, 0.004f, 0.004f, {}},
        {"prod16 over the last axis", prod, {3, 4}, {1}, false, 0.001f, 0.002f, {}},
        {"prod16 over every axis, edge codes", prod, {2, 2}, {0, 1}, false, 1.0f / 128, 0.5f, {-32768, 32767, 0, 1}},
        {"prod16 accumulator wraps", prod, {2, 4}, {1}, false, 1.0f, 1.0f / (1 << 20), wrapping},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto input =
            c.input.empty() ? noiseCodes<int16_t>(countOfDims(c.dims), c.dims.back(), -32768, 32767) : c.input;
        cModelBuilder b;
        const int x = q16(b, "x", c.dims, c.inScale);
        const int axes = b.ints("axes", {static_cast<int>(c.axes.size())}, c.axes);
        const int y = q16(b, "y", reducedDims(c.dims, c.axes, c.keep), c.outScale);
        b.op(c.code, {x, axes}, {y}, reducerOptions(c.keep));
        b.io({x}, {y});
        std::vector<int64_t> want;
        for (const auto& group : groupsOf(input, c.dims, c.axes))
            want.push_back(c.code == sum ? refSum(group, static_cast<double>(c.inScale) / c.outScale)
                                         : refProduct(group, c.inScale, c.outScale));
        const tBytes model = b.finish();
        expectCodes16(runCodes<int16_t>(model, {input}, c.label), want);
        if (c.code == prod && c.input == wrapping)
            writeSeed("int16_reduce_prod", model);
        if (c.code == sum && c.keep)
            writeSeed("int16_sum", model);
    }
}

// ---- RSQRT over int16: the reference's table of 513 samples of 1 / sqrt over the input's range, each moved by half
// the error its interpolation makes at the midpoint of its step, restated here (in float, as it is formed), and the
// interpolation between samples over the low 7 bits of the code.

std::vector<int16_t> rsqrtSamples(float inScale, float outScale)
{
    const auto f = [outScale](float v) { return v <= 0.0f ? 32767.0f * outScale : 1.0f / std::sqrt(v); };
    const float lo = inScale * -32768.0f, hi = inScale * 32767.0f;
    const float step = (hi - lo) / 512.0f;
    const float inverse = 65536.0f / (outScale * 32767.0f - outScale * -32768.0f);
    const auto held = [](float v) { return static_cast<int16_t>(std::min(std::max(v, -32768.0f), 32767.0f)); };
    std::vector<int16_t> samples;
    for (int i = 0; i < 512; ++i) {
        const float sample = std::round(f(lo + static_cast<float>(i) * step) * inverse);
        const float interpolatedMidpoint =
            std::round((f(lo + static_cast<float>(i + 1) * step) * inverse + sample) / 2.0f);
        const float midpoint = std::round(f(lo + static_cast<float>(i) * step + step / 2.0f) * inverse);
        samples.push_back(held(sample - std::round((interpolatedMidpoint - midpoint) / 2.0f)));
    }
    samples.push_back(held(std::round(f(hi) * inverse)));
    return samples;
}

int64_t refRsqrt(const std::vector<int16_t>& samples, int16_t v)
{
    const int index = 256 + (v >> 7);
    const auto slope =
        static_cast<int16_t>(samples[static_cast<size_t>(index + 1)] - samples[static_cast<size_t>(index)]);
    return static_cast<int16_t>(samples[static_cast<size_t>(index)] +
                                static_cast<int16_t>((slope * (v & 0x7f) + 64) >> 7));
}

TEST(TfliteQuantized16Arith, RsqrtInterpolatesTheReferenceTable)
{
    const struct
    {
        const char* label;
        float inScale, outScale;
    } cases[] = {
        {"rsqrt16 of every code", 1.0f / 4096, 1.0f / 512},
        {"rsqrt16, a coarse input", 0.05f, 1.0f / 8192},
    };
    std::vector<int16_t> every(32768);
    std::iota(every.begin(), every.end(), int16_t{0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        cModelBuilder b;
        const int x = q16(b, "x", {32768}, c.inScale);
        const int y = q16(b, "y", {32768}, c.outScale);
        b.op(s::BuiltinOperator_RSQRT, {x}, {y});
        b.io({x}, {y});
        const auto samples = rsqrtSamples(c.inScale, c.outScale);
        std::vector<int64_t> want;
        for (const int16_t v : every)
            want.push_back(refRsqrt(samples, v));
        const tBytes model = b.finish();
        const auto got = runCodes<int16_t>(model, {every}, c.label);
        expectCodes16(got, want);
        // Away from 0, where the function passes the codes, the interpolation stays within two codes of it.
        for (size_t v = 1024; v < got.size(); v += 97) {
            const double real = 1.0 / std::sqrt(static_cast<double>(v) * c.inScale) / c.outScale;
            if (real < 32000.0) {
                EXPECT_NEAR(got[v], real, 2.0) << "code " << v;
            }
        }
        writeSeed("int16_rsqrt", model);
    }
    // Scales at the ends of float: the table's samples meet infinities, and the run still gives codes.
    {
        cModelBuilder b;
        const int x = q16(b, "x", {3}, 3e38f), y = q16(b, "y", {3}, 1e-45f);
        b.op(s::BuiltinOperator_RSQRT, {x}, {y});
        b.io({x}, {y});
        EXPECT_EQ(runCodes<int16_t>(b.finish(), {{0, 1, 32767}}).size(), 3u);
    }
    // A negative code fails the run, as in the reference.
    cModelBuilder b;
    const int x = q16(b, "x", {3}, 0.01f), y = q16(b, "y", {3}, 0.01f);
    b.op(s::BuiltinOperator_RSQRT, {x}, {y});
    b.io({x}, {y});
    auto loaded = loadReady(b.finish());
    ASSERT_NE(loaded->interpreter, nullptr);
    const int16_t codes[] = {4, -1, 9};
    std::copy(std::begin(codes), std::end(codes), loaded->interpreter->input_tensor(0)->data.i16);
    EXPECT_EQ(loaded->interpreter->Invoke(), kTfLiteError);
}

// ---- DIV over uint8: the reference divides centred codes through a fixed-point reciprocal good to about 2^-30,
// so away from a rounding tie its result is the rounded real quotient scaled by the quantised multiplier.

int64_t refQuotient(int x, int y, double multiplier, cQ out, cRange r, bool& nearTie)
{
    if (y < 0)
        x = -x, y = -y;
    const double q = static_cast<double>(x) / y * multiplier;
    nearTie = std::fabs(std::fabs(q - std::trunc(q)) - 0.5) < 1e-6;
    const double rounded = q < 0 ? -std::floor(-q + 0.5) : std::floor(q + 0.5);
    return std::clamp<int64_t>(static_cast<int64_t>(rounded) + out.zero, r.lo, r.hi);
}

struct cDivCase
{
    const char* label;
    std::vector<int> a, b, out;
    cQ qa, qb, qo;
    s::ActivationFunctionType activation;
};

TEST(TfliteQuantized16Arith, Uint8DivMatchesTheReferenceArithmetic)
{
    const auto none = s::ActivationFunctionType_NONE;
    const cDivCase cases[] = {
        {"uint8 div", {2, 8}, {2, 8}, {2, 8}, {0.5f, 128}, {0.05f, 100}, {0.1f, 127}, none},
        {"uint8 div, broadcast divisor, relu6",
         {3, 5},
         {1, 5},
         {3, 5},
         {0.5f, 120},
         {0.05f, 10},
         {0.1f, 0},
         s::ActivationFunctionType_RELU6},
        {"uint8 div, edge codes and zero points", {16}, {16}, {16}, {0.25f, 0}, {0.02f, 255}, {0.1f, 3}, none},
        // A multiplier of 2^4: small dividends over large divisors take the last shift past 31 bits.
        {"uint8 div, quotients below a code", {24}, {24}, {24}, {0.1f, 0}, {0.1f, 0}, {0.1f, 5}, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        cModelBuilder b;
        const int x = qTensor(b, "x", c.a, c.qa, kUint8), y = qTensor(b, "y", c.b, c.qb, kUint8),
                  z = qTensor(b, "z", c.out, c.qo, kUint8);
        s::DivOptionsT o;
        o.fused_activation_function = c.activation;
        b.op(s::BuiltinOperator_DIV, {x, y}, {z}, options(o));
        b.io({x, y}, {z});
        // The dividend takes 0, 255 and its zero point; the divisor 0 and 255 (never its own zero point).
        auto xs = noiseU8(countOfDims(c.a), 5), ys = noiseU8(countOfDims(c.b), 6);
        xs[0] = 0, xs[1] = 255, xs[2] = static_cast<uint8_t>(c.qa.zero), xs[3] = static_cast<uint8_t>(c.qa.zero + 1);
        ys[0] = 0, ys[ys.size() - 1] = 255, ys[3] = 255;
        for (auto& v : ys)
            if (v == c.qb.zero)
                v = static_cast<uint8_t>(c.qb.zero == 255 ? 254 : c.qb.zero + 1);
        const tBytes model = b.finish();
        const auto got = runU8(model, {xs, ys}, c.label);
        cRange r{0, 255};
        if (c.activation == s::ActivationFunctionType_RELU6)
            r = {std::max(0, refCode(0.0f, c.qo)), std::min(255, refCode(6.0f, c.qo))};
        const cRefMultiplier m = refMultiplier(static_cast<double>(c.qa.scale / (c.qb.scale * c.qo.scale)));
        const double multiplier = std::ldexp(static_cast<double>(m.m), m.shift - 31);
        ASSERT_EQ(got.size(), countOfDims(c.out));
        const size_t bn = countOfDims(c.b);
        for (size_t i = 0; i < got.size(); ++i) {
            bool nearTie = false;
            const int64_t want = refQuotient(xs[i] - c.qa.zero, ys[i % bn] - c.qb.zero, multiplier, c.qo, r, nearTie);
            if (nearTie)
                EXPECT_NEAR(got[i], want, 1) << "element " << i;
            else
                EXPECT_EQ(got[i], want) << "element " << i << ": " << int{xs[i]} << " / " << int{ys[i % bn]};
        }
        writeSeed("uint8_div", model);
    }
}

TEST(TfliteQuantized16Arith, Uint8DivByItsZeroPointFailsTheRun)
{
    cModelBuilder b;
    const int x = qTensor(b, "x", {4}, {0.5f, 128}, kUint8), y = qTensor(b, "y", {4}, {0.05f, 100}, kUint8);
    const int z = qTensor(b, "z", {4}, {0.1f, 127}, kUint8);
    b.op(s::BuiltinOperator_DIV, {x, y}, {z});
    b.io({x, y}, {z});
    cCollectingReporter reporter;
    auto loaded = load(b.finish(), &reporter);
    ASSERT_NE(loaded->interpreter, nullptr);
    ASSERT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteOk);
    const uint8_t xs[] = {1, 2, 3, 4}, ys[] = {7, 250, 100, 0};
    std::copy(std::begin(xs), std::end(xs), loaded->interpreter->input_tensor(0)->data.uint8);
    std::copy(std::begin(ys), std::end(ys), loaded->interpreter->input_tensor(1)->data.uint8);
    // The output is left as it was: no element is divided before the divisors are checked.
    std::fill_n(loaded->interpreter->output_tensor(0)->data.uint8, 4, uint8_t{42});
    EXPECT_EQ(loaded->interpreter->Invoke(), kTfLiteError);
    EXPECT_NE(std::find(reporter.fAll.begin(), reporter.fAll.end(), "DIV: division by 0"), reporter.fAll.end());
    EXPECT_EQ(loaded->interpreter->output_tensor(0)->data.uint8[0], 42);
}

// ---- BATCH_MATMUL with int16 activations and int8 or int16 y: 64-bit sums, the wide multiply.

struct cMatMul16Case
{
    const char* label;
    std::vector<int> x, y, out;
    bool adjX, adjY;
    float sx, sy, so;
    bool extreme; // every x -32768 and every y its lowest (-127 for int8): sums past 32 bits
};

// Runs the cases with y of codes W (zero points 0) against the 64-bit sums; keeps the adjoint case as a seed.
template <class W> void expectMatMul16(const std::vector<cMatMul16Case>& cases, const char* seed)
{
    constexpr bool int16y = std::is_same_v<W, int16_t>;
    constexpr int lowest = int16y ? -32768 : -127, highest = int16y ? 32767 : 127;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const size_t nx = countOfDims(c.x), ny = countOfDims(c.y);
        const auto xs = c.extreme ? std::vector<int16_t>(nx, -32768) : noiseCodes<int16_t>(nx, 7, -32768, 32767);
        const auto ys = c.extreme ? std::vector<W>(ny, static_cast<W>(lowest)) : noiseCodes<W>(ny, 8, lowest, highest);
        cModelBuilder b;
        const int x = q16(b, "x", c.x, c.sx);
        int y = -1;
        if constexpr (int16y) {
            y = b.values("y", kI16, c.y, ys);
            b.quantise(y, {c.sy}, {0});
        } else {
            y = qWeights(b, "y", c.y, ys, {c.sy}, 0);
        }
        const int z = q16(b, "z", c.out, c.so);
        s::BatchMatMulOptionsT o;
        o.adj_x = c.adjX;
        o.adj_y = c.adjY;
        b.op(s::BuiltinOperator_BATCH_MATMUL, {x, y}, {z}, options(o));
        b.io({x}, {z});
        const double real = static_cast<double>(c.sx) * c.sy / c.so;
        std::vector<int64_t> want;
        for (const int64_t sum : refMatMulSums(xs, c.x, 0, ys, c.y, 0, c.out, c.adjX, c.adjY))
            want.push_back(held16(wideScale(sum, real)));
        const tBytes model = b.finish();
        expectCodes16(runCodes<int16_t>(model, {xs}, c.label), want);
        if (c.adjX)
            writeSeed(seed, model);
    }
}

// The cases of both forms: one product, adjoints over broadcast batches, and sums past 32 bits (for int16 y,
// (-32768)^2 twice passes a 32-bit lane). int16 y takes a scale 256 times finer, for outputs of the same size.
std::vector<cMatMul16Case> matMul16Cases(bool int16y)
{
    const float sy = int16y ? 1.0f / 256 : 1.0f;
    return {
        {int16y ? "batch matmul 16x16" : "batch matmul 16x8",
         {2, 3, 5},
         {2, 5, 4},
         {2, 3, 4},
         false,
         false,
         0.002f,
         0.01f * sy,
         0.05f,
         false},
        {int16y ? "batch matmul 16x16, adjoints, broadcast batch" : "batch matmul 16x8, adjoints, broadcast batch",
         {3, 1, 6, 2},
         {4, 3, 6},
         {3, 4, 2, 3},
         true,
         true,
         0.001f,
         0.02f * sy,
         0.01f,
         false},
        {int16y ? "batch matmul 16x16, sums past 32 bits" : "batch matmul 16x8, sums past 32 bits",
         {1, 1100},
         {1100, 2},
         {1, 2},
         false,
         false,
         0.0001f,
         0.01f * sy,
         int16y ? 1.0f : 20.0f, // a real multiplier below 2^-31 would flush to 0
         true},
    };
}

TEST(TfliteQuantized16Arith, BatchMatMul16x8MatchesTheReferenceArithmetic)
{
    expectMatMul16<int8_t>(matMul16Cases(false), "int16_batch_matmul_int8_weights");
}

TEST(TfliteQuantized16Arith, BatchMatMul16x16MatchesTheReferenceArithmetic)
{
    expectMatMul16<int16_t>(matMul16Cases(true), "int16_batch_matmul");
}

// ---- Each form once more between float32 tensors, through QUANTIZE and DEQUANTIZE (codes times their scale, which
// QUANTIZE gives back exactly), for the oracle's runtime that takes no int16 inputs or outputs; the values must be
// the int16 model's codes times the output scale.

std::vector<float> runFromFloats(const tBytes& bytes, const std::vector<float>& input, const std::string& label)
{
    auto loaded = loadReady(bytes);
    if (loaded->interpreter == nullptr)
        return {};
    tflite::Interpreter& in = *loaded->interpreter;
    EXPECT_EQ(in.input_tensor(0)->bytes, input.size() * sizeof(float));
    std::copy(input.begin(), input.end(), in.input_tensor(0)->data.f);
    EXPECT_EQ(in.Invoke(), kTfLiteOk);
    recordCase(*loaded, label);
    const TfLiteTensor* out = in.output_tensor(0);
    return std::vector<float>(out->data.f, out->data.f + out->bytes / sizeof(float));
}

TEST(TfliteQuantized16Arith, EachFormGivesTheSameCodesBetweenFloatTensors)
{
    const struct
    {
        const char* label;
        s::BuiltinOperator code;
        std::vector<int> in, out;
        float inScale, outScale;
        bool int16y = false; // BATCH_MATMUL's y int16 rather than int8
    } cases[] = {
        {"sum16", s::BuiltinOperator_SUM, {3, 8}, {3}, 1.0f / 1024, 1.0f / 256},
        {"sum16 of one quantisation", s::BuiltinOperator_SUM, {3, 8}, {3}, 1.0f / 1024, 1.0f / 1024},
        {"prod16", s::BuiltinOperator_REDUCE_PROD, {4, 3}, {4}, 1.0f / 256, 1.0f / 64},
        {"rsqrt16", s::BuiltinOperator_RSQRT, {40}, {40}, 1.0f / 1024, 1.0f / 2048},
        {"batch matmul 16x8", s::BuiltinOperator_BATCH_MATMUL, {2, 6}, {2, 3}, 1.0f / 512, 1.0f / 64},
        {"batch matmul 16x16", s::BuiltinOperator_BATCH_MATMUL, {2, 6}, {2, 3}, 1.0f / 512, 1.0f / 4, true},
        {"div16", s::BuiltinOperator_DIV, {2, 6}, {2, 6}, 1.0f / 256, 1.0f / 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const int lowest = c.code == s::BuiltinOperator_RSQRT ? 0 : -32768;
        const auto codes = noiseCodes<int16_t>(countOfDims(c.in), 11, lowest, 32767);
        const auto model = [&](bool floats) {
            cModelBuilder b;
            int input = -1;
            const int x =
                floats ? quantisedFromFloat(b, "x", c.in, c.inScale, input) : (input = q16(b, "x", c.in, c.inScale));
            int y = q16(b, "y", c.out, c.outScale);
            if (c.code == s::BuiltinOperator_RSQRT) {
                b.op(c.code, {x}, {y});
            } else if (c.code == s::BuiltinOperator_BATCH_MATMUL) {
                const int w = c.int16y ? b.values("w", kI16, {6, 3}, noiseCodes<int16_t>(18, 12, -32768, 32767))
                                       : qWeights(b, "w", {6, 3}, noise8(18, 12, -127, 127), {0.02f}, 0);
                if (c.int16y)
                    b.quantise(w, {0.0005f}, {0});
                b.op(c.code, {x, w}, {y}, options(s::BatchMatMulOptionsT{}));
            } else if (c.code == s::BuiltinOperator_DIV) {
                // A constant divisor of every sign, never 0.
                auto divisor = noiseCodes<int16_t>(countOfDims(c.in), 13, -32768, 32767);
                for (auto& v : divisor)
                    v = v == 0 ? int16_t{1} : v;
                const int d = b.values("d", kI16, c.in, divisor);
                b.quantise(d, {1.0f / 128}, {0});
                b.op(c.code, {x, d}, {y}, options(s::DivOptionsT{}));
            } else {
                b.op(c.code, {x, b.ints("axes", {1}, {1})}, {y}, reducerOptions(false));
            }
            if (floats) {
                const int codesOut = y;
                y = b.tensor("y_float", kFloat, c.out);
                b.op(s::BuiltinOperator_DEQUANTIZE, {codesOut}, {y});
            }
            b.io({input}, {y});
            return b.finish();
        };
        const std::string label = c.label;
        const auto direct = runCodes<int16_t>(model(false), {codes}, label + ", int16 tensors");
        EXPECT_EQ(runFromFloats(model(true), asFloats(codes, c.inScale), label + ", float32 tensors"),
                  asFloats(direct, c.outScale));
    }
}

// ---- The quantisation records the reference's prepares reject, or that would take its arithmetic outside what it
// defines (a left shift past the wide multiply's 7 bits, DIV's last shift turning left).

TEST(TfliteQuantized16Arith, PreparesRefuseTheRecordsTheReferenceRejects)
{
    const auto reduce = [](s::BuiltinOperator code, float inScale, int inZero, float outScale, int outZero) {
        cModelBuilder b;
        const int x = q16(b, "x", {2, 2}, inScale, inZero);
        const int y = q16(b, "y", {2}, outScale, outZero);
        b.op(code, {x, b.ints("axes", {1}, {1})}, {y}, reducerOptions(false));
        b.io({x}, {y});
        return b.finish();
    };
    expectRefusedAtAllocation(reduce(s::BuiltinOperator_SUM, 0.01f, 0, 0.01f, 1), "SUM");
    expectRefusedAtAllocation(reduce(s::BuiltinOperator_REDUCE_PROD, 0.01f, 2, 0.01f, 0), "REDUCE_PROD");
    expectRefusedAtAllocation(reduce(s::BuiltinOperator_REDUCE_PROD, 1.0f, 0, 1.0f / (1 << 30) / 1024, 0),
                              "REDUCE_PROD");
    {
        cModelBuilder b;
        const int x = q16(b, "x", {4}, 0.01f), y = q16(b, "y", {4}, 0.01f, 5);
        b.op(s::BuiltinOperator_RSQRT, {x}, {y});
        b.io({x}, {y});
        expectRefusedAtAllocation(b.finish(), "RSQRT");
    }
    const auto divide = [](cQ qa, cQ qb, cQ qo) {
        cModelBuilder b;
        const int x = qTensor(b, "x", {4}, qa, kUint8), y = qTensor(b, "y", {4}, qb, kUint8),
                  z = qTensor(b, "z", {4}, qo, kUint8);
        b.op(s::BuiltinOperator_DIV, {x, y}, {z});
        b.io({x, y}, {z});
        return b.finish();
    };
    // A multiplier of 2^23 or more: the reference's last shift would turn left.
    expectRefusedAtAllocation(divide({10.0f, 0}, {0.001f, 0}, {0.001f, 0}), "DIV");
    {
        cModelBuilder b;
        const int x = qTensor(b, "x", {4}, {0.1f, 0}, kUint8), z = qTensor(b, "z", {4}, {0.1f, 0}, kUint8);
        const int y = b.tensor("y", kU8, {4});
        b.op(s::BuiltinOperator_DIV, {x, y}, {z});
        b.io({x, y}, {z});
        expectRefusedAtAllocation(b.finish(), "DIV");
    }
    const auto matmul = [](s::TensorType yType, int yZero, float outScale) {
        cModelBuilder b;
        const int x = q16(b, "x", {2, 3}, 1.0f);
        const int y = b.tensor("y", yType, {3, 2});
        b.quantise(y, {1.0f}, {yZero});
        const int z = q16(b, "z", {2, 2}, outScale);
        b.op(s::BuiltinOperator_BATCH_MATMUL, {x, y}, {z}, options(s::BatchMatMulOptionsT{}));
        b.io({x, y}, {z});
        return b.finish();
    };
    expectRefusedAtAllocation(matmul(kInt8, 1, 1.0f), "BATCH_MATMUL");
    expectRefusedAtAllocation(matmul(kI16, 1, 1.0f), "BATCH_MATMUL");
    expectRefusedAtAllocation(matmul(kI16, 0, 1e-4f), "BATCH_MATMUL");
    expectRefusedAtAllocation(matmul(kInt8, 0, 1e-4f), "BATCH_MATMUL");
}
} // namespace arith16

// Grouped CONV_2D in its int8 and hybrid forms: a filter depth that divides the input channels splits them into
// groups, filter o reading the channels of group o / (filters per group). Against the reference arithmetic written
// again here in 64 bits, bit-exact on both kernel paths (no engine takes a grouped node), and the shapes and
// activations the reference refuses. Also the 16x8 CONV_2D's products, on both paths (AVX2 where the processor has
// it, SSE2 on the reference kernels), at the edges of their blocks and lanes.

#include "tests/platform/kits/tflite_min/QuantizedReference.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace {
using namespace QuantizedModels;

struct cGroupedCase
{
    const char* label;
    int batches, h, w, ci, depth, co, kh, kw;
    s::Padding padding;
    int stride, dilation;
    s::ActivationFunctionType activation;
    bool perChannel;
};

struct cGroupedModel
{
    tBytes bytes;
    std::vector<int8_t> weights;
    std::vector<float> scales;
    int oh, ow;
};

// floatBias: the hybrid form (float32 input, output and bias); otherwise int8 with an int32 bias.
cGroupedModel groupedModel(const cGroupedCase& c, const std::vector<int32_t>& intBias,
                           const std::vector<float>& floatBias)
{
    const bool hybrid = !floatBias.empty();
    cGroupedModel m;
    m.oh = outSize(c.padding, c.h, c.kh, c.stride, c.dilation);
    m.ow = outSize(c.padding, c.w, c.kw, c.stride, c.dilation);
    m.weights = noise8(static_cast<size_t>(c.co * c.kh * c.kw * c.depth), c.co + c.depth, -127, 127);
    m.scales = c.perChannel ? channelScales(static_cast<size_t>(c.co), 0.02f) : std::vector<float>{0.03f};
    cModelBuilder b;
    const int x =
        hybrid ? b.tensor("x", kFloat, {c.batches, c.h, c.w, c.ci}) : qTensor(b, "x", {c.batches, c.h, c.w, c.ci}, kIn);
    const int w = qWeights(b, "w", {c.co, c.kh, c.kw, c.depth}, m.weights, m.scales, 0);
    const int bias = hybrid ? b.floats("bias", {c.co}, floatBias) : b.ints("bias", {c.co}, intBias);
    const int y = hybrid ? b.tensor("y", kFloat, {c.batches, m.oh, m.ow, c.co})
                         : qTensor(b, "y", {c.batches, m.oh, m.ow, c.co}, kOut);
    b.op(s::BuiltinOperator_CONV_2D, {x, w, bias}, {y},
         conv2dOptions(c.padding, c.stride, c.stride, c.activation, c.dilation, c.dilation));
    b.model().operator_codes.back()->version = 6;
    b.io({x}, {y});
    m.bytes = b.finish();
    return m;
}

// The 64-bit sums of a grouped convolution over centred input codes, [batch, oy, ox, o].
std::vector<int64_t> groupedSums(const cGroupedCase& c, const cGroupedModel& m, const std::vector<int32_t>& codes)
{
    const int padY = padBefore(c.h, m.oh, c.kh, c.stride, c.dilation);
    const int padX = padBefore(c.w, m.ow, c.kw, c.stride, c.dilation);
    const int perGroup = c.co / (c.ci / c.depth);
    std::vector<int64_t> sums;
    for (int n = 0; n < c.batches; ++n)
        for (int oy = 0; oy < m.oh; ++oy)
            for (int ox = 0; ox < m.ow; ++ox)
                for (int o = 0; o < c.co; ++o) {
                    int64_t acc = 0;
                    for (int ky = 0; ky < c.kh; ++ky)
                        for (int kx = 0; kx < c.kw; ++kx) {
                            const int iy = oy * c.stride - padY + ky * c.dilation;
                            const int ix = ox * c.stride - padX + kx * c.dilation;
                            if (iy < 0 || iy >= c.h || ix < 0 || ix >= c.w)
                                continue;
                            for (int d = 0; d < c.depth; ++d)
                                acc += int64_t{codes[static_cast<size_t>(((n * c.h + iy) * c.w + ix) * c.ci +
                                                                         o / perGroup * c.depth + d)]} *
                                       m.weights[static_cast<size_t>(((o * c.kh + ky) * c.kw + kx) * c.depth + d)];
                        }
                    sums.push_back(acc);
                }
    return sums;
}

const auto kNone = s::ActivationFunctionType_NONE;
const auto kRelu = s::ActivationFunctionType_RELU;
const auto kRelu6 = s::ActivationFunctionType_RELU6;

const cGroupedCase kCases[] = {
    {"two groups, 3x3 same, per channel", 1, 5, 6, 4, 2, 6, 3, 3, s::Padding_SAME, 1, 1, kNone, true},
    {"four groups of one channel, valid stride 2, relu6", 1, 7, 6, 4, 1, 8, 3, 3, s::Padding_VALID, 2, 1, kRelu6, true},
    {"three groups of eight, 1x1, per tensor", 1, 4, 5, 24, 8, 9, 1, 1, s::Padding_VALID, 1, 1, kNone, false},
    {"two groups, two batches, dilation 2, relu", 2, 6, 5, 6, 3, 4, 2, 2, s::Padding_SAME, 1, 2, kRelu, true},
    // Enough work for an engine to want the node; groups of a depth off the vector widths.
    {"two groups of 20 channels, 3x3 stride 2, 32 filters", 1, 14, 13, 40, 20, 32, 3, 3, s::Padding_SAME, 2, 1, kRelu6,
     true},
};

// int8: centred codes, the bias, each channel's multiplier, the output's zero point and the activation's range.
TEST(TfliteConvolutionGrouped, Int8GroupsMatchTheReferenceArithmetic)
{
    for (const eKernelPath path : kBothKernelPaths)
        for (const cGroupedCase& c : kCases) {
            SCOPED_TRACE(std::string(kernelPathName(path)) + ": " + c.label);
            const cKernelPath held(path);
            const std::vector<int32_t> bias = biasValues(static_cast<size_t>(c.co), c.kh);
            const cGroupedModel m = groupedModel(c, bias, {});
            const auto x = noise8(static_cast<size_t>(c.batches * c.h * c.w * c.ci), c.ci + c.h);
            std::vector<int32_t> codes;
            for (const int8_t v : x)
                codes.push_back(v - kIn.zero);
            const std::vector<int64_t> sums = groupedSums(c, m, codes);
            const cRange range = refRange(c.activation, kOut);
            std::vector<int8_t> want;
            for (size_t i = 0; i < sums.size(); ++i) {
                const size_t o = i % static_cast<size_t>(c.co);
                const float ws = m.scales[m.scales.size() == 1 ? 0 : o];
                want.push_back(
                    refOut(sums[i] + bias[o], double(kIn.scale) * double(ws) / double(kOut.scale), kOut, range));
            }
            expectCodes(run8(m.bytes, {x}, std::string("int8 grouped conv ") + c.label), want);
            if (path == eKernelPath::kReference && c.activation == kRelu6 && c.stride == 2 && c.ci == 4)
                writeSeed("conv_2d_grouped_int8", m.bytes);
        }
}

// Hybrid: each batch quantised with a zero point over its range (the reference's grouped hybrid form is its
// per-channel one), the sums of centred codes scaled by the channel's scale, then the batch's, then the bias added,
// in float32 as the reference does. A filter of one scale serves every channel.
TEST(TfliteConvolutionGrouped, HybridGroupsMatchTheReferenceArithmetic)
{
    for (const eKernelPath path : kBothKernelPaths)
        for (const cGroupedCase& c : kCases) {
            SCOPED_TRACE(std::string(kernelPathName(path)) + ": " + c.label);
            const cKernelPath held(path);
            std::vector<float> bias(static_cast<size_t>(c.co));
            for (size_t i = 0; i < bias.size(); ++i)
                bias[i] = 0.375f * static_cast<float>(i % 7) - 1.0f;
            const cGroupedModel m = groupedModel(c, {}, bias);
            const size_t perBatch = static_cast<size_t>(c.h * c.w * c.ci);
            std::vector<float> x(perBatch * static_cast<size_t>(c.batches));
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = std::sin(0.7f * static_cast<float>(i)) * (2.5f + static_cast<float>(i / perBatch)) + 0.4f;
            // The reference's asymmetric quantisation of each batch: the range widened to hold 0, the zero point
            // from the end that errs less.
            std::vector<int32_t> codes;
            std::vector<float> batchScales;
            for (int n = 0; n < c.batches; ++n) {
                const auto first = x.begin() + static_cast<ptrdiff_t>(perBatch * static_cast<size_t>(n));
                const auto last = first + static_cast<ptrdiff_t>(perBatch);
                const double lo = std::min(0.0f, *std::min_element(first, last));
                const double hi = std::max(0.0f, *std::max_element(first, last));
                const double scale = (hi - lo) / 255.0;
                const double fromMin = -128.0 - lo / scale, fromMax = 127.0 - hi / scale;
                const double zeroPoint =
                    128.0 + std::abs(lo / scale) < 127.0 + std::abs(hi / scale) ? fromMin : fromMax;
                const int32_t zero = static_cast<int32_t>(std::round(std::clamp(zeroPoint, -128.0, 127.0)));
                const float inverse = 1.0f / static_cast<float>(scale);
                for (auto v = first; v != last; ++v)
                    codes.push_back(static_cast<int32_t>(std::clamp(std::round(static_cast<float>(zero) + *v * inverse),
                                                                    -128.0f, 127.0f)) -
                                    zero);
                batchScales.push_back(static_cast<float>(scale));
            }
            const std::vector<int64_t> sums = groupedSums(c, m, codes);
            const size_t perOutput = sums.size() / static_cast<size_t>(c.batches);
            std::vector<float> want;
            for (size_t i = 0; i < sums.size(); ++i) {
                const size_t o = i % static_cast<size_t>(c.co);
                float v = static_cast<float>(static_cast<int32_t>(sums[i])) * m.scales[m.scales.size() == 1 ? 0 : o] *
                              batchScales[i / perOutput] +
                          bias[o];
                if (c.activation == kRelu || c.activation == kRelu6)
                    v = std::max(v, 0.0f);
                if (c.activation == kRelu6)
                    v = std::min(v, 6.0f);
                want.push_back(v);
            }
            auto loaded = loadReady(m.bytes);
            ASSERT_NE(loaded->interpreter, nullptr);
            tflite::Interpreter& interpreter = *loaded->interpreter;
            std::copy(x.begin(), x.end(), interpreter.typed_input_tensor<float>(0));
            ASSERT_EQ(interpreter.Invoke(), kTfLiteOk);
            // The reference runs per-channel scales only: one scale leaves its grouped hybrid form without them.
            if (c.perChannel)
                recordCase(*loaded, std::string("hybrid grouped conv ") + c.label);
            const float* got = interpreter.typed_output_tensor<float>(0);
            for (size_t i = 0; i < want.size(); ++i)
                EXPECT_EQ(got[i], want[i]) << "element " << i;
            if (path == eKernelPath::kReference && c.batches == 2)
                writeSeed("conv_2d_grouped_hybrid", m.bytes);
        }
}

// Depths that do not divide the channels and filters that are not a multiple of the groups are refused in both
// forms; int16 and uint8 activations have no grouped form.
TEST(TfliteConvolutionGrouped, ShapesAndTypesWithoutAGroupedFormAreRefused)
{
    const auto model = [](s::TensorType type, int depth, int filters) {
        cModelBuilder b;
        const std::vector<int> in{1, 3, 3, 4}, out{1, 3, 3, filters};
        int x = 0, y = 0;
        if (type == kFloat) {
            x = b.tensor("x", kFloat, in);
            y = b.tensor("y", kFloat, out);
        } else {
            const bool zeroPointZero = type != s::TensorType_UINT8;
            x = b.tensor("x", type, in);
            b.quantise(x, {0.05f}, {zeroPointZero ? 0 : 128});
            y = b.tensor("y", type, out);
            b.quantise(y, {0.1f}, {zeroPointZero ? 0 : 128});
        }
        const auto weights = noise8(static_cast<size_t>(filters * depth), 3, -127, 127);
        int w = 0;
        if (type == s::TensorType_UINT8) {
            std::vector<uint8_t> codes;
            for (const int8_t v : weights)
                codes.push_back(static_cast<uint8_t>(v + 128));
            w = uConstant(b, "w", {filters, 1, 1, depth}, codes, {0.02f, 128});
        } else {
            w = qWeights(b, "w", {filters, 1, 1, depth}, weights, {0.02f}, 0);
        }
        b.op(s::BuiltinOperator_CONV_2D, {x, w}, {y}, conv2dOptions(s::Padding_SAME, 1, 1));
        b.io({x}, {y});
        return b.finish();
    };
    const struct
    {
        const char* label;
        s::TensorType type;
        int depth, filters;
    } cases[] = {
        {"int8, depth 3 of 4 channels", kInt8, 3, 6},      {"int8, 5 filters over 2 groups", kInt8, 2, 5},
        {"int8, depth 8 over 4 channels", kInt8, 8, 2},    {"hybrid, depth 3 of 4 channels", kFloat, 3, 6},
        {"hybrid, 3 filters over 4 groups", kFloat, 1, 3}, {"int16, two groups", s::TensorType_INT16, 2, 4},
        {"uint8, two groups", s::TensorType_UINT8, 2, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expectRefusedAtAllocation(model(c.type, c.depth, c.filters), "CONV_2D");
    }
}

// The 16x8 products take pixels by fours, weight rows by twos and values by eights or sixteens, moving lanes to 64
// bits every 1024 values: pixel counts, filters and depths off those steps, and the extreme codes (-32768 times
// -128 over 2056 values passes 2^32), against 64-bit sums; an int32 bias wraps the sum as the reference does.
TEST(TfliteConvolutionGrouped, Wide16ProductsMatchTheReferenceAtTheirBlocksEdges)
{
    struct cCase
    {
        const char* label;
        int h, w, ci, co, k;
        bool extreme, int64Bias;
    };
    const cCase cases[] = {
        {"extreme codes, 1x1 over 2056 channels, 5 pixels, 3 filters", 1, 5, 2056, 3, 1, true, true},
        {"extreme codes, int32 bias wrapping", 1, 5, 2056, 3, 1, true, false},
        {"3x3 same over 2 channels, 7x6 pixels, 9 filters", 7, 6, 2, 9, 3, false, true},
        {"3x3 same over 13 channels, 3x3 pixels, 2 filters", 3, 3, 13, 2, 3, false, true},
        {"1x1 over 40 channels, 2x3 pixels, 1 filter", 2, 3, 40, 1, 1, false, false},
    };
    const float inScale = 0.0001f, outScale = 0.05f;
    for (const eKernelPath path : kBothKernelPaths)
        for (const cCase& c : cases) {
            SCOPED_TRACE(std::string(kernelPathName(path)) + ": " + c.label);
            const cKernelPath held(path);
            const size_t depth = static_cast<size_t>(c.k * c.k * c.ci);
            const auto weights = c.extreme ? std::vector<int8_t>(depth * static_cast<size_t>(c.co), -128)
                                           : noise8(depth * static_cast<size_t>(c.co), c.ci, -128, 127);
            const auto input = c.extreme
                                   ? std::vector<int16_t>(static_cast<size_t>(c.h * c.w * c.ci), -32768)
                                   : noiseCodes<int16_t>(static_cast<size_t>(c.h * c.w * c.ci), c.co, -32768, 32767);
            const std::vector<float> scales = channelScales(static_cast<size_t>(c.co), 0.001f);
            std::vector<int64_t> bias(static_cast<size_t>(c.co));
            for (size_t i = 0; i < bias.size(); ++i)
                bias[i] = c.int64Bias ? int64_t{1} << 33 : 1 << 30;
            cModelBuilder b;
            const int x = b.tensor("x", s::TensorType_INT16, {1, c.h, c.w, c.ci});
            b.quantise(x, {inScale}, {0});
            const int w = qWeights(b, "w", {c.co, c.k, c.k, c.ci}, weights, scales, 0);
            const int bi = c.int64Bias ? b.values("bias", s::TensorType_INT64, {c.co}, bias)
                                       : b.ints("bias", {c.co}, std::vector<int32_t>(bias.begin(), bias.end()));
            const int y = b.tensor("y", s::TensorType_INT16, {1, c.h, c.w, c.co});
            b.quantise(y, {outScale}, {0});
            b.op(s::BuiltinOperator_CONV_2D, {x, w, bi}, {y}, conv2dOptions(s::Padding_SAME, 1, 1));
            b.io({x}, {y});
            std::vector<int16_t> want;
            const int pad = c.k / 2;
            for (int oy = 0; oy < c.h; ++oy)
                for (int ox = 0; ox < c.w; ++ox)
                    for (int o = 0; o < c.co; ++o) {
                        int64_t sum = bias[static_cast<size_t>(o)];
                        for (int ky = 0; ky < c.k; ++ky)
                            for (int kx = 0; kx < c.k; ++kx) {
                                const int iy = oy - pad + ky, ix = ox - pad + kx;
                                if (iy < 0 || iy >= c.h || ix < 0 || ix >= c.w)
                                    continue;
                                for (int d = 0; d < c.ci; ++d)
                                    sum += int64_t{input[static_cast<size_t>((iy * c.w + ix) * c.ci + d)]} *
                                           weights[static_cast<size_t>(((o * c.k + ky) * c.k + kx) * c.ci + d)];
                            }
                        const cRefMultiplier m =
                            refMultiplier(double(inScale) * scales[static_cast<size_t>(o)] / outScale);
                        int64_t scaled = 0;
                        if (c.int64Bias) {
                            // The wide multiply: the multiplier rounded to 16 bits, one rounding shift.
                            const int64_t reduced = (m.m + 32768) >> 16;
                            const int total = 15 - m.shift;
                            scaled = (sum * reduced + (int64_t{1} << (total - 1))) >> total;
                        } else {
                            scaled = refScale(static_cast<int32_t>(static_cast<uint32_t>(sum)), m);
                        }
                        want.push_back(static_cast<int16_t>(std::clamp<int64_t>(scaled, -32768, 32767)));
                    }
            EXPECT_EQ(runCodes<int16_t>(b.finish(), {input}, std::string("wide16 conv, ") + c.label), want);
        }
}

// The 16x8 DEPTHWISE_CONV_2D gathers eight channels' products in 32-bit lanes over the taps: a 23x23 window of the
// extreme codes (529 products of 2^22 pass 2^31) and a ninth channel outside the lanes, on both paths.
TEST(TfliteConvolutionGrouped, Wide16DepthwiseSumsStayExactOverManyTaps)
{
    const int k = 23, channels = 9;
    const size_t taps = static_cast<size_t>(k * k);
    const float inScale = 0.0001f, outScale = 5.0f;
    const std::vector<float> scales = channelScales(channels, 0.001f);
    for (const eKernelPath path : kBothKernelPaths) {
        SCOPED_TRACE(kernelPathName(path));
        const cKernelPath held(path);
        cModelBuilder b;
        const int x = b.tensor("x", s::TensorType_INT16, {1, k, k, channels});
        b.quantise(x, {inScale}, {0});
        const int w = qWeights(b, "w", {1, k, k, channels}, std::vector<int8_t>(taps * channels, -128), scales, 3);
        const std::vector<int64_t> bias(channels, int64_t{1} << 32);
        const int bi = b.values("bias", s::TensorType_INT64, {channels}, bias);
        const int y = b.tensor("y", s::TensorType_INT16, {1, 1, 1, channels});
        b.quantise(y, {outScale}, {0});
        b.op(s::BuiltinOperator_DEPTHWISE_CONV_2D, {x, w, bi}, {y}, depthwiseOptions(s::Padding_VALID, 1, 1, 1));
        b.io({x}, {y});
        std::vector<int16_t> want;
        for (int c = 0; c < channels; ++c) {
            const int64_t sum = int64_t{32768} * 128 * static_cast<int64_t>(taps) + bias[static_cast<size_t>(c)];
            const cRefMultiplier m = refMultiplier(double(inScale) * scales[static_cast<size_t>(c)] / outScale);
            // The wide multiply: the multiplier rounded to 16 bits, one rounding shift.
            const int total = 15 - m.shift;
            const int64_t scaled = (sum * ((m.m + 32768) >> 16) + (int64_t{1} << (total - 1))) >> total;
            want.push_back(static_cast<int16_t>(std::clamp<int64_t>(scaled, -32768, 32767)));
        }
        EXPECT_EQ(runCodes<int16_t>(b.finish(), {std::vector<int16_t>(taps * channels, -32768)}), want);
    }
}
} // namespace

// The uint8 asymmetric forms, as older converters wrote them: every tensor one scale and a zero point of its own,
// weights included. The dense, convolution, element-wise, pooling, concatenation and MEAN forms against the reference
// integer arithmetic written again here in 64 bits; LOGISTIC, TANH, SOFTMAX and LOG_SOFTMAX, whose fixed-point series
// are not restated, against the int8 form of the same arithmetic (the codes 128 apart) and within one quantum of the
// function; and the records the reference's prepare refuses (a whole uint8 classifier: CrossFamily_test.cpp).

#include "tests/platform/kits/tflite_min/QuantizedReference.h"

#include <functional>
#include <numeric>
#include <optional>

#include <gtest/gtest.h>

namespace {
using namespace QuantizedModels;

constexpr auto kNone = s::ActivationFunctionType_NONE;
constexpr auto kRelu = s::ActivationFunctionType_RELU;
constexpr auto kRelu6 = s::ActivationFunctionType_RELU6;
constexpr auto kReluN1To1 = s::ActivationFunctionType_RELU_N1_TO_1;

// ---- FULLY_CONNECTED, CONV_2D, DEPTHWISE_CONV_2D and TRANSPOSE_CONV: sums of (input - zero) x (weight - zero).

struct cDenseCase
{
    // One FULLY_CONNECTED record. The input is batches x depth and the weights are units x depth,
    // row by row, so the weight of unit u for input d sits at u * depth + d.
    const char* label;
    int batches, depth, units;
    cQ in, w, out;
    s::ActivationFunctionType activation;
    bool bias;
    bool int16Output = false; // FULLY_CONNECTED's older 16-bit output: codes of zero point 0, no output offset
};

// Each case is built as a model of one operator, run on both kernel paths, and compared code for
// code with sums formed here from the same weights, bias and input. After the loops a separate
// record checks the refusal of a 16-bit output with an offset.
TEST(TfliteUint8, DenseLayersMatchTheReferenceArithmetic)
{
    // The second case puts zero points at the ends of the code range: centred inputs run from 0 to
    // 255 and centred weights from -255 to 0, so each product is zero or negative. The other cases
    // mix signs, odd depths and the presence of a bias.
    const cDenseCase cases[] = {
        {"uint8 dense, bias", 3, 19, 5, {0.05f, 131}, {0.02f, 120}, {0.12f, 140}, kNone, true},
        {"uint8 dense, relu, zero points at the ends", 2, 8, 4, {0.04f, 0}, {0.03f, 255}, {0.09f, 0}, kRelu, true},
        {"uint8 dense, relu6, no bias", 1, 33, 7, {0.07f, 255}, {0.01f, 3}, {0.05f, 128}, kRelu6, false},
        {"uint8 dense, relu_n1_to_1", 4, 5, 3, {0.02f, 100}, {0.05f, 77}, {0.01f, 99}, kReluN1To1, true},
        {"uint8 to int16 dense, bias", 3, 19, 5, {0.05f, 131}, {0.02f, 120}, {1.0f / 4096, 0}, kNone, true, true},
        {"uint8 to int16 dense, relu, saturating",
         2,
         40,
         6,
         {0.04f, 7},
         {0.03f, 250},
         {1.0f / 32768, 0},
         kRelu,
         false,
         true},
        {"uint8 to int16 dense, relu6, multiplier above 1",
         1,
         8,
         3,
         {0.5f, 128},
         {0.5f, 100},
         {0.01f, 0},
         kRelu6,
         true,
         true},
    };
    for (const eKernelPath path : kBothKernelPaths) {
        SCOPED_TRACE(kernelPathName(path));
        // The object needs a name: it then lives through the whole pass over the cases, where an
        // unnamed temporary would be destroyed at the end of this statement.
        const cKernelPath held(path);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            const auto weights = noiseU8(static_cast<size_t>(c.units * c.depth), c.depth);
            const auto bias = biasValues(static_cast<size_t>(c.units), c.units);
            cModelBuilder b;
            const int x = qTensor(b, "x", {c.batches, c.depth}, c.in, kUint8);
            const int w = uConstant(b, "w", {c.units, c.depth}, weights, c.w);
            const int y = c.int16Output ? b.tensor("y", s::TensorType_INT16, {c.batches, c.units})
                                        : qTensor(b, "y", {c.batches, c.units}, c.out, kUint8);
            if (c.int16Output)
                b.quantise(y, {c.out.scale}, {0});
            // An input index of -1 marks an optional tensor as absent, which is how a dense record
            // without bias is written.
            b.op(s::BuiltinOperator_FULLY_CONNECTED, {x, w, c.bias ? uBias(b, bias, c.in, c.w) : -1}, {y},
                 fcOptions(c.activation));
            b.io({x}, {y});
            const auto input = noiseU8(static_cast<size_t>(c.batches * c.depth), c.batches + 5);
            std::vector<uint8_t> want;
            // Both lists are filled for each case, and the one that matches the case's output type
            // is compared below. For the 16-bit relu6 case at scale 0.01 the upper bound is 6 /
            // 0.01 = 600, far inside the type's range.
            std::vector<int16_t> want16;
            // The int16 output's range is that of the type, the activation's bounds quantised the same way.
            const QuantizedModels::cRange r16{c.activation == kNone ? -32768 : refCode(0.0f, c.out),
                                              c.activation == kRelu6 ? refCode(6.0f, c.out) : 32767};
            for (int r = 0; r < c.batches; ++r)
                for (int u = 0; u < c.units; ++u) {
                    // The bias joins the sum unscaled, because its codes have the scale input x
                    // weight and zero point 0, the same unit as the products. The sum is 64 bits
                    // wide, so it cannot wrap at these sizes.
                    int64_t acc = c.bias ? bias[static_cast<size_t>(u)] : 0;
                    for (int d = 0; d < c.depth; ++d)
                        acc += int64_t{input[static_cast<size_t>(r * c.depth + d)] - c.in.zero} *
                               (weights[static_cast<size_t>(u * c.depth + d)] - c.w.zero);
                    // The ratio that turns the sum into output codes, widened to double before
                    // multiplying. In the first case it is 0.05 x 0.02 / 0.12 = 0.00833, so a sum
                    // of 1200 gives 10 and, with the zero point 140, code 150. In the last case it
                    // is 0.5 x 0.5 / 0.01 = 25, hence the label about a multiplier above 1.
                    const double real = double(c.in.scale) * double(c.w.scale) / double(c.out.scale);
                    want.push_back(refOut<uint8_t>(acc, real, c.out, refRange<uint8_t>(c.activation, c.out)));
                    // The 16-bit code is the scaled sum itself, with no zero point added before
                    // the clamp. In the saturating case the multiplier is 0.04 x 0.03 x 32768,
                    // about 39.3, so a sum above roughly 833 already reaches 32767.
                    want16.push_back(
                        static_cast<int16_t>(std::clamp<int64_t>(refScale(acc, refMultiplier(real)), r16.lo, r16.hi)));
                }
            if (c.int16Output) {
                writeSeed("fully_connected_uint8_to_int16", b.finish());
                // The extra parentheses keep the comma of the template arguments from being read
                // as a separator between the macro's own arguments.
                EXPECT_EQ((runCodes<uint8_t, int16_t>(b.finish(), {input}, c.label)), want16);
            } else {
                expectCodes(runU8(b.finish(), {input}, c.label), want);
            }
        }
    }
    // Only codes of zero point 0: the reference has no output offset for them.
    cModelBuilder b;
    const int x = qTensor(b, "x", {1, 4}, {0.05f, 119}, kUint8);
    const int w = uConstant(b, "w", {2, 4}, noiseU8(8, 1), {0.03f, 135});
    const int y = b.tensor("y", s::TensorType_INT16, {1, 2});
    // The zero point of 5 is what sets this record apart from the 16-bit cases accepted above,
    // whose outputs have zero point 0; leaving out the bias is not the reason, since a case above
    // does that too.
    b.quantise(y, {0.001f}, {5});
    b.op(s::BuiltinOperator_FULLY_CONNECTED, {x, w, -1}, {y}, fcOptions(kNone));
    b.io({x}, {y});
    expectRefusedAtAllocation(b.finish(), "FULLY_CONNECTED");
}

TEST(TfliteUint8, ConvolutionsMatchTheReferenceArithmetic)
{
    const auto same = s::Padding_SAME, valid = s::Padding_VALID;
    // After the label come height, width, input and output channels, the two filter sides,
    // padding, stride, dilation and depth multiplier. A multiplier of 0 stands for CONV_2D;
    // depthwise rows leave the output channels at 0, as these follow from input channels x
    // multiplier, 3 x 2 = 6 in the stride 2 row. A side of 2 at dilation 2 spans 3 pixels.
    const cConvCase cases[] = {
        {"uint8 conv 3x3 same, odd sizes", 5, 7, 3, 4, 3, 3, same, 1, 1, 0, kNone, false},
        {"uint8 conv 3x2 valid stride 2, relu", 7, 6, 2, 3, 3, 2, valid, 2, 1, 0, kRelu, false},
        {"uint8 conv 2x2 same stride 2 dilation 2, relu6", 6, 5, 4, 5, 2, 2, same, 2, 2, 0, kRelu6, false},
        {"uint8 conv 3x3 same, 17 input channels", 4, 4, 17, 2, 3, 3, same, 1, 1, 0, kNone, false},
        {"uint8 conv 1x1, 37 to 29 channels", 5, 3, 37, 29, 1, 1, valid, 1, 1, 0, kRelu6, false},
        {"uint8 depthwise 3x3 same", 5, 6, 4, 0, 3, 3, same, 1, 1, 1, kNone, false},
        {"uint8 depthwise 3x3 valid stride 2, multiplier 2, relu6", 7, 7, 3, 0, 3, 3, valid, 2, 1, 2, kRelu6, false},
        {"uint8 depthwise 2x3 same dilation 2, multiplier 3, relu", 6, 6, 2, 0, 2, 3, same, 1, 2, 3, kRelu, false},
    };
    for (const eKernelPath path : kBothKernelPaths) {
        SCOPED_TRACE(kernelPathName(path));
        const cKernelPath held(path);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            // The built model is kept whole rather than reduced to its bytes, because refConv
            // below needs it as well to work out the expected codes for the same record.
            const auto m = convModel<uint8_t>(c);
            const auto x = noiseU8(static_cast<size_t>(c.h * c.w * c.ci), c.ci + c.h);
            expectCodes(runU8(m.bytes, {x}, c.label), refConv(c, m, x));
        }
    }
}

// TRANSPOSE_CONV: each input pixel's centred codes scattered through the centred filter, cropped by the forward
// padding.
TEST(TfliteUint8, TransposeConvolutionMatchesTheReferenceArithmetic)
{
    // h and w are the input's size, oh and ow the output's. The filter is k x k and one stride
    // serves both directions.
    struct cCase
    {
        const char* label;
        int h, w, ci, co, k, stride, oh, ow;
        s::Padding padding;
        s::ActivationFunctionType activation;
    };
    // The output size is given in the record, so it has to agree with the padding. SAME gives
    // input x stride, 3 x 2 = 6 by 4 x 2 = 8; VALID gives (input - 1) x stride + k, (3 - 1) x 2 +
    // 3 = 7.
    const cCase cases[] = {
        {"uint8 transpose conv stride 2 same", 3, 4, 2, 3, 3, 2, 6, 8, s::Padding_SAME, kNone},
        {"uint8 transpose conv stride 2 valid, relu", 3, 3, 3, 2, 3, 2, 7, 7, s::Padding_VALID, kRelu},
        {"uint8 transpose conv stride 1 same, 11 channels", 4, 3, 11, 4, 2, 1, 4, 3, s::Padding_SAME, kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto weights = noiseU8(static_cast<size_t>(c.co * c.k * c.k * c.ci), c.k + c.co);
        const auto bias = biasValues(static_cast<size_t>(c.co), c.ci);
        cModelBuilder b;
        const int shape = b.ints("output_shape", {4}, {1, c.oh, c.ow, c.co});
        const int w = uConstant(b, "w", {c.co, c.k, c.k, c.ci}, weights, kWeightsU8);
        const int x = qTensor(b, "x", {1, c.h, c.w, c.ci}, kInU8, kUint8);
        const int y = qTensor(b, "y", {1, c.oh, c.ow, c.co}, kOutU8, kUint8);
        // The operator's inputs come in the order output shape, filter, image, bias, so the image
        // is third here and not first. The filter's dimensions start with the output channels,
        // which the index into the weights below relies on.
        b.op(s::BuiltinOperator_TRANSPOSE_CONV, {shape, w, x, uBias(b, bias, kInU8, kWeightsU8)}, {y},
             transposeConvOptions(c.padding, c.stride, c.stride, c.activation));
        b.model().operator_codes.back()->version = 3; // the bias input
        b.io({x}, {y});
        const auto input = noiseU8(static_cast<size_t>(c.h * c.w * c.ci), c.h);
        // The forward padding of a convolution from the output's size back to the input's.
        const int padY = c.padding == s::Padding_SAME ? std::max((c.h - 1) * c.stride + c.k - c.oh, 0) / 2 : 0;
        // Half of the surplus is cropped before the image, rounded down. For width 4, stride 2,
        // filter 3 and output 8 the surplus is (4 - 1) x 2 + 3 - 8 = 1, half of it is 0, and the
        // one extra column falls off the far side.
        const int padX = c.padding == s::Padding_SAME ? std::max((c.w - 1) * c.stride + c.k - c.ow, 0) / 2 : 0;
        // Neighbouring input pixels reach the same output pixel when the filter is wider than the
        // stride, so the full sums are gathered first. Scaling or clamping each contribution on
        // its own would round several times and give other codes.
        std::vector<int64_t> acc(static_cast<size_t>(c.oh * c.ow * c.co), 0);
        for (int iy = 0; iy < c.h; ++iy)
            for (int ix = 0; ix < c.w; ++ix)
                for (int ky = 0; ky < c.k; ++ky)
                    for (int kx = 0; kx < c.k; ++kx) {
                        const int oy = iy * c.stride - padY + ky, ox = ix * c.stride - padX + kx;
                        // This test does the cropping. Input column 3 at stride 2 with filter
                        // column 2 lands on 3 x 2 - 0 + 2 = 8, one past an output 8 wide, and is
                        // dropped.
                        if (oy < 0 || oy >= c.oh || ox < 0 || ox >= c.ow)
                            continue;
                        for (int oc = 0; oc < c.co; ++oc)
                            for (int ic = 0; ic < c.ci; ++ic)
                                acc[static_cast<size_t>((oy * c.ow + ox) * c.co + oc)] +=
                                    int64_t{input[static_cast<size_t>((iy * c.w + ix) * c.ci + ic)] - kInU8.zero} *
                                    (weights[static_cast<size_t>(((oc * c.k + ky) * c.k + kx) * c.ci + ic)] -
                                     kWeightsU8.zero);
                    }
        std::vector<uint8_t> want;
        // The bias is added once per output element, after the scattering; inside it, the bias
        // would be counted once per contribution. Channels are the innermost dimension, so the
        // index modulo the channel count picks the channel.
        for (size_t i = 0; i < acc.size(); ++i)
            want.push_back(refOut<uint8_t>(acc[i] + bias[i % static_cast<size_t>(c.co)],
                                           double(kInU8.scale) * double(kWeightsU8.scale) / double(kOutU8.scale),
                                           kOutU8, refRange<uint8_t>(c.activation, kOutU8)));
        expectCodes(runU8(b.finish(), {input}, c.label), want);
    }
}

// ---- ADD, SUB and MUL with the NumPy broadcast.

TEST(TfliteUint8, AddSubMulMatchTheReferenceArithmetic)
{
    struct cCase
    {
        const char* label;
        s::BuiltinOperator code;
        std::vector<int> a, b, out;
        cQ qa, qb, qo;
        s::ActivationFunctionType activation;
    };
    const auto add = s::BuiltinOperator_ADD, sub = s::BuiltinOperator_SUB, mul = s::BuiltinOperator_MUL;
    // The shapes cover equal operands, a lone row against three dimensions, a column against a
    // row, and operands of different rank that each stretch the other: {4, 1, 3} with {2, 1} gives
    // {4, 2, 3}.
    const cCase cases[] = {
        {"uint8 add", add, {2, 3, 4}, {2, 3, 4}, {2, 3, 4}, {0.05f, 128}, {0.03f, 100}, {0.07f, 120}, kNone},
        {"uint8 add, broadcast row, relu", add, {2, 3, 4}, {4}, {2, 3, 4}, {0.02f, 0}, {0.09f, 255}, {0.1f, 7}, kRelu},
        {"uint8 sub, broadcast column", sub, {3, 1}, {1, 5}, {3, 5}, {0.04f, 30}, {0.04f, 200}, {0.05f, 128}, kNone},
        {"uint8 sub, relu6", sub, {7}, {7}, {7}, {0.1f, 128}, {0.01f, 60}, {0.03f, 0}, kRelu6},
        {"uint8 mul", mul, {2, 5}, {2, 5}, {2, 5}, {0.05f, 128}, {0.02f, 90}, {0.03f, 110}, kNone},
        {"uint8 mul, broadcast, relu_n1_to_1",
         mul,
         {4, 1, 3},
         {2, 1},
         {4, 2, 3},
         {0.02f, 3},
         {0.05f, 250},
         {0.01f, 128},
         kReluN1To1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        cModelBuilder b;
        const int x = qTensor(b, "a", c.a, c.qa, kUint8);
        const int y = qTensor(b, "b", c.b, c.qb, kUint8);
        const int z = qTensor(b, "out", c.out, c.qo, kUint8);
        elementWise(b, c.code, x, y, z, c.activation);
        b.io({x, y}, {z});
        // The number of elements of a shape, as the product of its dimensions starting from 1.
        const auto count = [](const std::vector<int>& d) {
            return static_cast<size_t>(std::accumulate(d.begin(), d.end(), 1, std::multiplies<>()));
        };
        const auto va = noiseU8(count(c.a), 1), vb = noiseU8(count(c.b), 2);
        const QuantizedModels::cRange range = refRange<uint8_t>(c.activation, c.qo);
        std::vector<uint8_t> want;
        for (size_t i = 0; i < count(c.out); ++i) {
            // The element of each input an output element reads: the broadcast's index, dimension by dimension.
            size_t ia = 0, ib = 0, rest = i, sa = 1, sb = 1;
            // Goes from the innermost dimension outwards, peeling one coordinate off the flat
            // index at each step; comparing before the decrement lets the unsigned counter stop
            // after 0. Element 10 of {4, 2, 3} has the coordinates 1, 1, 1, which read element 1 x
            // 3 + 1 = 4 of {4, 1, 3} and element 1 of {2, 1}.
            for (size_t d = c.out.size(); d-- > 0;) {
                const size_t coordinate = rest % static_cast<size_t>(c.out[d]);
                rest /= static_cast<size_t>(c.out[d]);
                // Shapes are aligned at their last dimension. For {4} against {2, 3, 4}, output
                // dimension 2 maps to 2 + 1 - 3 = 0, and dimensions 0 and 1 have no partner,
                // marked by SIZE_MAX. The comparison comes before the subtraction because the
                // unsigned difference would wrap.
                const size_t da = d + c.a.size() >= c.out.size() ? d + c.a.size() - c.out.size() : SIZE_MAX;
                const size_t db = d + c.b.size() >= c.out.size() ? d + c.b.size() - c.out.size() : SIZE_MAX;
                if (da != SIZE_MAX) {
                    // A dimension of size 1 is stretched: whatever the output's coordinate, it
                    // adds nothing to the index. The stride must grow after it is used, as it is
                    // the product of the dimensions further in.
                    ia += (c.a[da] == 1 ? 0 : coordinate) * sa;
                    sa *= static_cast<size_t>(c.a[da]);
                }
                if (db != SIZE_MAX) {
                    ib += (c.b[db] == 1 ? 0 : coordinate) * sb;
                    sb *= static_cast<size_t>(c.b[db]);
                }
            }
            const int64_t ca = va[ia] - c.qa.zero, cb = vb[ib] - c.qb.zero;
            // A product of centred codes has the scale qa x qb, so a single rescaling is enough.
            // In the first mul case the ratio is 0.05 x 0.02 / 0.03, about 0.0333: centred codes
            // 60 and 10 give 600, then 20, then code 130 with the zero point 110.
            if (c.code == mul) {
                want.push_back(refOut<uint8_t>(ca * cb, double(c.qa.scale) * double(c.qb.scale) / double(c.qo.scale),
                                               c.qo, range));
                continue;
            }
            // Both sides shifted left by 20 bits and scaled to twice the larger input scale (formed in float).
            const double twiceMax = 2 * std::max(c.qa.scale, c.qb.scale);
            // The shift keeps fraction bits through the rounding of each side; 255 << 20 is
            // 267386880, which still fits in 32 bits. The side with the larger scale gets the
            // multiplier one half, the other a smaller one. For scales 0.05 and 0.03 they are 0.5
            // and 0.3.
            const int64_t s1 = refScale(ca << 20, refMultiplier(c.qa.scale / twiceMax));
            const int64_t s2 = refScale(cb << 20, refMultiplier(c.qb.scale / twiceMax));
            // Both sides now share one scale, so they can be added or subtracted, and the final
            // ratio takes the shift out again. In the first add case centred codes 10 and 10
            // become 5 and 3 times 2^20; 8 x 0.1 / 0.07 is 11.4, which gives 11 and code 131.
            want.push_back(refOut<uint8_t>(c.code == add ? s1 + s2 : s1 - s2,
                                           twiceMax / ((1 << 20) * double(c.qo.scale)), c.qo, range));
        }
        expectCodes(runU8(b.finish(), {va, vb}, c.label), want);
    }
}

// ---- The comparisons: each side centred, shifted left by 8 bits and scaled by its own scale, then compared.

TEST(TfliteUint8, ComparisonsMatchTheReferenceArithmetic)
{
    // Each operator is paired with the comparison it must agree with, applied to the scaled 64-bit
    // values rather than to the raw codes, whose scales differ.
    const std::pair<s::BuiltinOperator, std::function<bool(int64_t, int64_t)>> ops[] = {
        {s::BuiltinOperator_EQUAL, std::equal_to<>()},  {s::BuiltinOperator_NOT_EQUAL, std::not_equal_to<>()},
        {s::BuiltinOperator_LESS, std::less<>()},       {s::BuiltinOperator_LESS_EQUAL, std::less_equal<>()},
        {s::BuiltinOperator_GREATER, std::greater<>()}, {s::BuiltinOperator_GREATER_EQUAL, std::greater_equal<>()},
    };
    const cQ qa{0.05f, 128}, qb{0.1f, 64};
    std::vector<uint8_t> va(256), vb(256);
    std::iota(va.begin(), va.end(), uint8_t{0});
    // One step of b is worth two steps of a. Division truncates towards zero, so odd i falls on
    // both sides: at 127 b is code 64, which is 0.0 against -0.05 in a, and at 129 it is 0.0
    // against 0.05. Less, equal and greater all occur.
    for (size_t i = 0; i < vb.size(); ++i)
        vb[i] = static_cast<uint8_t>(64 + (static_cast<int>(i) - 128) / 2); // equal values where i is even
    for (const auto& [code, holds] : ops) {
        SCOPED_TRACE(s::EnumNameBuiltinOperator(code));
        cModelBuilder b;
        const int x = qTensor(b, "a", {256}, qa, kUint8);
        const int y = qTensor(b, "b", {256}, qb, kUint8);
        const int z = b.tensor("out", s::TensorType_BOOL, {256});
        b.op(code, {x, y}, {z});
        b.io({x, y}, {z});
        const auto got = runU8(b.finish(), {va, vb}, std::string("uint8 ") + s::EnumNameBuiltinOperator(code));
        // The size is asserted, not just expected, so that a failed run with a short result ends
        // here instead of being indexed past its end.
        ASSERT_EQ(got.size(), 256u);
        for (size_t i = 0; i < 256; ++i) {
            // The shift keeps small differences alive. Code 129 of a is centred to 1, and 256 x
            // 0.05 = 12.8 rounds to 13, which differs from 0; without the shift 0.05 would round
            // to 0 and compare equal to it.
            const int64_t left = refScale(int64_t{va[i] - qa.zero} << 8, refMultiplier(qa.scale));
            const int64_t right = refScale(int64_t{vb[i] - qb.zero} << 8, refMultiplier(qb.scale));
            EXPECT_EQ(got[i] != 0, holds(left, right)) << "element " << i;
        }
    }
}

// ---- Functions of one input: every uint8 code against the int8 form's code 128 below.

struct cUnaryU8
{
    const char* label;
    s::BuiltinOperator code;
    cQ in, out;
    std::function<double(double)> f; // the real function, where the kernel's series are not restated
    float alpha = 0.0f;              // LEAKY_RELU
};

// Builds a model of one operator with one input and one output of the same type. The 256 elements
// have room for each 8-bit code once, and the shape {2, 128} makes two rows for the functions that
// work along the last dimension. The zero points are used as given, so a caller asking for int8
// must lower them by 128 itself. Alpha is read for LEAKY_RELU alone.
tBytes unaryModel(s::BuiltinOperator code, s::TensorType type, cQ in, cQ out, float alpha)
{
    cModelBuilder b;
    const int x = b.tensor("x", type, {2, 128});
    b.quantise(x, {in.scale}, {in.zero});
    const int y = b.tensor("y", type, {2, 128});
    b.quantise(y, {out.scale}, {out.zero});
    if (code == s::BuiltinOperator_LEAKY_RELU) {
        s::LeakyReluOptionsT o;
        o.alpha = alpha;
        b.op(code, {x}, {y}, options(o));
    } else if (code == s::BuiltinOperator_SOFTMAX) {
        b.op(code, {x}, {y}, softmaxOptions(1.0f));
    } else if (code == s::BuiltinOperator_GELU) {
        b.op(code, {x}, {y});
        b.model().operator_codes.back()->version = 2; // the quantised forms
    } else {
        b.op(code, {x}, {y});
    }
    b.io({x}, {y});
    return b.finish();
}

TEST(TfliteUint8, FunctionsOfOneInputAreTheInt8ArithmeticOffset)
{
    const auto logistic = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
    const auto tanh = [](double v) { return std::tanh(v); };
    // The product form of hard swish: 0 up to -3, the identity from 3 on, and for example 1 x 4 /
    // 6 = 0.667 at 1.
    const auto hardSwish = [](double v) { return v * std::clamp(v + 3.0, 0.0, 6.0) / 6.0; };
    // LOGISTIC and TANH keep one output quantisation each, since others are refused at allocation,
    // as the last test shows. For the rest the scales decide which limit is met first: relu6 at
    // scale 0.02 ends at 255 x 0.02 = 5.1, so the code range cuts before 6, while relu_n1_to_1 at
    // 1/127 around 127 puts its bounds at codes 0 and 254.
    const cUnaryU8 cases[] = {
        {"uint8 logistic", s::BuiltinOperator_LOGISTIC, {0.06f, 123}, {1.0f / 256, 0}, logistic},
        {"uint8 logistic, wide input scale", s::BuiltinOperator_LOGISTIC, {0.25f, 138}, {1.0f / 256, 0}, logistic},
        {"uint8 tanh", s::BuiltinOperator_TANH, {0.03f, 135}, {1.0f / 128, 128}, tanh},
        {"uint8 tanh, wide input scale", s::BuiltinOperator_TANH, {0.2f, 128}, {1.0f / 128, 128}, tanh},
        {"uint8 hard swish", s::BuiltinOperator_HARD_SWISH, {0.05f, 140}, {0.03f, 40}, hardSwish},
        {"uint8 relu", s::BuiltinOperator_RELU, {0.05f, 140}, {0.03f, 10}, [](double v) { return std::max(v, 0.0); }},
        {"uint8 relu6",
         s::BuiltinOperator_RELU6,
         {0.05f, 100},
         {0.02f, 0},
         [](double v) { return std::clamp(v, 0.0, 6.0); }},
        {"uint8 relu_n1_to_1",
         s::BuiltinOperator_RELU_N1_TO_1,
         {0.01f, 128},
         {1.0f / 127, 127},
         [](double v) { return std::clamp(v, -1.0, 1.0); }},
        {"uint8 relu_0_to_1",
         s::BuiltinOperator_RELU_0_TO_1,
         {0.01f, 60},
         {1.0f / 255, 0},
         [](double v) { return std::clamp(v, 0.0, 1.0); }},
        {"uint8 gelu",
         s::BuiltinOperator_GELU,
         {0.04f, 150},
         {0.02f, 30},
         [](double v) { return 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0))); }},
        {"uint8 leaky relu",
         s::BuiltinOperator_LEAKY_RELU,
         {0.04f, 128},
         {0.03f, 90},
         [](double v) { return v > 0 ? v : 0.2 * v; },
         0.2f},
    };
    std::vector<uint8_t> codes(256);
    std::iota(codes.begin(), codes.end(), uint8_t{0});
    std::vector<int8_t> shifted(256);
    // Lowers each code by 128, from 0..255 to -128..127, so that together with zero points lowered
    // by the same amount the centred values stay unchanged.
    for (size_t i = 0; i < 256; ++i)
        shifted[i] = static_cast<int8_t>(codes[i] - 128);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto got = runU8(unaryModel(c.code, kUint8, c.in, c.out, c.alpha), {codes}, c.label);
        // The int8 node of the same scales with every zero point 128 lower reads the same centred values.
        const auto int8 =
            run8(unaryModel(c.code, kInt8, {c.in.scale, c.in.zero - 128}, {c.out.scale, c.out.zero - 128}, c.alpha),
                 {shifted});
        ASSERT_EQ(got.size(), 256u);
        ASSERT_EQ(int8.size(), 256u);
        for (size_t i = 0; i < 256; ++i) {
            // Two separate checks. This one is exact and ties the two types together, but an error
            // common to both would pass it.
            EXPECT_EQ(int{got[i]}, int8[i] + 128) << "code " << i;
            // The second check holds the result to the real function, clamped to the code range
            // because the output saturates. For tanh at scale 0.03 around 135, code 168 is 0.99,
            // whose tanh of 0.757 becomes 0.757 x 128 + 128 = 224.9, so 224 and 225 are both
            // accepted.
            const double real = c.f(double(c.in.scale) * (int(i) - c.in.zero));
            EXPECT_NEAR(got[i], std::clamp(real / c.out.scale + c.out.zero, 0.0, 255.0), 1.0) << "code " << i;
        }
    }
}

// PRELU: a slope of uint8 codes broadcast along the channels, each side of zero its own multiplier; the int8 node
// of zero points 128 lower gives the same codes 128 lower.
TEST(TfliteUint8, PreluIsTheInt8ArithmeticOffset)
{
    const cQ in{0.05f, 140}, slope{0.01f, 100}, out{0.04f, 90};
    // Builds the node for either type; the shift is taken off all three zero points together,
    // which leaves the centred values the same. The slopes are handed over as raw bytes even for
    // int8, so the caller must already have converted them.
    const auto model = [&](s::TensorType type, int shift, const std::vector<uint8_t>& slopes) {
        cModelBuilder b;
        const int x = b.tensor("x", type, {2, 32, 4});
        b.quantise(x, {in.scale}, {in.zero - shift});
        const int a = b.values("alpha", type, {4}, slopes);
        b.quantise(a, {slope.scale}, {slope.zero - shift});
        const int y = b.tensor("y", type, {2, 32, 4});
        b.quantise(y, {out.scale}, {out.zero - shift});
        b.op(s::BuiltinOperator_PRELU, {x, a}, {y});
        b.io({x}, {y});
        return b.finish();
    };
    std::vector<uint8_t> codes(256);
    std::iota(codes.begin(), codes.end(), uint8_t{0});
    std::vector<int8_t> shifted(256);
    for (size_t i = 0; i < 256; ++i)
        shifted[i] = static_cast<int8_t>(codes[i] - 128);
    // Around zero point 100 at scale 0.01 these are the slopes -1.0, -0.2, 1.0 and 1.55, so
    // negative inputs meet slopes of both signs and one steeper than 1.
    const std::vector<uint8_t> slopes = {0, 80, 200, 255};
    std::vector<uint8_t> shiftedSlopes; // the int8 slope's bytes
    // Flipping the top bit of a byte is the same as subtracting 128 and reading it as int8: 200
    // becomes 72, and 80 becomes 208, which is -48.
    for (const uint8_t v : slopes)
        shiftedSlopes.push_back(static_cast<uint8_t>(v ^ 0x80));
    const auto got = runU8(model(kUint8, 0, slopes), {codes}, "uint8 prelu");
    const auto int8 = run8(model(kInt8, 128, shiftedSlopes), {shifted});
    ASSERT_EQ(got.size(), 256u);
    ASSERT_EQ(int8.size(), 256u);
    for (size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(int{got[i]}, int8[i] + 128) << "element " << i;
        const double x = in.scale * (int(i) - in.zero);
        // The channel is the innermost dimension, so i % 4 picks the slope. Code 40 in channel 0
        // is -5.0, times -1.0 gives 5.0, and 5.0 / 0.04 + 90 is code 215.
        const double real = x >= 0 ? x : x * slope.scale * (slopes[i % 4] - slope.zero);
        EXPECT_NEAR(got[i], std::clamp(real / out.scale + out.zero, 0.0, 255.0), 1.0) << "element " << i;
    }
}

// SOFTMAX and LOG_SOFTMAX along rows: the int8 codes offset by 128 (the reference's one template), within one
// quantum of the function; a row of equal codes shares the probability.
TEST(TfliteUint8, SoftmaxAndLogSoftmaxAreTheInt8ArithmeticOffset)
{
    for (const bool log : {false, true}) {
        SCOPED_TRACE(log ? "log softmax" : "softmax");
        const cQ in{0.08f, 140};
        // Probabilities fill 0 to 255/256, so a probability of 1 saturates at code 255. Logarithms
        // are zero or negative, so their zero point sits at the top and the codes reach down to
        // -255/16, about -15.9.
        const cQ out = log ? cQ{16.0f / 256, 255} : cQ{1.0f / 256, 0};
        const auto code = log ? s::BuiltinOperator_LOG_SOFTMAX : s::BuiltinOperator_SOFTMAX;
        auto input = noiseU8(256, 7);
        std::fill_n(input.begin() + 128, 128, uint8_t{17}); // the second row all equal
        std::vector<int8_t> shifted(256);
        for (size_t i = 0; i < 256; ++i)
            shifted[i] = static_cast<int8_t>(input[i] - 128);
        const auto got =
            runU8(unaryModel(code, kUint8, in, out, 0.0f), {input}, log ? "uint8 log softmax" : "uint8 softmax");
        const auto int8 =
            run8(unaryModel(code, kInt8, {in.scale, in.zero - 128}, {out.scale, out.zero - 128}, 0.0f), {shifted});
        ASSERT_EQ(got.size(), 256u);
        ASSERT_EQ(int8.size(), 256u);
        for (size_t r = 0; r < 2; ++r) {
            // The exponents are taken relative to the row's largest code, which keeps each term at
            // or below 1 and leaves the quotient unchanged. The zero point cancels in the
            // difference, so raw codes are enough.
            double top = -1e9, sum = 0;
            for (size_t i = 0; i < 128; ++i)
                top = std::max(top, double(input[r * 128 + i]));
            for (size_t i = 0; i < 128; ++i)
                sum += std::exp(in.scale * (input[r * 128 + i] - top));
            for (size_t i = 0; i < 128; ++i) {
                const size_t at = r * 128 + i;
                EXPECT_EQ(int{got[at]}, int8[at] + 128) << "element " << at;
                const double p = std::exp(in.scale * (input[at] - top)) / sum;
                // In the row of equal codes each probability is 1/128, whose logarithm is -4.85;
                // at 16 codes per unit around 255 that is about 177.4.
                const double real = log ? std::log(p) : p;
                EXPECT_NEAR(got[at], std::clamp(real / out.scale + out.zero, 0.0, 255.0), 1.0) << "element " << at;
            }
        }
        // Element 200 lies in the second row, the one of equal codes. The exact value is checked
        // for the softmax form; the log form is held by the comparisons in the loop above.
        if (!log) {
            EXPECT_EQ(int{got[200]}, 2); // 1/128 of 256
        }
    }
}

// L2_NORMALIZATION over uint8 scales 128 times the centred value (int8 scales the value and shifts after), so it
// is held to the function: within one quantum of x / |x| around the zero point 128.
TEST(TfliteUint8, L2NormalizationIsWithinOneQuantum)
{
    const cQ in{0.03f, 120};
    cModelBuilder b;
    const int x = qTensor(b, "x", {3, 9}, in, kUint8);
    const int y = qTensor(b, "y", {3, 9}, {1.0f / 128, 128}, kUint8);
    b.op(s::BuiltinOperator_L2_NORMALIZATION, {x}, {y});
    b.io({x}, {y});
    auto input = noiseU8(27, 4);
    std::fill_n(input.begin() + 18, 9, uint8_t{120}); // a row of zeros stays zero
    const auto got = runU8(b.finish(), {input}, "uint8 l2 normalization");
    ASSERT_EQ(got.size(), 27u);
    for (size_t r = 0; r < 3; ++r) {
        double norm = 0;
        // The sum of squares of the centred codes; the root is taken where it is used. The input
        // scale is left out because it cancels between a value and its norm.
        for (size_t i = 0; i < 9; ++i)
            norm += std::pow(input[r * 9 + i] - in.zero, 2);
        for (size_t i = 0; i < 9; ++i) {
            // The test for zero avoids dividing 0 by 0 in the third row, whose codes all equal the
            // zero point. An element that carries the whole norm would come to 128 + 128 = 256,
            // which is why the expectation is clamped to 255 below.
            const double want = norm == 0 ? 128 : 128 + 128 * (input[r * 9 + i] - in.zero) / std::sqrt(norm);
            EXPECT_NEAR(got[r * 9 + i], std::clamp(want, 0.0, 255.0), 1.0) << "element " << r * 9 + i;
        }
    }
}

// ---- Pools, CONCATENATION and MEAN.

TEST(TfliteUint8, PoolsConcatenationAndMeanMatchTheReferenceArithmetic)
{
    const cQ q{0.05f, 130};
    // One set of codes, two images of 5 x 6 pixels and 3 channels, serves the pools, SUM and MEAN
    // alike.
    const auto image = noiseU8(2 * 5 * 6 * 3, 9);
    for (const bool max : {false, true}) {
        SCOPED_TRACE(max ? "max pool" : "average pool");
        cModelBuilder b;
        const int x = qTensor(b, "x", {2, 5, 6, 3}, q, kUint8);
        const int y = qTensor(b, "y", {2, 3, 3, 3}, q, kUint8);
        // Stride 2 both ways with a window 3 wide and 2 high, as the loops below walk it. SAME
        // padding rounds the output size up: 5 / 2 and 6 / 2 both give 3.
        b.op(max ? s::BuiltinOperator_MAX_POOL_2D : s::BuiltinOperator_AVERAGE_POOL_2D, {x}, {y},
             poolOptions(s::Padding_SAME, 2, 2, 3, 2, kRelu6));
        b.io({x}, {y});
        // With scale 0.05 and zero point 130, relu6 bounds the codes to 130 for 0 and 130 + 120 =
        // 250 for 6, so the activation cuts at both ends.
        const QuantizedModels::cRange range = refRange<uint8_t>(kRelu6, q);
        std::vector<uint8_t> want;
        for (int n = 0; n < 2; ++n)
            for (int oy = 0; oy < 3; ++oy)
                for (int ox = 0; ox < 3; ++ox)
                    for (int ch = 0; ch < 3; ++ch) {
                        // SAME: height 5 by windows of 2 pads nothing before; width 6 by windows of 3 pads 0 too.
                        int64_t acc = 0, count = 0;
                        // Windows are cut at the image's edge and count holds the pixels really
                        // read. The last window in both directions covers row 4 and columns 4 and
                        // 5, so its average divides by 2 and not by 6.
                        for (int y0 = oy * 2; y0 < std::min(oy * 2 + 2, 5); ++y0)
                            for (int x0 = ox * 2; x0 < std::min(ox * 2 + 3, 6); ++x0) {
                                const int64_t v = image[static_cast<size_t>(((n * 5 + y0) * 6 + x0) * 3 + ch)];
                                // Raw codes can be compared and averaged without centring since
                                // input and output share one quantisation. Starting the maximum
                                // from 0 is sound because no uint8 code is lower.
                                acc = max ? std::max(acc, v) : acc + v;
                                ++count;
                            }
                        // Adding half the count before dividing rounds to the nearest code, halves
                        // upwards: a sum of 645 over 6 pixels is 107.5 and gives 648 / 6 = 108.
                        if (!max)
                            acc = (acc + count / 2) / count;
                        want.push_back(static_cast<uint8_t>(std::clamp<int64_t>(acc, range.lo, range.hi)));
                    }
        expectCodes(runU8(b.finish(), {image}, max ? "uint8 max pool" : "uint8 average pool"), want);
    }

    // CONCATENATION: inputs of the output's quantisation copied, others requantised in float, rounded half away.
    {
        const cQ qa{0.05f, 130}, qb{0.02f, 10}, qo{0.05f, 130};
        cModelBuilder b;
        const int x = qTensor(b, "a", {2, 3}, qa, kUint8);
        const int y = qTensor(b, "b", {2, 4}, qb, kUint8);
        const int z = qTensor(b, "out", {2, 7}, qo, kUint8);
        s::ConcatenationOptionsT o;
        o.axis = 1;
        b.op(s::BuiltinOperator_CONCATENATION, {x, y}, {z}, options(o));
        b.io({x, y}, {z});
        const auto va = noiseU8(6, 3), vb = noiseU8(8, 4);
        std::vector<uint8_t> want;
        // Written in float, and as a product with the reciprocal, because here the expectation has
        // to repeat float rounding and not integer steps. The scale is 0.02 / 0.05 = 0.4 and the
        // bias -10 x 0.4 = -4, so code 60 of b gives 24 - 4 = 20 and, with the zero point, 150.
        const float scale = qb.scale * (1.0f / qo.scale);
        const float bias = static_cast<float>(-qb.zero) * scale;
        // Joining along axis 1 interleaves the inputs in memory: each output row is three codes of
        // a followed by four of b. The first three are copied as they are because a has the
        // output's scale and zero point.
        for (size_t r = 0; r < 2; ++r) {
            for (size_t i = 0; i < 3; ++i)
                want.push_back(va[r * 3 + i]);
            for (size_t i = 0; i < 4; ++i) {
                const float v = std::round(static_cast<float>(vb[r * 4 + i]) * scale + bias);
                want.push_back(static_cast<uint8_t>(std::clamp(static_cast<int>(v) + qo.zero, 0, 255)));
            }
        }
        expectCodes(runU8(b.finish(), {va, vb}, "uint8 concatenation, requantised"), want);
    }

    // SUM over axis 3 into another quantisation: the centred sum scaled.
    {
        const cQ qi{0.05f, 130}, qo{0.08f, 120};
        cModelBuilder b;
        const int x = qTensor(b, "x", {2, 5, 6, 3}, qi, kUint8);
        const int axes = b.ints("axes", {1}, {3});
        const int y = qTensor(b, "y", {2, 5, 6}, qo, kUint8);
        b.op(s::BuiltinOperator_SUM, {x, axes}, {y}, reducerOptions(false));
        b.io({x}, {y});
        std::vector<uint8_t> want;
        for (size_t p = 0; p < 60; ++p) {
            int64_t sum = 0;
            // Each code is centred before summing; a sum of raw codes would carry the zero point
            // three times. With the ratio 0.05 / 0.08 = 0.625 a centred sum of 40 becomes 25, code
            // 145, while three codes of 0 sum to -390 and are clamped to 0.
            for (size_t ch = 0; ch < 3; ++ch)
                sum += image[p * 3 + ch] - qi.zero;
            const int64_t acc = refScale(sum, refMultiplier(double(qi.scale) / double(qo.scale)));
            want.push_back(static_cast<uint8_t>(std::clamp<int64_t>(acc + qo.zero, 0, 255)));
        }
        expectCodes(runU8(b.finish(), {image}, "uint8 sum"), want);
    }

    // MEAN over axes 1 and 2 into another quantisation: the centred sum scaled, divided rounding half away.
    {
        const cQ qi{0.05f, 130}, qo{0.03f, 100};
        cModelBuilder b;
        const int x = qTensor(b, "x", {2, 5, 6, 3}, qi, kUint8);
        const int axes = b.ints("axes", {2}, {1, 2});
        const int y = qTensor(b, "y", {2, 1, 1, 3}, qo, kUint8);
        // The reduced dimensions are kept here, as sizes of 1 in {2, 1, 1, 3}, where the SUM
        // record above drops its axis.
        b.op(s::BuiltinOperator_MEAN, {x, axes}, {y}, reducerOptions(true));
        b.io({x}, {y});
        std::vector<uint8_t> want;
        for (int n = 0; n < 2; ++n)
            for (int ch = 0; ch < 3; ++ch) {
                int64_t sum = 0;
                // The 30 pixels of one image lie one after another, each with 3 channels, so a
                // single counter covers both reduced axes.
                for (int p = 0; p < 30; ++p)
                    sum += image[static_cast<size_t>((n * 30 + p) * 3 + ch)] - qi.zero;
                int64_t acc = refScale(sum, refMultiplier(double(qi.scale) / double(qo.scale)));
                // Scaling comes before the division so that no fraction is lost early. Integer
                // division truncates towards zero, so half the count is added away from zero on
                // either side: a sum of 100 scales to 167 and 182 / 30 gives 6, and -100 gives -6.
                acc = acc > 0 ? (acc + 15) / 30 : (acc - 15) / 30;
                want.push_back(static_cast<uint8_t>(std::clamp<int64_t>(acc + qo.zero, 0, 255)));
            }
        expectCodes(runU8(b.finish(), {image}, "uint8 mean"), want);
    }
}

// ---- What the reference's prepare refuses.

TEST(TfliteUint8, RecordsTheReferenceRefusesFailAllocation)
{
    // Builds a dense record with one property changed at a time. An empty bias scale leaves the
    // bias input absent, 0 adds a bias without quantisation, and a positive value is written as
    // its scale. Per-channel weights get two scales along dimension 0, one for each unit.
    const auto dense = [](cQ in, cQ w, cQ out, std::optional<float> biasScale, bool perChannel) {
        cModelBuilder b;
        const int x = qTensor(b, "x", {1, 4}, in, kUint8);
        const int wt = b.values("w", kUint8, {2, 4}, noiseU8(8, 1));
        if (perChannel)
            b.quantise(wt, {w.scale, w.scale * 2}, {w.zero, w.zero}, 0);
        else
            b.quantise(wt, {w.scale}, {w.zero});
        int bias = -1;
        if (biasScale.has_value()) {
            bias = b.ints("bias", {2}, {1, 2});
            if (*biasScale > 0) // else unquantised
                b.quantise(bias, {*biasScale}, {0});
        }
        const int y = qTensor(b, "y", {1, 2}, out, kUint8);
        b.op(s::BuiltinOperator_FULLY_CONNECTED, {x, wt, bias}, {y}, fcOptions(kNone));
        b.io({x}, {y});
        return b.finish();
    };
    const cQ in{0.1f, 128}, w{0.02f, 128}, out{0.2f, 128};
    // The bias scale must match the product of input and weight scales, here 0.1 x 0.02 = 0.002;
    // one percent off is enough for a refusal. The next record has the right bias scale, so its
    // refusal comes from the per-channel weights.
    expectRefusedAtAllocation(dense(in, w, out, 0.1f * 0.02f * 1.01f, false), "FULLY_CONNECTED");
    expectRefusedAtAllocation(dense(in, w, out, 0.1f * 0.02f, true), "FULLY_CONNECTED");
    {
        // An int8 output behind uint8 operands.
        cModelBuilder b;
        const int x = qTensor(b, "x", {1, 4}, in, kUint8);
        const int wt = uConstant(b, "w", {2, 4}, noiseU8(8, 1), w);
        const int y = qTensor(b, "y", {1, 2}, {0.2f, 0});
        b.op(s::BuiltinOperator_FULLY_CONNECTED, {x, wt, -1}, {y}, fcOptions(kNone));
        b.io({x}, {y});
        expectRefusedAtAllocation(b.finish(), "FULLY_CONNECTED");
    }
    // A bias without the product's scale.
    expectRefusedAtAllocation(dense(in, w, out, 0.0f, false), "FULLY_CONNECTED");

    // The input quantisation is an ordinary one in all of these records, so what is refused is the
    // output's, which these functions fix.
    const auto unary = [](s::BuiltinOperator code, cQ out) { return unaryModel(code, kUint8, {0.05f, 128}, out, 0); };
    // Each output differs in a single number from the one accepted in the tests above: the zero
    // point for LOGISTIC, TANH and L2_NORMALIZATION, the scale for SOFTMAX. LOG_SOFTMAX is given
    // 127, the zero point of its int8 form, where uint8 needs 255.
    expectRefusedAtAllocation(unary(s::BuiltinOperator_LOGISTIC, {1.0f / 256, 128}), "LOGISTIC");
    expectRefusedAtAllocation(unary(s::BuiltinOperator_TANH, {1.0f / 128, 0}), "TANH");
    expectRefusedAtAllocation(unary(s::BuiltinOperator_SOFTMAX, {1.0f / 128, 0}), "SOFTMAX");
    expectRefusedAtAllocation(unary(s::BuiltinOperator_L2_NORMALIZATION, {1.0f / 128, 0}), "L2_NORMALIZATION");
    expectRefusedAtAllocation(unary(s::BuiltinOperator_LOG_SOFTMAX, {16.0f / 256, 127}), "LOG_SOFTMAX");

    // Pools keep the input's quantisation; ADD takes operands of one type.
    {
        cModelBuilder b;
        const int x = qTensor(b, "x", {1, 4, 4, 1}, {0.1f, 128}, kUint8);
        // The zero point is 127 against the input's 128, with equal scales; a pool moves codes
        // without rescaling them, so even one step of difference is refused.
        const int y = qTensor(b, "y", {1, 2, 2, 1}, {0.1f, 127}, kUint8);
        b.op(s::BuiltinOperator_MAX_POOL_2D, {x}, {y}, poolOptions(s::Padding_VALID, 2, 2, 2, 2));
        b.io({x}, {y});
        expectRefusedAtAllocation(b.finish(), "MAX_POOL_2D");
    }
    {
        cModelBuilder b;
        const int x = qTensor(b, "a", {4}, {0.1f, 128}, kUint8);
        // The second operand leaves out the type argument and is an int8 tensor between a uint8
        // operand and a uint8 output. The scales agree, so the mixed types are the point of this
        // record.
        const int y = qTensor(b, "b", {4}, {0.1f, 0});
        const int z = qTensor(b, "out", {4}, {0.1f, 128}, kUint8);
        elementWise(b, s::BuiltinOperator_ADD, x, y, z, kNone);
        b.io({x, y}, {z});
        expectRefusedAtAllocation(b.finish(), "ADD");
    }
}
} // namespace

// The 16x8 forms (int16 activations with zero points 0, int8 weights, 64-bit or 32-bit bias) against the reference
// integer arithmetic written again here in 64 bits: the weighted operators over sums that pass 32 bits, ADD and SUB
// on both of their paths, MUL, and the quantisation records their prepares refuse.

#include "platform/kits/tflite_min/Quantized16.h"

#include "platform/kits/tflite_min/KernelUtil.h"
#include "tests/platform/kits/tflite_min/QuantizedReference.h"

#include <functional>
#include <map>
#include <numeric>

#include <gtest/gtest.h>

namespace {
using namespace QuantizedModels;

// The default range is the whole of int16, -32768 included, so products of two lowest codes can
// turn up in the sums and in MUL.
std::vector<int16_t> noise16(size_t n, int seed, int lo = -32768, int hi = 32767)
{
    return noiseCodes<int16_t>(n, seed, lo, hi);
}

// Runs a model on int16 inputs; returns output 0, the case recorded for the oracle under label (none: not recorded).
std::vector<int16_t> run16(const tBytes& bytes, const std::vector<std::vector<int16_t>>& inputs,
                           const std::string& label)
{
    auto loaded = loadReady(bytes);
    // A model that gives no interpreter, or whose first input has no memory behind it, ends here
    // with an empty vector, before the copies below could write through a null pointer.
    if (loaded->interpreter == nullptr || loaded->interpreter->input_tensor(0)->data.raw == nullptr)
        return {};
    tflite::Interpreter& in = *loaded->interpreter;
    // Inputs are matched by position: callers list them in the order they gave to io, and each
    // vector must hold as many codes as its tensor.
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(in.input_tensor(i)->bytes, inputs[i].size() * sizeof(int16_t));
        std::copy(inputs[i].begin(), inputs[i].end(), in.input_tensor(i)->data.i16);
    }
    EXPECT_EQ(in.Invoke(), kTfLiteOk);
    // The case is recorded after Invoke. The test of biases at the ends of int64 passes an empty
    // label to stay out of the record.
    if (!label.empty())
        recordCase(*loaded, label);
    const TfLiteTensor* out = in.output_tensor(0);
    return std::vector<int16_t>(out->data.i16, out->data.i16 + out->bytes / sizeof(int16_t));
}

// ---- The reference arithmetic.

// The wide multiply: the multiplier rounded to 16 bits, one rounding shift.
int64_t refWide(int64_t acc, double real)
{
    // acc times a 16-bit multiplier has to fit in 64 bits, so acc must stay below about 2^48; the
    // sums here, a few thousand products of at most 2^22, are far below that.
    const cRefMultiplier m = refMultiplier(real);
    // The upper 16 bits of the 31-bit multiplier, rounded. Close to 2^31 the rounding would carry
    // to 0x8000, one past int16, so everything from 0x7FFF0000 up is held at 0x7FFF.
    const int64_t reduced = m.m < 0x7FFF0000 ? (m.m + 32768) >> 16 : 0x7FFF;
    // The shift left over once 16 bits of the multiplier are gone. It must be at least 1 for the
    // rounding half below to exist, so m.shift may be 14 at most. A multiplier of 0.75 x 2^31 with
    // shift 0 reduces to 24576 with total 15: acc 100 gives (2457600 + 16384) >> 15 = 75.
    const int total = 15 - m.shift;
    // Adding half and then shifting arithmetically sends ties towards plus infinity: 2.5 becomes
    // 3, but -2.5 becomes -2.
    return static_cast<int32_t>((acc * reduced + (int64_t{1} << (total - 1))) >> total);
}

// Turns the activation's real bounds into output codes. With a zero point of 0 a bound is just its
// value over the scale: RELU6 at scale 0.004 gives 0 to 1500, RELU_N1_TO_1 at 0.0001 gives -10000
// to 10000.
cRange range16(s::ActivationFunctionType a, float scale)
{
    cRange r{-32768, 32767};
    if (a == s::ActivationFunctionType_RELU || a == s::ActivationFunctionType_RELU6)
        r.lo = 0;
    if (a == s::ActivationFunctionType_RELU6)
        r.hi = static_cast<int32_t>(std::round(6.0f / scale));
    if (a == s::ActivationFunctionType_RELU_N1_TO_1)
        r = {static_cast<int32_t>(std::round(-1.0f / scale)), static_cast<int32_t>(std::round(1.0f / scale))};
    // A fine scale can put a bound outside int16: RELU6 at scale 0.0001 asks for 60000 and is held
    // at 32767.
    r.lo = std::max(r.lo, -32768);
    r.hi = std::min(r.hi, 32767);
    return r;
}

// The bias tensor a model is built with. It also picks the arithmetic in refWeightedOut: kInt64
// takes the wide multiply, kInt32 and kNone the ordinary one.
enum class eBias
{
    kNone,
    kInt32,
    kInt64
};

// A sum of products and its bias as the reference scales them: in 64 bits with an int64 bias, in wrapping 32 bits
// (the ordinary multiply) otherwise.
int64_t refWeightedOut(int64_t sum, eBias bias, int64_t biasValue, double real, cRange r)
{
    int64_t scaled = 0;
    // The bias joins the sum before scaling, so it is counted in units of input scale times weight
    // scale, not in output codes.
    if (bias == eBias::kInt64) {
        scaled = refWide(sum + biasValue, real);
    } else {
        // The addition is done in uint32_t, where wrapping modulo 2^32 is defined; in int32_t an
        // overflow would be undefined. A sum of 2^32 + 5 with a bias of -3 comes out as 2.
        const auto wrapped =
            static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sum)) + static_cast<uint32_t>(biasValue));
        scaled = refScale(wrapped, refMultiplier(real));
    }
    // The activation clamps the scaled code, after rounding, so r has to be in output codes as
    // range16 gives it.
    return std::clamp<int64_t>(scaled, r.lo, r.hi);
}

// Adds the bias tensor and returns its index for the operator's input list. For kNone no tensor is
// made and -1 is returned, which TensorFlow Lite reads as an optional input left out.
int addBias(cModelBuilder& b, eBias bias, const std::vector<int64_t>& values)
{
    const int n = static_cast<int>(values.size());
    if (bias == eBias::kInt64)
        return b.values("bias", s::TensorType_INT64, {n}, values);
    // Narrowing to int32 loses nothing, since bias16 keeps the values for this type within 20000
    // of zero.
    if (bias == eBias::kInt32)
        return b.ints("bias", {n}, std::vector<int32_t>(values.begin(), values.end()));
    return -1;
}

// Repeatable biases of both signs: within 1000001 of zero for int64, within 20000 otherwise. The
// seed must not be negative, or the remainder could be and the range would shift. With seed 7 the
// int64 values start at -999994 and -992075. kNone gets values too, and callers put 0 in their
// place.
std::vector<int64_t> bias16(size_t n, int seed, eBias bias)
{
    std::vector<int64_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = bias == eBias::kInt64 ? (static_cast<int64_t>(i) * 7919 + seed) % 2000003 - 1000001
                                     : (static_cast<int64_t>(i) * 977 + seed) % 40001 - 20000;
    return v;
}

// ---- FULLY_CONNECTED.

struct cDense16Case
{
    const char* label;
    int batches, depth, units;
    // True gives each unit a weight scale of its own; false gives one scale of 0.013 to the whole
    // tensor.
    bool perChannel;
    eBias bias;
    s::ActivationFunctionType activation;
    float inScale, outScale;
    int8_t evenUnits, oddUnits; // 0: noise; otherwise every input -32768 and these weights: sums past 32 bits
};

// Each case becomes a model of one FULLY_CONNECTED operator. Its codes from run16 are compared
// with a plain loop over batches, units and depth whose exact 64-bit sums go through
// refWeightedOut.
TEST(TfliteQuantized16, FullyConnectedMatchesTheReferenceArithmetic)
{
    const cDense16Case cases[] = {
        {"fc16 int64 bias", 3, 20, 7, false, eBias::kInt64, s::ActivationFunctionType_NONE, 0.002f, 0.05f, 0, 0},
        {"fc16 per channel, relu", 2, 33, 5, true, eBias::kInt64, s::ActivationFunctionType_RELU, 0.001f, 0.02f, 0, 0},
        {"fc16 int32 bias, relu6", 2, 17, 6, false, eBias::kInt32, s::ActivationFunctionType_RELU6, 0.0005f, 0.0004f, 0,
         0},
        {"fc16 no bias, relu_n1_to_1", 1, 9, 4, false, eBias::kNone, s::ActivationFunctionType_RELU_N1_TO_1, 0.001f,
         0.0001f, 0, 0},
        // 1100 products of 2^22 pass 2^32: a 32-bit sum would wrap, the reference's 64-bit one does not.
        {"fc16 sums past 32 bits", 1, 1100, 3, false, eBias::kInt64, s::ActivationFunctionType_NONE, 0.0001f, 0.5f,
         -127, -127},
        // Four units a pass, the rest alone: products of 2^22 fill each 32-bit lane to 2^30 over 1024 values, the
        // four lanes' total to 2^32; past a chunk of 1024 values, and a depth that is no multiple of 8.
        {"fc16 extreme codes, depth 1024", 2, 1024, 6, false, eBias::kInt64, s::ActivationFunctionType_NONE, 0.0001f,
         0.5f, -128, 127},
        {"fc16 extreme codes, depth 2056", 1, 2056, 6, false, eBias::kInt64, s::ActivationFunctionType_NONE, 0.0001f,
         0.5f, -128, -127},
        {"fc16 extreme codes, depth 1037", 1, 1037, 5, true, eBias::kInt64, s::ActivationFunctionType_NONE, 0.0001f,
         0.5f, 127, -128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const size_t depth = static_cast<size_t>(c.depth), units = static_cast<size_t>(c.units);
        // evenUnits doubles as the switch, so a case of extreme codes needs a nonzero weight there
        // even if its odd units are what matters.
        const bool extreme = c.evenUnits != 0;
        auto weights = noise8(units * depth, c.depth + c.units, -127, 127);
        // The weights lie unit after unit, so i / depth is the unit and a whole row gets one
        // value. All products in a row then share a sign and nothing cancels: depth 1024 with
        // weight -128 sums to exactly 2^32, which 32 bits would hold as 0.
        for (size_t i = 0; i < weights.size() && extreme; ++i)
            weights[i] = i / depth % 2 == 0 ? c.evenUnits : c.oddUnits;
        // -32768 is the input code of largest magnitude. Against weight -128 it gives products of
        // 2^22, against 127 products of -4161536.
        const auto input = extreme ? std::vector<int16_t>(static_cast<size_t>(c.batches) * depth, -32768)
                                   : noise16(static_cast<size_t>(c.batches) * depth, c.depth);
        const std::vector<float> scales = c.perChannel ? channelScales(units, 0.01f) : std::vector<float>{0.013f};
        const auto bias = bias16(units, c.units, c.bias);
        cModelBuilder b;
        const int x = q16(b, "x", {c.batches, c.depth}, c.inScale);
        // Weights are shaped units by depth, and the per-channel scales run along dimension 0, the
        // units.
        const int w = qWeights(b, "w", {c.units, c.depth}, weights, scales, 0);
        const int bi = addBias(b, c.bias, bias);
        const int y = q16(b, "y", {c.batches, c.units}, c.outScale);
        b.op(s::BuiltinOperator_FULLY_CONNECTED, {x, w, bi}, {y}, fcOptions(c.activation));
        b.io({x}, {y});
        const cRange r = range16(c.activation, c.outScale);
        std::vector<int64_t> want;
        for (int bt = 0; bt < c.batches; ++bt)
            for (size_t u = 0; u < units; ++u) {
                int64_t sum = 0;
                // One factor is widened before the product, so both the product and the running
                // sum are in 64 bits and the exact total reaches refWeightedOut, which decides
                // whether to wrap it.
                for (size_t d = 0; d < depth; ++d)
                    sum += int64_t{input[static_cast<size_t>(bt) * depth + d]} * weights[u * depth + d];
                // The factor from sum to output code, worked out in double from the float scales.
                // The first case has 0.002 x 0.013 / 0.05 = 0.00052, so a sum of 100000 comes to
                // code 52 before its bias.
                const double real = double(c.inScale) * scales[c.perChannel ? u : 0] / c.outScale;
                want.push_back(refWeightedOut(sum, c.bias, c.bias == eBias::kNone ? 0 : bias[u], real, r));
            }
        expectCodes16(run16(b.finish(), {input}, c.label), want);
    }
}

// ---- CONV_2D and DEPTHWISE_CONV_2D.

struct cConv16Case
{
    const char* label;
    // Input height, width and channels, output channels, kernel height and width. Depthwise cases
    // leave co at 0, as their output channels are ci times multiplier.
    int h, w, ci, co, kh, kw;
    s::Padding padding;
    int stride, dilation, multiplier; // multiplier 0: CONV_2D
    eBias bias;
    s::ActivationFunctionType activation;
};

// One loop serves both operators. For every output code it gathers the input cells under the
// kernel, and only the weight layout and the channels read differ between CONV_2D and
// DEPTHWISE_CONV_2D.
TEST(TfliteQuantized16, ConvolutionsMatchTheReferenceArithmetic)
{
    const cConv16Case cases[] = {
        {"conv16 same", 6, 5, 3, 4, 3, 3, s::Padding_SAME, 1, 1, 0, eBias::kInt64, s::ActivationFunctionType_NONE},
        {"conv16 valid, stride 2, relu", 7, 7, 4, 3, 3, 2, s::Padding_VALID, 2, 1, 0, eBias::kInt64,
         s::ActivationFunctionType_RELU},
        {"conv16 dilated, int32 bias", 8, 8, 2, 5, 3, 3, s::Padding_SAME, 1, 2, 0, eBias::kInt32,
         s::ActivationFunctionType_NONE},
        {"conv16 deep, no bias", 4, 4, 90, 3, 3, 3, s::Padding_SAME, 1, 1, 0, eBias::kNone,
         s::ActivationFunctionType_RELU6},
        {"depthwise16 same", 6, 6, 4, 0, 3, 3, s::Padding_SAME, 1, 1, 1, eBias::kInt64, s::ActivationFunctionType_NONE},
        {"depthwise16 multiplier 3, stride 2", 7, 6, 2, 0, 3, 3, s::Padding_VALID, 2, 1, 3, eBias::kInt64,
         s::ActivationFunctionType_RELU},
        {"depthwise16 dilated, no bias", 9, 9, 3, 0, 2, 2, s::Padding_SAME, 1, 3, 2, eBias::kNone,
         s::ActivationFunctionType_NONE},
    };
    const float inScale = 0.0007f, outScale = 0.004f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const bool depthwise = c.multiplier > 0;
        // Each input channel of a depthwise case yields multiplier output channels: 2 channels
        // with multiplier 3 give 6.
        const int co = depthwise ? c.ci * c.multiplier : c.co;
        const int oh = outSize(c.padding, c.h, c.kh, c.stride, c.dilation);
        const int ow = outSize(c.padding, c.w, c.kw, c.stride, c.dilation);
        // ph and pw count the padding rows and columns before the input's first cell. VALID has
        // none, so its windows start at cell 0.
        const int ph = c.padding == s::Padding_SAME ? padBefore(c.h, oh, c.kh, c.stride, c.dilation) : 0;
        const int pw = c.padding == s::Padding_SAME ? padBefore(c.w, ow, c.kw, c.stride, c.dilation) : 0;
        const size_t taps = static_cast<size_t>(c.kh * c.kw);
        // CONV_2D has a weight for each output channel, tap and input channel. Depthwise has one
        // for each output channel and tap, as each of its outputs reads a single input channel.
        const auto weights = noise8(static_cast<size_t>(co) * taps * (depthwise ? 1 : c.ci), c.h + co, -127, 127);
        const auto input = noise16(static_cast<size_t>(c.h * c.w * c.ci), c.ci + c.kh);
        const auto scales = channelScales(static_cast<size_t>(co), 0.01f);
        const auto bias = bias16(static_cast<size_t>(co), c.kw, c.bias);
        cModelBuilder b;
        const int x = q16(b, "x", {1, c.h, c.w, c.ci}, inScale);
        // The two layouts keep the output channel at opposite ends: last in depthwise weights,
        // first in CONV_2D's. The dimension given for the per-channel scales, 3 or 0, has to
        // follow, as do the weight indices in the loops below.
        const int w =
            qWeights(b, "w", depthwise ? std::vector<int>{1, c.kh, c.kw, co} : std::vector<int>{co, c.kh, c.kw, c.ci},
                     weights, scales, depthwise ? 3 : 0);
        const int bi = addBias(b, c.bias, bias);
        const int y = q16(b, "y", {1, oh, ow, co}, outScale);
        if (depthwise)
            b.op(s::BuiltinOperator_DEPTHWISE_CONV_2D, {x, w, bi}, {y},
                 depthwiseOptions(c.padding, c.stride, c.stride, c.multiplier, c.activation, c.dilation, c.dilation));
        else
            b.op(s::BuiltinOperator_CONV_2D, {x, w, bi}, {y},
                 conv2dOptions(c.padding, c.stride, c.stride, c.activation, c.dilation, c.dilation));
        b.io({x}, {y});
        const cRange r = range16(c.activation, outScale);
        std::vector<int64_t> want;
        // Rows, then columns, then channels: the flat order of the output tensor, so want lines up
        // with the codes element by element.
        for (int oy = 0; oy < oh; ++oy)
            for (int ox = 0; ox < ow; ++ox)
                for (int oc = 0; oc < co; ++oc) {
                    int64_t sum = 0;
                    for (int ky = 0; ky < c.kh; ++ky)
                        for (int kx = 0; kx < c.kw; ++kx) {
                            // Dilation spreads the taps and the padding moves the window back.
                            // With 3 taps, dilation 2 and a padding of 2, output row 0 reads input
                            // rows -2, 0 and 2, of which -2 is skipped.
                            const int iy = oy * c.stride + ky * c.dilation - ph;
                            const int ix = ox * c.stride + kx * c.dilation - pw;
                            // A tap in the padding adds nothing. With an input zero point of 0
                            // that equals reading a padded value of real 0, so no correction term
                            // is needed.
                            if (iy < 0 || iy >= c.h || ix < 0 || ix >= c.w)
                                continue;
                            if (depthwise) {
                                // oc / multiplier is the input channel behind output channel oc:
                                // with multiplier 3, outputs 3 to 5 all read channel 1.
                                sum += int64_t{input[static_cast<size_t>((iy * c.w + ix) * c.ci + oc / c.multiplier)]} *
                                       weights[static_cast<size_t>((ky * c.kw + kx) * co + oc)];
                            } else {
                                // In the case of 90 input channels an output adds up to 3 x 3 x 90
                                // = 810 products, each up to 4161536 in size. Their total could
                                // reach 3370844160, past int32, which is why the case without a
                                // bias needs the wrapping branch of refWeightedOut.
                                for (int ic = 0; ic < c.ci; ++ic)
                                    sum += int64_t{input[static_cast<size_t>((iy * c.w + ix) * c.ci + ic)]} *
                                           weights[static_cast<size_t>(((oc * c.kh + ky) * c.kw + kx) * c.ci + ic)];
                            }
                        }
                    // The reference's depthwise sums in 64 bits and scales wide with or without a bias.
                    const double real = double(inScale) * scales[static_cast<size_t>(oc)] / outScale;
                    want.push_back(refWeightedOut(sum, depthwise ? eBias::kInt64 : c.bias,
                                                  c.bias == eBias::kNone ? 0 : bias[static_cast<size_t>(oc)], real, r));
                }
        expectCodes16(run16(b.finish(), {input}, c.label), want);
    }
}

// ---- ADD, SUB, MUL.

struct cBinary16Case
{
    const char* label;
    s::BuiltinOperator code;
    float scaleA, scaleB, scaleOut;
    // Written to pot_scale_int16 for ADD and SUB. It makes no difference to MUL, which refBinary16
    // handles before looking at it and whose model is built without it.
    bool potOption;
    std::vector<int> shapeA, shapeB;
    s::ActivationFunctionType activation = s::ActivationFunctionType_NONE;
};

bool isPowerOfTwo(float f)
{
    int e = 0;
    // frexp gives a mantissa in [0.5, 1) for a positive number, and exactly 0.5 for a power of
    // two: 1/4096 is 0.5 x 2^-11, while 0.0003 is about 0.614 x 2^-11. Zero and negative scales
    // give false.
    return std::frexp(f, &e) == 0.5f;
}

// gemmlowp's int16 rounding shift, its mask wrapping past 15 bits.
int64_t refShift16(int16_t x, int e)
{
    // For e of 0 the mask is 0 and x comes back unchanged. For e of 2, 6 becomes 2: 6 >> 2 is 1
    // and the remainder 2 passes the threshold 1. -6 becomes -2: the shift already gives -2 and
    // the remainder 2 does not pass the threshold, 2 for a negative x. Ties thus go away from
    // zero.
    const auto mask = static_cast<int16_t>((int64_t{1} << e) - 1);
    const int threshold = (mask >> 1) + (x < 0 ? 1 : 0);
    return static_cast<int16_t>((x >> e) + ((x & mask) > threshold ? 1 : 0));
}

// The expected code for one pair of inputs. MUL is settled first, then the power-of-two path if
// the option and all three scales allow it; everything else falls through to the general path.
int64_t refBinary16(const cBinary16Case& c, int16_t a, int16_t b, cRange r)
{
    const bool sub = c.code == s::BuiltinOperator_SUB;
    // The product is at most 2^30, from -32768 twice, so it fits in 32 bits before scaling. With
    // scales 0.001, 0.0005 and 0.00002 the factor is 0.025, and that largest product is then
    // clamped to the top of the range.
    if (c.code == s::BuiltinOperator_MUL)
        return std::clamp<int64_t>(refScale(int64_t{a} * b, refMultiplier(double(c.scaleA) * c.scaleB / c.scaleOut)),
                                   r.lo, r.hi);
    if (c.potOption && isPowerOfTwo(c.scaleA) && isPowerOfTwo(c.scaleB) && isPowerOfTwo(c.scaleOut)) {
        // Each input is shifted right by how much finer it is than the output. Scales 1/4096 and
        // 1/1024 into 1/1024 give shifts of 2 and 0. An input coarser than the output would need a
        // negative shift, so it has no place on this path.
        const int e1 = static_cast<int>(std::lround(std::log2(c.scaleOut / c.scaleA)));
        const int e2 = static_cast<int>(std::lround(std::log2(c.scaleOut / c.scaleB)));
        const int64_t s1 = refShift16(a, e1), s2 = refShift16(b, e2);
        // The inner clamp is the saturation of the int16 addition, the outer one the activation.
        return std::clamp<int64_t>(std::clamp<int64_t>(sub ? s1 - s2 : s1 + s2, -32768, 32767), r.lo, r.hi);
    }
    // Dividing by twice the larger scale keeps both input factors at 0.5 or less. A code shifted
    // up by 15 is at most 2^30, so each scaled term is at most 2^29 and their sum or difference
    // stays within 2^30, inside 32 bits.
    const double twiceMax = 2.0 * std::max(c.scaleA, c.scaleB);
    const int64_t s1 = refScale(int64_t{a} << 15, refMultiplier(c.scaleA / twiceMax));
    const int64_t s2 = refScale(int64_t{b} << 15, refMultiplier(c.scaleB / twiceMax));
    // Undoes the 15 extra bits and moves to the output scale. For scales 0.0003, 0.0007 and 0.001
    // with both codes 1000, s1 is 7021714 and s2 16384000; their sum times 0.0014 / 32.768 is
    // 1000, as 0.3 + 0.7 is 1.0.
    const int64_t out = refScale(sub ? s1 - s2 : s1 + s2, refMultiplier(twiceMax / (32768.0 * c.scaleOut)));
    return std::clamp<int64_t>(out, r.lo, r.hi);
}

tBytes binary16Model(const cBinary16Case& c, const std::vector<int>& outShape)
{
    cModelBuilder b;
    // The first input is made first: binaryRefused relies on it being tensor 0 when it changes a
    // zero point.
    const int x = q16(b, "a", c.shapeA, c.scaleA);
    const int y = q16(b, "b", c.shapeB, c.scaleB);
    const int z = q16(b, "z", outShape, c.scaleOut);
    if (c.code == s::BuiltinOperator_ADD) {
        s::AddOptionsT o;
        o.fused_activation_function = c.activation;
        o.pot_scale_int16 = c.potOption;
        b.op(c.code, {x, y}, {z}, options(o));
    } else if (c.code == s::BuiltinOperator_SUB) {
        s::SubOptionsT o;
        o.fused_activation_function = c.activation;
        o.pot_scale_int16 = c.potOption;
        b.op(c.code, {x, y}, {z}, options(o));
    } else {
        elementWise(b, c.code, x, y, z, c.activation);
    }
    b.io({x, y}, {z});
    return b.finish();
}

// Only the arithmetic is restated here. The output shape and the pairing of elements come from the
// kit's own broadcastShape and forEachBroadcast, so a fault in those two would not show as a
// difference.
TEST(TfliteQuantized16, AddSubMulMatchTheReferenceArithmeticOnBothPaths)
{
    const auto add = s::BuiltinOperator_ADD, sub = s::BuiltinOperator_SUB, mul = s::BuiltinOperator_MUL;
    const cBinary16Case cases[] = {
        {"add16 general scales", add, 0.0003f, 0.0007f, 0.001f, false, {4, 16}, {4, 16}},
        {"add16 general, broadcast, relu",
         add,
         0.0005f,
         0.0002f,
         0.0006f,
         false,
         {4, 16},
         {16},
         s::ActivationFunctionType_RELU},
        // Scales that are powers of two but pot_scale_int16 off still take the general path.
        {"add16 power-of-two scales, general path", add, 1.0f / 4096, 1.0f / 1024, 1.0f / 1024, false, {64}, {64}},
        {"add16 power-of-two path", add, 1.0f / 4096, 1.0f / 1024, 1.0f / 1024, true, {64}, {64}},
        {"add16 power-of-two path, second input shifted", add, 1.0f / 512, 1.0f / 8192, 1.0f / 512, true, {64}, {64}},
        // With pot_scale_int16 on, scales that are not powers of two fall back to the general path.
        {"add16 option on, general scales", add, 0.0003f, 0.0007f, 0.001f, true, {64}, {64}},
        {"sub16 general, broadcast", sub, 0.0004f, 0.0009f, 0.0011f, false, {3, 1, 8}, {1, 5, 8}},
        {"sub16 power-of-two path, first input shifted", sub, 1.0f / 16384, 1.0f / 2048, 1.0f / 2048, true, {64}, {64}},
        {"sub16 power-of-two path, second input shifted",
         sub,
         1.0f / 2048,
         1.0f / 16384,
         1.0f / 2048,
         true,
         {64},
         {64}},
        {"mul16", mul, 0.001f, 0.0005f, 0.00002f, true, {4, 16}, {4, 16}},
        {"mul16 broadcast, relu6",
         mul,
         0.001f,
         0.002f,
         0.0003f,
         true,
         {2, 3, 16},
         {1, 16},
         s::ActivationFunctionType_RELU6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<int> outShape;
        ASSERT_TRUE(tflite::broadcastShape(c.shapeA, c.shapeB, outShape));
        const size_t na =
            static_cast<size_t>(std::accumulate(c.shapeA.begin(), c.shapeA.end(), 1, std::multiplies<>()));
        const size_t nb =
            static_cast<size_t>(std::accumulate(c.shapeB.begin(), c.shapeB.end(), 1, std::multiplies<>()));
        // Both inputs need at least three codes for the extremes set below; the smallest shape in
        // the table holds 16.
        auto a = noise16(na, 3), bv = noise16(nb, 5);
        // The extremes of both inputs together.
        a[0] = -32768, bv[0] = -32768, a[1] = 32767, bv[1] = 32767, a[2] = -32768, bv[2] = 32767;
        const cRange r = range16(c.activation, c.scaleOut);
        std::vector<int64_t> want;
        // The output index is ignored: push_back depends on the walk visiting outputs in flat
        // order.
        tflite::forEachBroadcast(outShape, c.shapeA, c.shapeB, [&](size_t, size_t ia, size_t ib) {
            want.push_back(refBinary16(c, a[ia], bv[ib], r));
        });
        expectCodes16(run16(binary16Model(c, outShape), {a, bv}, c.label), want);
    }
}

// ---- Quantisation records the prepares refuse.

TEST(TfliteQuantized16, PreparesRefuseRecordsTheReferenceRejects)
{
    {
        // Everything but the input's zero point of 3 is in order; 16x8 activations must have a
        // zero point of 0.
        SCOPED_TRACE("fc16 input zero point");
        cModelBuilder b;
        const int x = q16(b, "x", {1, 4}, 0.001f, 3);
        const int w = qWeights(b, "w", {2, 4}, noise8(8, 1, -127, 127), {0.01f}, 0);
        const int y = q16(b, "y", {1, 2}, 0.01f);
        b.op(s::BuiltinOperator_FULLY_CONNECTED, {x, w, -1}, {y}, fcOptions(s::ActivationFunctionType_NONE));
        b.io({x}, {y});
        expectRefusedAtAllocation(b.finish(), "FULLY_CONNECTED");
    }
    {
        // An int16 input has to come with an int16 output; here the output is int8.
        SCOPED_TRACE("fc16 int8 output");
        cModelBuilder b;
        const int x = q16(b, "x", {1, 4}, 0.001f);
        const int w = qWeights(b, "w", {2, 4}, noise8(8, 1, -127, 127), {0.01f}, 0);
        const int y = qTensor(b, "y", {1, 2}, {0.01f, 0});
        b.op(s::BuiltinOperator_FULLY_CONNECTED, {x, w, -1}, {y}, fcOptions(s::ActivationFunctionType_NONE));
        b.io({x}, {y});
        expectRefusedAtAllocation(b.finish(), "FULLY_CONNECTED");
    }
    {
        // CONV_2D and FULLY_CONNECTED take an int32 bias with int16 activations, as the cases
        // above show, but DEPTHWISE_CONV_2D is expected to refuse one.
        SCOPED_TRACE("depthwise16 int32 bias");
        cModelBuilder b;
        const int x = q16(b, "x", {1, 3, 3, 2}, 0.001f);
        const int w = qWeights(b, "w", {1, 2, 2, 2}, noise8(8, 1, -127, 127), {0.01f}, 3);
        const int bi = b.ints("bias", {2}, {5, 6});
        const int y = q16(b, "y", {1, 2, 2, 2}, 0.01f);
        b.op(s::BuiltinOperator_DEPTHWISE_CONV_2D, {x, w, bi}, {y},
             depthwiseOptions(s::Padding_VALID, 1, 1, 1, s::ActivationFunctionType_NONE, 1, 1));
        b.io({x}, {y});
        expectRefusedAtAllocation(b.finish(), "DEPTHWISE_CONV_2D");
    }
    {
        SCOPED_TRACE("conv16 weights with a zero point");
        cModelBuilder b;
        const int x = q16(b, "x", {1, 3, 3, 1}, 0.001f);
        const int w = b.values("w", kInt8, {1, 2, 2, 1}, noise8(4, 1, -127, 127));
        // The quantisation is set by hand to give the weights a zero point of 2; the weights of
        // the accepted cases are symmetric.
        b.quantise(w, {0.01f}, {2});
        const int y = q16(b, "y", {1, 2, 2, 1}, 0.01f);
        b.op(s::BuiltinOperator_CONV_2D, {x, w, -1}, {y},
             conv2dOptions(s::Padding_VALID, 1, 1, s::ActivationFunctionType_NONE, 1, 1));
        b.io({x}, {y});
        expectRefusedAtAllocation(b.finish(), "CONV_2D");
    }
    // Builds the model of a case and expects its operator to refuse it at allocation.
    // binary16Model has no parameter for zero points, so a nonzero one is written in afterwards by
    // unpacking the flatbuffer, changing the record and packing it again.
    const auto binaryRefused = [](const cBinary16Case& c, std::vector<int> outShape, int zero) {
        SCOPED_TRACE(c.label);
        tBytes bytes = binary16Model(c, outShape);
        if (zero != 0) {
            s::ModelT model;
            s::GetModel(bytes.data())->UnPackTo(&model);
            // Just the first input gets the zero point; the second input and the output keep
            // theirs, so the refusal rests on one record.
            model.subgraphs[0]->tensors[0]->quantization->zero_point = {zero};
            bytes = cModelBuilder::pack(model);
        }
        expectRefusedAtAllocation(bytes, c.code == s::BuiltinOperator_ADD   ? "ADD"
                                         : c.code == s::BuiltinOperator_SUB ? "SUB"
                                                                            : "MUL");
    };
    // Neither input at the output's scale, an input coarser than the output, a broadcast on the power-of-two path, a
    // zero point.
    binaryRefused(
        {"add16 both inputs shifted", s::BuiltinOperator_ADD, 1.0f / 4096, 1.0f / 2048, 1.0f / 1024, true, {8}, {8}},
        {8}, 0);
    // An input scale of 1/256 into an output of 1/1024 would need a shift of -2, a left shift, on
    // the power-of-two path.
    binaryRefused({"add16 input coarser than the output",
                   s::BuiltinOperator_ADD,
                   1.0f / 256,
                   1.0f / 1024,
                   1.0f / 1024,
                   true,
                   {8},
                   {8}},
                  {8}, 0);
    // Shapes {2, 8} and {8} do broadcast, and SUB takes a broadcast on its general path; what is
    // refused is the broadcast together with power-of-two scales and the option on.
    binaryRefused({"sub16 power-of-two broadcast",
                   s::BuiltinOperator_SUB,
                   1.0f / 4096,
                   1.0f / 1024,
                   1.0f / 1024,
                   true,
                   {2, 8},
                   {8}},
                  {2, 8}, 0);
    binaryRefused({"mul16 zero point", s::BuiltinOperator_MUL, 0.001f, 0.001f, 0.001f, true, {8}, {8}}, {8}, 5);
}
} // namespace

namespace {
// ---- The pools and CONCATENATION: codes as they are, zero points 0.

TEST(TfliteQuantized16, PoolsMatchTheReferenceArithmetic)
{
    for (const bool max : {false, true})
        for (const auto padding : {s::Padding_SAME, s::Padding_VALID}) {
            const std::string label =
                std::string(max ? "max" : "average") + " pool16" + (padding == s::Padding_SAME ? " same" : " valid");
            SCOPED_TRACE(label);
            const int h = 7, w = 6, c = 3, k = 3, stride = 2;
            const int oh = outSize(padding, h, k, stride, 1), ow = outSize(padding, w, k, stride, 1);
            const int ph = padding == s::Padding_SAME ? padBefore(h, oh, k, stride, 1) : 0;
            const int pw = padding == s::Padding_SAME ? padBefore(w, ow, k, stride, 1) : 0;
            auto input = noise16(static_cast<size_t>(h * w * c), 11);
            input[0] = -32768; // a window of the lowest code alone in SAME padding's corner
            cModelBuilder b;
            const int x = q16(b, "x", {1, h, w, c}, 0.001f);
            // Input and output share one scale, as the pools pass codes on without rescaling.
            const int y = q16(b, "y", {1, oh, ow, c}, 0.001f);
            b.op(max ? s::BuiltinOperator_MAX_POOL_2D : s::BuiltinOperator_AVERAGE_POOL_2D, {x}, {y},
                 poolOptions(padding, stride, stride, k, k, s::ActivationFunctionType_RELU6));
            b.io({x}, {y});
            // At scale 0.001 RELU6 allows codes 0 to 6000, so windows with a negative result are
            // expected to give 0.
            const cRange r = range16(s::ActivationFunctionType_RELU6, 0.001f);
            std::vector<int64_t> want;
            for (int oy = 0; oy < oh; ++oy)
                for (int ox = 0; ox < ow; ++ox)
                    for (int ch = 0; ch < c; ++ch) {
                        // The maximum starts from the lowest int16 code, so any code in the window
                        // can replace it; the average starts from 0.
                        int64_t acc = max ? -32768 : 0, count = 0;
                        for (int ky = 0; ky < k; ++ky)
                            for (int kx = 0; kx < k; ++kx) {
                                const int iy = oy * stride + ky - ph, ix = ox * stride + kx - pw;
                                // Cells outside the input count neither in the sum nor in the
                                // divisor. With SAME padding the top left window covers 2 rows by
                                // 3 columns, so its average divides by 6, not 9.
                                if (iy < 0 || iy >= h || ix < 0 || ix >= w)
                                    continue;
                                const int64_t v = input[static_cast<size_t>((iy * w + ix) * c + ch)];
                                acc = max ? std::max(acc, v) : acc + v;
                                ++count;
                            }
                        // Division truncates, so half the count is added away from zero first: 7
                        // over 2 cells gives 4 and -7 gives -4. Each window covers at least one
                        // input cell, so count is not 0.
                        if (!max)
                            acc = acc > 0 ? (acc + count / 2) / count : (acc - count / 2) / count;
                        want.push_back(std::clamp<int64_t>(acc, r.lo, r.hi));
                    }
            expectCodes16(run16(b.finish(), {input}, label), want);
        }
}

// The three scales differ on purpose: if the operator rescaled its inputs, the codes would not
// come out as they went in.
TEST(TfliteQuantized16, ConcatenationCopiesCodesOfAnyScale)
{
    cModelBuilder b;
    const int x = q16(b, "x", {2, 3}, 0.001f);
    const int y = q16(b, "y", {2, 2}, 0.002f);
    const int z = q16(b, "z", {2, 5}, 0.004f);
    s::ConcatenationOptionsT o;
    // Joining along axis 1 interleaves the inputs row by row: three codes of the first, two of the
    // second, then the same for the second row.
    o.axis = 1;
    b.op(s::BuiltinOperator_CONCATENATION, {x, y}, {z}, options(o));
    b.io({x, y}, {z});
    const std::vector<int16_t> a{-32768, 1, 2, 3, 4, 32767}, c{-5, 6, 7, -8};
    expectCodes16(run16(b.finish(), {a, c}, "concatenation16 of two scales"),
                  {-32768, 1, 2, -5, 6, 3, 4, 32767, 7, -8});

    cModelBuilder refused;
    const int u = q16(refused, "u", {2}, 0.001f, 4);
    const int v = q16(refused, "v", {2}, 0.001f);
    const int out = q16(refused, "out", {4}, 0.001f);
    // o = {} puts the axis back to 0, the one axis of these tensors. Types, scales and lengths
    // agree, which leaves the zero point of 4 as the reason to refuse.
    refused.op(s::BuiltinOperator_CONCATENATION, {u, v}, {out}, options(o = {}));
    refused.io({u, v}, {out});
    expectRefusedAtAllocation(refused.finish(), "CONCATENATION");
}
} // namespace

namespace {
// ---- TRANSPOSE_CONV and MEAN.

TEST(TfliteQuantized16, TransposeConvolutionMatchesTheReferenceArithmetic)
{
    // Without a bias the reference sums in 64 bits and scales wide all the same: a finer output scale shows where
    // the wide multiply's rounding departs from the ordinary one's.
    const std::tuple<s::Padding, eBias, float> cases[] = {{s::Padding_SAME, eBias::kInt64, 0.003f},
                                                          {s::Padding_VALID, eBias::kInt64, 0.003f},
                                                          {s::Padding_SAME, eBias::kNone, 0.0004f}};
    for (const auto& [padding, biasType, outScale] : cases) {
        const std::string label = std::string("transpose conv16") + (padding == s::Padding_SAME ? " same" : " valid") +
                                  (biasType == eBias::kNone ? ", no bias" : "");
        SCOPED_TRACE(label);
        const int h = 3, w = 4, ci = 3, co = 2, k = 3, stride = 2;
        // SAME gives 3 x 2 = 6 rows; VALID keeps the whole reach of the last input row, 2 x 2 + 3
        // = 7.
        const int oh = padding == s::Padding_SAME ? h * stride : (h - 1) * stride + k;
        const int ow = padding == s::Padding_SAME ? w * stride : (w - 1) * stride + k;
        // The padding is that of the forward convolution this operator reverses, so the sizes swap
        // places: the output is passed as the input size, and the input as the output size.
        const int ph = padding == s::Padding_SAME ? padBefore(oh, h, k, stride, 1) : 0;
        const int pw = padding == s::Padding_SAME ? padBefore(ow, w, k, stride, 1) : 0;
        const auto weights = noise8(static_cast<size_t>(co * k * k * ci), 21, -127, 127);
        const auto input = noise16(static_cast<size_t>(h * w * ci), 22);
        const auto scales = channelScales(static_cast<size_t>(co), 0.02f);
        const auto bias = bias16(static_cast<size_t>(co), 5, biasType);
        const float inScale = 0.0005f;
        cModelBuilder b;
        const int shape = b.ints("shape", {4}, {1, oh, ow, co});
        const int wt = qWeights(b, "w", {co, k, k, ci}, weights, scales, 0);
        const int x = q16(b, "x", {1, h, w, ci}, inScale);
        const int bi = addBias(b, biasType, bias);
        const int y = q16(b, "y", {1, oh, ow, co}, outScale);
        s::TransposeConvOptionsT o;
        o.padding = padding;
        o.stride_w = stride;
        o.stride_h = stride;
        // TRANSPOSE_CONV takes the output shape first, then weights, input and bias. The shape is
        // a constant, so x is the one input the model declares to run16.
        b.op(s::BuiltinOperator_TRANSPOSE_CONV, {shape, wt, x, bi}, {y}, options(o));
        // This has to follow b.op, as back() is then the operator code that call added.
        b.model().operator_codes.back()->version = 3;
        b.io({x}, {y});
        // The loops run over input cells and scatter each one over k by k outputs. Windows overlap
        // at stride 2, so an output is complete, and can be scaled, only after all the inputs have
        // been visited.
        std::vector<int64_t> sums(static_cast<size_t>(oh * ow * co), 0);
        for (int iy = 0; iy < h; ++iy)
            for (int ix = 0; ix < w; ++ix)
                for (int ky = 0; ky < k; ++ky)
                    for (int kx = 0; kx < k; ++kx) {
                        const int oy = iy * stride + ky - ph, ox = ix * stride + kx - pw;
                        // Products that land outside the output are dropped. With SAME, input row
                        // 2 and kernel row 2 aim at output row 6, while the rows end at 5.
                        if (oy < 0 || oy >= oh || ox < 0 || ox >= ow)
                            continue;
                        for (int oc = 0; oc < co; ++oc)
                            for (int c = 0; c < ci; ++c)
                                sums[static_cast<size_t>((oy * ow + ox) * co + oc)] +=
                                    int64_t{input[static_cast<size_t>((iy * w + ix) * ci + c)]} *
                                    weights[static_cast<size_t>(((oc * k + ky) * k + kx) * ci + c)];
                    }
        std::vector<int64_t> want;
        for (size_t i = 0; i < sums.size(); ++i) {
            // Channels are the last dimension, so the flat index modulo co picks the channel's
            // bias and weight scale.
            const size_t oc = i % static_cast<size_t>(co);
            want.push_back(refWeightedOut(sums[i], eBias::kInt64, biasType == eBias::kNone ? 0 : bias[oc],
                                          double(inScale) * scales[oc] / outScale,
                                          range16(s::ActivationFunctionType_NONE, outScale)));
        }
        expectCodes16(run16(b.finish(), {input}, label), want);
    }
}

// The reference groups the inputs by the coordinates that are kept, then scales and divides each
// group's sum. That way one loop covers any set of axes.
TEST(TfliteQuantized16, MeanMatchesTheReferenceArithmetic)
{
    const struct
    {
        const char* label;
        std::vector<int32_t> axes;
        float outScale;
    } cases[] = {
        {"mean16 over one axis", {1}, 0.001f},
        {"mean16 over two axes, rescaled", {1, -1}, 0.0007f},
        {"mean16 over every axis, coarser", {0, 1, 2}, 0.004f},
    };
    const std::vector<int> dims{2, 5, 6};
    const auto input = noise16(60, 31);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        cModelBuilder b;
        const int x = q16(b, "x", dims, 0.001f);
        const int axes = b.ints("axes", {static_cast<int>(c.axes.size())}, c.axes);
        // Negative axes count from the end: -1 becomes (-1 + 3) % 3 = 2.
        std::vector<bool> reduced(3, false);
        for (const int a : c.axes)
            reduced[static_cast<size_t>((a + 3) % 3)] = true;
        // The reduced dimensions disappear instead of staying as 1, in line with the false given
        // to reducerOptions. Reducing all three leaves an empty shape, a single value.
        std::vector<int> outDims;
        for (size_t d = 0; d < 3; ++d)
            if (!reduced[d])
                outDims.push_back(dims[d]);
        const int y = q16(b, "y", outDims, c.outScale);
        b.op(s::BuiltinOperator_MEAN, {x, axes}, {y}, reducerOptions(false));
        b.io({x}, {y});
        // A std::map sorts its keys lexicographically, which for output coordinates is the flat
        // order of the tensor, so walking the map gives want in the right order. A new group
        // starts with sum and count at 0.
        std::map<std::vector<int>, std::pair<int64_t, int64_t>> groups; // output index: sum, count
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 5; ++j)
                for (int l = 0; l < 6; ++l) {
                    const int at[3] = {i, j, l};
                    std::vector<int> key;
                    for (size_t d = 0; d < 3; ++d)
                        if (!reduced[d])
                            key.push_back(at[d]);
                    auto& [sum, count] = groups[key];
                    sum += input[static_cast<size_t>((i * 5 + j) * 6 + l)];
                    ++count;
                }
        std::vector<int64_t> want;
        for (const auto& [key, group] : groups) {
            // The sum is scaled before it is divided, with a rounding at each step, and the order
            // is part of what is compared. A sum of 100 over 30 values, from scale 0.001 to
            // 0.0007, becomes 143 and then (143 + 15) / 30 = 5.
            int64_t acc = refScale(group.first, refMultiplier(0.001 / c.outScale));
            acc = acc > 0 ? (acc + group.second / 2) / group.second : (acc - group.second / 2) / group.second;
            want.push_back(std::clamp<int64_t>(acc, -32768, 32767));
        }
        expectCodes16(run16(b.finish(), {input}, c.label), want);
    }
}
} // namespace

namespace {
// ---- LOGISTIC and TANH over every int16 code: the table is the rounded sigmoid(i / 24) in 16 fractional bits, and
// the interpolation around it is restated.

int64_t sigmoid16(int64_t i)
{
    // The value at 0 is 32768, one half. The cap holds a result that would round to 65536 within
    // 16 bits.
    return std::min<int64_t>(65535, std::llround(65536.0 / (1.0 + std::exp(-static_cast<double>(i) / 24.0))));
}

// The expected output code, in units of 2^-15. The input is brought to a fixed point where 12288
// stands for 1.0, the sigmoid of its magnitude is interpolated between two table entries, and
// negative inputs are mirrored at the end.
int64_t refSigmoid16(bool tanh, int16_t code, float inScale)
{
    int32_t multiplier = 0, shift = 0;
    const double log2 = std::log2(double(inScale));
    // Scales of 2^-12 and 2^-11 get the exact factors 3 and 6 with no shift, so x is computed
    // without rounding. Other powers of two, 1/8192 among them, go through the loop below.
    if (std::fabs(log2 - std::round(log2)) < 1e-3 && (std::lround(log2) == -12 || std::lround(log2) == -11)) {
        multiplier = 3 << (12 + std::lround(log2));
    } else {
        // Doubles the factor until it fills 15 bits, counting the doublings as the later right
        // shift. Scale 0.0003 starts at 3.6864 and ends as 30198 with shift 13; the fraction is
        // cut off, not rounded.
        double m = double(inScale) * 12288.0;
        while (m <= 32767.0 / 2.0 && shift <= 30)
            ++shift, m *= 2.0;
        multiplier = static_cast<int32_t>(m);
    }
    // Half is added only when there is a shift, as shifting by -1 would be undefined. Code 4096 at
    // scale 2^-12 gives x = 12288, that is 1.0.
    const int64_t x = (int64_t{code} * multiplier + (shift > 0 ? int64_t{1} << (shift - 1) : 0)) >> shift;
    // Table entries are 1/24 apart, so 12288 >> 9 = 24 finds sigmoid(1). TANH shifts one bit less
    // and lands on entry 48, sigmoid(2), because tanh(x) = 2 sigmoid(2x) - 1.
    const int bits = tanh ? 8 : 9;
    const int64_t magnitude = std::llabs(x);
    const int64_t at = magnitude >> bits;
    int64_t v = 0;
    // Interpolation needs entry at + 1, and the table ends at 255, so from there on the output
    // saturates: TANH at 32767 and -32767, LOGISTIC at 32767 and 1.
    if (at >= 255) {
        v = tanh ? int64_t{65535} << 8 : int64_t{32767} << 10;
    } else {
        const int64_t low = sigmoid16(at), high = sigmoid16(at + 1);
        // The weighted sum is left undivided, so v carries 16 + bits fractional bits and the one
        // rounding happens on return.
        v = low * (int64_t{1} << bits) + (magnitude % (int64_t{1} << bits)) * (high - low);
    }
    // 8388608 is one half in v's 24 bits. Taking it away turns the sigmoid into tanh, and the
    // order of subtraction gives the sign. The 128 and 127 round the two signs as mirror images.
    if (tanh)
        return (x >= 0 ? v - 8388608 + 128 : 8388608 - v + 127) >> 8;
    // A negative input uses 1 - sigmoid, with 33554432 as 1.0 in 25 bits. For x = 12288 the entry
    // is 47911, v is 24530432, and (v + 512) >> 10 gives 23956, or 0.7311.
    return (x >= 0 ? v + 512 : 33554432 - v + 511) >> 10;
}

TEST(TfliteQuantized16, LogisticAndTanhMatchTheReferenceForEveryCode)
{
    // The kit's table is checked by itself first, so a bad entry is told apart from a fault in the
    // interpolation.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(tflite::sigmoidTable16()[static_cast<size_t>(i)], sigmoid16(i)) << i;
    }
    std::vector<int16_t> codes(65536);
    std::iota(codes.begin(), codes.end(), int16_t{-32768});
    for (const bool tanh : {false, true})
        for (const float inScale : {1.0f / 4096, 1.0f / 2048, 1.0f / 8192, 0.0003f, 0.002f}) {
            const std::string label =
                std::string(tanh ? "tanh16" : "logistic16") + ", input scale " + std::to_string(inScale);
            SCOPED_TRACE(label);
            cModelBuilder b;
            // 256 x 256 holds all 65536 codes in a single run.
            const int x = q16(b, "x", {256, 256}, inScale);
            const int y = q16(b, "y", {256, 256}, 1.0f / 32768);
            b.op(tanh ? s::BuiltinOperator_TANH : s::BuiltinOperator_LOGISTIC, {x}, {y});
            b.io({x}, {y});
            std::vector<int64_t> want;
            for (const int16_t c : codes)
                want.push_back(refSigmoid16(tanh, c, inScale));
            expectCodes16(run16(b.finish(), {codes}, label), want);
        }
    // An output of another scale than 2^-15.
    cModelBuilder b;
    const int x = q16(b, "x", {4}, 1.0f / 4096);
    const int y = q16(b, "y", {4}, 1.0f / 16384);
    b.op(s::BuiltinOperator_LOGISTIC, {x}, {y});
    b.io({x}, {y});
    expectRefusedAtAllocation(b.finish(), "LOGISTIC");
}
} // namespace

namespace {
// Hostile records: 64-bit biases at the ends of their type wrap where the reference's sum would overflow (no
// undefined arithmetic), scales the integer steps cannot take are refused.
TEST(TfliteQuantized16, HostileBiasesAndScalesStayDefined)
{
    {
        cModelBuilder b;
        const int x = q16(b, "x", {1, 4}, 1.0f);
        const int w = qWeights(b, "w", {2, 4}, std::vector<int8_t>(8, 127), {100.0f}, 0);
        const int bi =
            b.values("bias", s::TensorType_INT64, {2},
                     std::vector<int64_t>{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()});
        const int y = q16(b, "y", {1, 2}, 1.0f);
        b.op(s::BuiltinOperator_FULLY_CONNECTED, {x, w, bi}, {y}, fcOptions(s::ActivationFunctionType_NONE));
        b.io({x}, {y});
        // The sum for each unit is 4 x 32767 x 127 = 16645636, which added to the largest int64
        // goes past its end. The empty label keeps the case out of the record.
        const auto out = run16(b.finish(), {std::vector<int16_t>(4, 32767)}, "");
        // Only the number of codes is checked: the point is that the run completes, and no value
        // is asserted for a wrapped sum.
        EXPECT_EQ(out.size(), 2u);
    }
    {
        // A multiplier past the wide multiply's shifts.
        cModelBuilder b;
        // The factor is 1000 x 1000 / 0.001 = 10^9, just under 2^30. Its shift of 30 would leave
        // the wide multiply a total shift of 15 - 30 = -15.
        const int x = q16(b, "x", {1, 4}, 1000.0f);
        const int w = qWeights(b, "w", {2, 4}, noise8(8, 1, -127, 127), {1000.0f}, 0);
        const int y = q16(b, "y", {1, 2}, 0.001f);
        b.op(s::BuiltinOperator_FULLY_CONNECTED, {x, w, -1}, {y}, fcOptions(s::ActivationFunctionType_NONE));
        b.io({x}, {y});
        expectRefusedAtAllocation(b.finish(), "FULLY_CONNECTED");
    }
    // Both ends of what the input factor can hold. At 100 it is 1228800, past 15 bits before any
    // doubling; at 1e-30 it is still next to nothing after the 31 doublings that refSigmoid16
    // allows.
    for (const float scale : {100.0f, 1e-30f}) {
        SCOPED_TRACE(scale);
        cModelBuilder b;
        const int x = q16(b, "x", {4}, scale);
        const int y = q16(b, "y", {4}, 1.0f / 32768);
        b.op(s::BuiltinOperator_TANH, {x}, {y});
        b.io({x}, {y});
        expectRefusedAtAllocation(b.finish(), "TANH");
    }
    {
        // Power-of-two scales 2^40 apart: past the rounding shift's 31 bits.
        cModelBuilder b;
        const int x = q16(b, "a", {4}, std::ldexp(1.0f, -50));
        const int z = q16(b, "b", {4}, std::ldexp(1.0f, -10));
        const int y = q16(b, "z", {4}, std::ldexp(1.0f, -10));
        elementWise(b, s::BuiltinOperator_ADD, x, z, y, s::ActivationFunctionType_NONE);
        b.io({x, z}, {y});
        expectRefusedAtAllocation(b.finish(), "ADD");
    }
}
} // namespace

// CONV_2D, DEPTHWISE_CONV_2D and TRANSPOSE_CONV: float against double-precision references of the definition
// (KernelCases.h), int8 against the reference integer arithmetic (QuantizedReference.h). CONV_3D and
// CONV_3D_TRANSPOSE against references of their definitions written here.

#include "tests/platform/kits/tflite_min/KernelRunners.h"
#include "tests/platform/kits/tflite_min/QuantizedReference.h"
#include "tests/platform/kits/tflite_min/TypedCases.h"

#include <array>
#include <functional>

#include <gtest/gtest.h>

namespace {
using namespace WindowRuns;
using namespace QuantizedModels;

// Runs the convolution operators through small one-operator models and compares each output with a
// reference worked out on the test side. The 2D tests repeat their cases on both kernel paths: a
// path object is created first and stays alive while the model is loaded and run. Float results
// are checked against double-precision sums, int8 results against integer accumulators that are
// requantized at the end. The 3D tests share one case type, from which a model builder, a shape
// function and a reference each derive their part, so the three must agree on layouts and constant
// values. Other tests turn the transpose's output shape into a runtime value, or spoil a model and
// expect it to be refused.
TEST(TfliteConvolution, ConvolutionsMatchTheDefinition)
{
    for (const eKernelPath path : kBothKernelPaths) {
        SCOPED_TRACE(kernelPathName(path));
        const cKernelPath held(path);
        expectCases(windowCasesOf(false), windowModel, windowOutputShape, windowReference);
    }
}

// In each row the filter size is followed by the output channels, or by the channel multiplier for
// a depthwise case. Transpose rows end with their output shape, because the input alone does not
// settle it. Valid padding needs (in - 1) * stride + filter: 2x2 at stride 2 over 9 x 10 gives 18
// x 20, and 4x3 at stride 1 over 10 x 10 gives 13 x 12. The last row needs 21 but asks for 22,
// which a forward convolution also maps to 10 windows.
TEST(TfliteConvolution, ConvolutionOfALargerImageCrossesIm2colBlocks)
{
    const auto conv = tflite::schema::BuiltinOperator_CONV_2D,
               depthwise = tflite::schema::BuiltinOperator_DEPTHWISE_CONV_2D,
               transpose = tflite::schema::BuiltinOperator_TRANSPOSE_CONV;
    const auto none = tflite::schema::ActivationFunctionType_NONE;
    const auto same = tflite::schema::Padding_SAME, valid = tflite::schema::Padding_VALID;
    const auto relu6 = tflite::schema::ActivationFunctionType_RELU6;
    // Channel counts off the engines' vector widths and blocks, so that their remainder loops run; enough work for
    // the engines to take the node.
    const std::vector<cWindowCase> cases = {
        // 40 x 40 pixels of 3 x 3 x 8 taps: several blocks of im2col rows, the last one partial.
        {"large", conv, {2, 40, 40, 8}, 3, 3, 5, same, 1, 1},
        {"pointwise 1x1, 37 to 21 channels, relu6", conv, {1, 9, 11, 37}, 1, 1, 21, valid, 1, 1, 1, 1, relu6},
        {"pointwise 1x1 stride 2", conv, {1, 17, 16, 19}, 1, 1, 26, same, 2, 2},
        {"3x3 stride 2, 3 to 35 channels", conv, {2, 15, 14, 3}, 3, 3, 35, same, 2, 2},
        {"depthwise 3x3, 35 channels, relu6", depthwise, {1, 12, 13, 35}, 3, 3, 1, same, 1, 1, 1, 1, relu6},
        {"depthwise 3x3 stride 2, 19 channels", depthwise, {2, 21, 20, 19}, 3, 3, 1, same, 2, 2},
        {"depthwise 5x5 valid dilation 2, multiplier 3", depthwise, {1, 14, 13, 9}, 5, 5, 3, valid, 1, 1, 2, 2},
        {"transpose 3x3 same stride 2, 13 to 17 channels, relu6",
         transpose,
         {1, 12, 11, 13},
         3,
         3,
         17,
         same,
         2,
         2,
         1,
         1,
         relu6,
         true,
         {1, 24, 22, 17}},
        {"transpose 2x2 valid stride 2, no bias",
         transpose,
         {2, 9, 10, 8},
         2,
         2,
         12,
         valid,
         2,
         2,
         1,
         1,
         none,
         false,
         {2, 18, 20, 12}},
        {"transpose 4x3 valid stride 1",
         transpose,
         {1, 10, 10, 6},
         4,
         3,
         9,
         valid,
         1,
         1,
         1,
         1,
         none,
         true,
         {1, 13, 12, 9}},
        // The last output row and column lie past every window: only the bias reaches them.
        {"transpose 3x3 valid stride 2, output past the windows",
         transpose,
         {1, 10, 10, 6},
         3,
         3,
         9,
         valid,
         2,
         2,
         1,
         1,
         none,
         true,
         {1, 22, 22, 9}},
    };
    for (const eKernelPath path : kBothKernelPaths) {
        SCOPED_TRACE(kernelPathName(path));
        // A named object, so it lasts to the end of the iteration. An unnamed temporary would be
        // destroyed at the semicolon, before expectCases loads a single model.
        const cKernelPath held(path);
        expectCases(cases, windowModel, windowOutputShape, windowReference);
    }
}

// An output shape the graph computes sizes the output during Invoke, on the reference kernel whichever path is
// preferred (the engines are prepared at allocation): the results of the definition still.
TEST(TfliteConvolution, TransposeConvolutionTakesAnOutputShapeTheGraphComputes)
{
    // Reuses the shared window cases but keeps only the transposes, since only they take their
    // output shape as an operand.
    std::vector<cWindowCase> cases;
    for (const cWindowCase& c : windowCasesOf(false))
        if (c.code == tflite::schema::BuiltinOperator_TRANSPOSE_CONV)
            cases.push_back(c);
    // Large enough for an engine, were the shape constant.
    cases.push_back({"transpose 3x3 same stride 2, 13 to 17 channels, relu6",
                     tflite::schema::BuiltinOperator_TRANSPOSE_CONV,
                     {1, 12, 11, 13},
                     3,
                     3,
                     17,
                     tflite::schema::Padding_SAME,
                     2,
                     2,
                     1,
                     1,
                     tflite::schema::ActivationFunctionType_RELU6,
                     true,
                     {1, 24, 22, 17}});
    for (const eKernelPath path : kBothKernelPaths) {
        SCOPED_TRACE(kernelPathName(path));
        const cKernelPath held(path);
        for (const cWindowCase& c : cases) {
            SCOPED_TRACE(c.label);
            // Filled in by run and kept here because the output tensors are read after run has
            // returned. The values run returns are the input, which the reference below needs.
            std::unique_ptr<cLoaded> loaded;
            const auto x = run(computedByTheGraph(windowModel(c), "output_shape"), loaded);
            // Fatal, because the lines below dereference the interpreter. A failure here ends the
            // whole test, not just this case.
            ASSERT_NE(loaded->interpreter, nullptr);
            // Recorded on one path only, so each case is recorded once although the loop runs it
            // twice.
            if (path == eKernelPath::kEngines)
                recordCase(*loaded, std::string(c.label) + ", computed");
            // The shape is checked after the run, since it is Invoke that sizes this output.
            EXPECT_EQ(shapeOf(loaded->interpreter->output_tensor(0)), c.transposeOutput);
            expectOutput(*loaded->interpreter, windowReference(c, x));
        }
    }
}

// Per case: build the model, make one image of input, work out the expected codes, then run the
// same bytes on the path in force.
TEST(TfliteConvolution, QuantizedConvolutionsMatchTheReferenceArithmetic)
{
    const auto none = s::ActivationFunctionType_NONE, relu = s::ActivationFunctionType_RELU,
               relu6 = s::ActivationFunctionType_RELU6;
    // Plain convolutions give their output channels and leave the multiplier, the number just
    // before the activation, at 0. Depthwise rows do the reverse: their output channels follow
    // from input channels times multiplier, so 2 channels with multiplier 3 give 6.
    const cConvCase cases[] = {
        {"conv 3x3 same, odd sizes, per channel", 5, 7, 3, 4, 3, 3, s::Padding_SAME, 1, 1, 0, none, true},
        {"conv 3x2 valid stride 2, per tensor, relu", 7, 6, 2, 3, 3, 2, s::Padding_VALID, 2, 1, 0, relu, false},
        {"conv 2x2 same stride 2 dilation 2, relu6", 6, 5, 4, 5, 2, 2, s::Padding_SAME, 2, 2, 0, relu6, true},
        {"conv 1x1, one channel", 3, 3, 1, 1, 1, 1, s::Padding_VALID, 1, 1, 0, none, true},
        {"conv 3x3 same, 17 input channels", 4, 4, 17, 2, 3, 3, s::Padding_SAME, 1, 1, 0, none, true},
        {"depthwise 3x3 same, multiplier 1", 5, 6, 4, 0, 3, 3, s::Padding_SAME, 1, 1, 1, none, true},
        {"depthwise 3x3 valid stride 2, multiplier 2, relu6", 7, 7, 3, 0, 3, 3, s::Padding_VALID, 2, 1, 2, relu6, true},
        {"depthwise 2x3 same dilation 2, per tensor", 6, 6, 2, 0, 2, 3, s::Padding_SAME, 1, 2, 3, relu, false},
        {"conv 1x1, 37 to 29 channels, relu6", 9, 7, 37, 29, 1, 1, s::Padding_VALID, 1, 1, 0, relu6, true},
        {"conv 3x3 stride 2, 24 to 40 channels", 11, 10, 24, 40, 3, 3, s::Padding_SAME, 2, 1, 0, none, true},
        {"depthwise 3x3 same, 35 channels, relu6", 10, 9, 35, 0, 3, 3, s::Padding_SAME, 1, 1, 1, relu6, true},
        {"depthwise 3x3 stride 2, 19 channels, per tensor", 19, 21, 19, 0, 3, 3, s::Padding_SAME, 2, 1, 1, none, false},
    };
    // Declared outside the loops so that they add up over all cases. The total of codes grows only
    // on the engine path, as the reported figure is about the engines.
    size_t codes = 0, off = 0;
    for (const eKernelPath path : kBothKernelPaths) {
        SCOPED_TRACE(kernelPathName(path));
        const cKernelPath held(path);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            const cConvModel m = convModel(c);
            const auto x = noise8(static_cast<size_t>(c.h * c.w * c.ci), c.ci + c.h);
            // The reference takes the same model object whose bytes are run below, so both sides
            // work from one set of weights and scales.
            const auto want = refConv(c, m, x);
            off += expectCodesOnPath(run8(m.bytes, {x}), want);
            codes += path == eKernelPath::kEngines ? want.size() : 0;
        }
    }
    // Written to the test report for information. It does not decide whether the test passes.
    RecordProperty("engine codes one quantum off", std::to_string(off) + " of " + std::to_string(codes));
}

// TRANSPOSE_CONV: the scatter of each input pixel through the filter, cropped by the forward padding.
TEST(TfliteConvolution, QuantizedTransposeConvolutionMatchesTheReferenceArithmetic)
{
    // The filter is k x k and the stride is the same on both axes. oh and ow are the output size
    // the model asks for, which the padding arithmetic below starts from.
    struct cCase
    {
        const char* label;
        int h, w, ci, co, k, stride, oh, ow;
        s::Padding padding;
        bool perChannel = true;
        s::ActivationFunctionType activation = s::ActivationFunctionType_NONE;
    };
    // Same padding asks for in * stride: 3 x 4 at stride 2 gives 6 x 8. Valid padding needs (in -
    // 1) * stride + k: 3 at stride 2 with k = 3 gives 7. The 22 x 20 case needs only 21 x 19, so
    // its last row and column get no product at all.
    const cCase cases[] = {
        {"stride 2 same", 3, 4, 2, 3, 3, 2, 6, 8, s::Padding_SAME},
        {"stride 2 valid", 3, 3, 3, 2, 3, 2, 7, 7, s::Padding_VALID},
        {"stride 1 same, odd", 5, 3, 1, 2, 2, 1, 5, 3, s::Padding_SAME},
        // Enough work for the engines to take the node, channels off their vector widths.
        {"stride 2 same, 24 to 20 channels, per tensor, relu6", 12, 11, 24, 20, 3, 2, 24, 22, s::Padding_SAME, false,
         s::ActivationFunctionType_RELU6},
        {"stride 1 valid, 17 to 13 channels, per tensor", 9, 10, 17, 13, 3, 1, 11, 12, s::Padding_VALID, false},
        {"stride 2 valid, output a row past the last window, per tensor", 10, 9, 16, 12, 3, 2, 22, 20, s::Padding_VALID,
         false, s::ActivationFunctionType_RELU},
        {"stride 2 same, 16 to 24 channels, per channel", 10, 10, 16, 24, 4, 2, 20, 20, s::Padding_SAME},
    };
    size_t codes = 0, off = 0;
    for (const eKernelPath path : kBothKernelPaths)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kernelPathName(path)) + ": " + c.label);
            const cKernelPath held(path);
            // Weights stay within -127 to 127, leaving out -128, because TFLite's int8 weights are
            // symmetric around zero. The order is output channel, row, column, input channel.
            const auto weights = noise8(static_cast<size_t>(c.co * c.k * c.k * c.ci), c.co, -127, 127);
            // Either one scale per output channel or a single one for the whole filter. The length
            // of this vector is what later tells the two apart.
            const auto scales =
                c.perChannel ? channelScales(static_cast<size_t>(c.co), 0.02f) : std::vector<float>{0.0031f};
            const auto bias = biasValues(static_cast<size_t>(c.co), 5);
            cModelBuilder b;
            const int shape = b.ints("shape", {4}, {1, c.oh, c.ow, c.co});
            // The trailing 0 names the filter's first axis, the output channels, which is where
            // the per-channel scales belong.
            const int w = qWeights(b, "w", {c.co, c.k, c.k, c.ci}, weights, scales, 0);
            const int x = qTensor(b, "x", {1, c.h, c.w, c.ci}, kIn);
            const int bb = b.ints("bias", {c.co}, bias);
            const int y = qTensor(b, "y", {1, c.oh, c.ow, c.co}, kOut);
            // TRANSPOSE_CONV takes the output shape first, then filter, input and bias. Only x is
            // declared a graph input below; the shape, filter and bias are constants in the model.
            b.op(s::BuiltinOperator_TRANSPOSE_CONV, {shape, w, x, bb}, {y},
                 transposeConvOptions(c.padding, c.stride, c.stride, c.activation));
            b.io({x}, {y});
            const auto input = noise8(static_cast<size_t>(c.h * c.w * c.ci), 11);
            // Padding is that of the forward convolution, from the output's size down to the
            // input's. For size 20, k = 4 and stride 2 there are 10 windows, which span 9 * 2 + 4
            // = 22, so 2 are padded in total and 1 of them comes before.
            const int padY = padBefore(c.oh, outSize(c.padding, c.oh, c.k, c.stride, 1), c.k, c.stride, 1);
            const int padX = padBefore(c.ow, outSize(c.padding, c.ow, c.k, c.stride, 1), c.k, c.stride, 1);
            // Sums are kept in 64 bits and rounded once at the end. Positions that no tap reaches
            // stay 0 and end up with the bias alone.
            std::vector<int64_t> acc(static_cast<size_t>(c.oh * c.ow * c.co), 0);
            for (int iy = 0; iy < c.h; ++iy)
                for (int ix = 0; ix < c.w; ++ix)
                    for (int ky = 0; ky < c.k; ++ky)
                        for (int kx = 0; kx < c.k; ++kx) {
                            // With stride 2 and no padding, input row 1 with tap 2 lands on output
                            // row 4, and so does input row 2 with tap 0. Windows overlap, which is
                            // why products are added and not assigned.
                            const int oy = iy * c.stride - padY + ky, ox = ix * c.stride - padX + kx;
                            // Crops what falls outside the requested output. In the 6-row case
                            // input row 2 with tap 2 would land on row 6, one past the end.
                            if (oy < 0 || oy >= c.oh || ox < 0 || ox >= c.ow)
                                continue;
                            // The input's zero point is subtracted from every code. The weights
                            // need no such step, as they are symmetric.
                            for (int oc = 0; oc < c.co; ++oc)
                                for (int ic = 0; ic < c.ci; ++ic)
                                    acc[static_cast<size_t>((oy * c.ow + ox) * c.co + oc)] +=
                                        (input[static_cast<size_t>((iy * c.w + ix) * c.ci + ic)] - kIn.zero) *
                                        weights[static_cast<size_t>(((oc * c.k + ky) * c.k + kx) * c.ci + ic)];
                        }
            std::vector<int8_t> want;
            for (size_t i = 0; i < acc.size(); ++i) {
                // Channels are the innermost axis of the output, so the remainder gives the
                // channel whatever the row and column.
                const size_t oc = i % static_cast<size_t>(c.co);
                const float ws = scales[scales.size() == 1 ? 0 : oc];
                // The bias is already in units of input scale times weight scale, so it joins the
                // accumulator directly. The factor passed on converts those units to the output's
                // scale, and the activation becomes a range of output codes.
                want.push_back(refOut(acc[i] + bias[oc], double(kIn.scale) * double(ws) / double(kOut.scale), kOut,
                                      refRange(c.activation, kOut)));
            }
            // The builder is finished here and once more below for the computed-shape variant, so
            // both runs come from the same tensors.
            off += expectCodesOnPath(run8(b.finish(), {input}, c.label), want);
            codes += path == eKernelPath::kEngines ? want.size() : 0;
            // The output shape computed by the graph: the reference's codes, the output sized during Invoke.
            expectCodes(run8(computedByTheGraph(b.finish(), "shape"), {input},
                             std::string("int8 transpose conv ") + c.label + ", computed"),
                        want);
        }
    RecordProperty("engine codes one quantum off", std::to_string(off) + " of " + std::to_string(codes));
}

// A three-dimensional convolution or its transpose: sizes per axis in depth, height, width order.
struct cConv3DCase
{
    const char* label;
    bool transpose;
    // Batch size, input channels and output channels. A transpose keeps the same meaning: c is
    // what it reads and out is what it writes.
    int n, c, out;
    std::array<int, 3> in, k, stride, dilation;
    s::Padding padding;
    bool bias;
    s::ActivationFunctionType activation = s::ActivationFunctionType_NONE;
    std::array<int, 3> outSizes = {}; // a transpose's output; a convolution's follows from the window
};

// A transpose has to state its size because several sizes fit one input: with same padding and
// stride 2, outputs of 3 and 4 both come from an input of 2. A convolution's size is computed: {3,
// 4, 4} with a valid {2, 2, 3} window gives {2, 3, 2}.
std::array<int, 3> conv3DOut(const cConv3DCase& c)
{
    if (c.transpose)
        return c.outSizes;
    std::array<int, 3> o;
    for (size_t a = 0; a < 3; ++a)
        o[a] = outSize(c.padding, c.in[a], c.k[a], c.stride[a], c.dilation[a]);
    return o;
}

// Builds a model of one operator whose filter and bias are constants. The tensor names matter,
// since later tests look up \"shape\", \"filter\", \"x\" and \"bias\" by name in order to change
// them.
tBytes conv3DModel(const cConv3DCase& c)
{
    const auto o = conv3DOut(c);
    cModelBuilder b;
    const int x = b.tensor("x", s::TensorType_FLOAT32, {c.n, c.in[0], c.in[1], c.in[2], c.c});
    // [kd, kh, kw, c, out] for the convolution, [kd, kh, kw, out, c] for the transpose.
    const std::vector<int> f = {c.k[0], c.k[1], c.k[2], c.transpose ? c.out : c.c, c.transpose ? c.c : c.out};
    // conv3DReference generates the filter again instead of reading it from the model, so the
    // count and the 0.4 must stay the same in both places. The same holds for the bias and its
    // 2.1.
    const int filter = b.floats("filter", f, testValues(product(f), 0.4f));
    const int y = b.tensor("y", s::TensorType_FLOAT32, {c.n, o[0], o[1], o[2], c.out});
    // The operand order differs: a convolution takes input then filter, a transpose takes output
    // shape, filter, then input.
    std::vector<int> inputs = c.transpose
                                  ? std::vector<int>{b.ints("shape", {5}, {c.n, o[0], o[1], o[2], c.out}), filter, x}
                                  : std::vector<int>{x, filter};
    // The bias comes last for both operators, and a case without one leaves the operand out
    // entirely.
    if (c.bias)
        inputs.push_back(b.floats("bias", {c.out}, testValues(static_cast<size_t>(c.out), 2.1f)));
    // Both 3D operators use this one options table, so it is filled the same way for either.
    s::Conv3DOptionsT options;
    options.padding = c.padding;
    options.stride_d = c.stride[0];
    options.stride_h = c.stride[1];
    options.stride_w = c.stride[2];
    options.dilation_d_factor = c.dilation[0];
    options.dilation_h_factor = c.dilation[1];
    options.dilation_w_factor = c.dilation[2];
    options.fused_activation_function = c.activation;
    b.op(c.transpose ? s::BuiltinOperator_CONV_3D_TRANSPOSE : s::BuiltinOperator_CONV_3D, inputs, {y},
         std::make_unique<s::Conv3DOptionsT>(options));
    // Only x is fed at run time. The transpose's shape is a constant here until a test changes
    // that.
    b.io({x}, {y});
    return b.finish();
}

// Every pair of an input position and an output position that one filter tap joins adds their product; the
// transpose walks the same pairs from the other side (its output is the convolution's input).
std::vector<double> conv3DReference(const cConv3DCase& c, const std::vector<float>& x)
{
    const auto o = conv3DOut(c);
    // The sizes of the side the window slides over and of the side it produces.
    const std::array<int, 3> big = c.transpose ? o : c.in;
    // For a convolution small equals its output, for a transpose its input: {4, 6, 4} at stride 2
    // with same padding gives back {2, 3, 2}. The padding is computed from the big side in both
    // directions.
    std::array<int, 3> small, pad;
    for (size_t a = 0; a < 3; ++a) {
        small[a] = outSize(c.padding, big[a], c.k[a], c.stride[a], c.dilation[a]);
        pad[a] = padBefore(big[a], small[a], c.k[a], c.stride[a], c.dilation[a]);
    }
    const std::array<int, 3> inSizes = c.in;
    const auto filter = testValues(static_cast<size_t>(c.k[0] * c.k[1] * c.k[2] * c.c * c.out), 0.4f);
    const auto bias = testValues(static_cast<size_t>(c.out), 2.1f);
    // Starts at zero because the products are added one by one, and because an output that no
    // window reaches must end up as just its bias.
    std::vector<double> y(static_cast<size_t>(c.n * o[0] * o[1] * o[2] * c.out), 0.0);
    // Flat index of an element in batch, depth, height, width, channel order, with the channel
    // varying fastest.
    const auto flat = [](const std::array<int, 3>& sizes, int n, int d, int h, int w, int channels, int ch) {
        return static_cast<size_t>((((n * sizes[0] + d) * sizes[1] + h) * sizes[2] + w) * channels + ch);
    };
    const int windows = c.transpose ? inSizes[0] * inSizes[1] * inSizes[2] : o[0] * o[1] * o[2];
    for (int n = 0; n < c.n; ++n)
        for (int i = 0; i < windows; ++i) {
            // The window's position on the small side.
            const std::array<int, 3> at = {i / (small[1] * small[2]), i / small[2] % small[1], i % small[2]};
            // The row and column come from a remainder and cannot leave the small side, but the
            // depth is a plain quotient, so it is the one that needs a check.
            if (at[0] >= small[0])
                continue;
            for (int kd = 0; kd < c.k[0]; ++kd)
                for (int kh = 0; kh < c.k[1]; ++kh)
                    for (int kw = 0; kw < c.k[2]; ++kw) {
                        const std::array<int, 3> tap = {kd, kh, kw};
                        std::array<int, 3> p;
                        bool inside = true;
                        for (size_t a = 0; a < 3; ++a) {
                            // Example: depth 5, filter 2, dilation 2, stride 1, same padding. The
                            // filter spans 3, so the padding before is 1, and window 0 touches
                            // depths -1 and 1. The first lies outside and is skipped, which is the
                            // same as reading a zero there.
                            p[a] = at[a] * c.stride[a] - pad[a] + tap[a] * c.dilation[a];
                            inside = inside && p[a] >= 0 && p[a] < big[a];
                        }
                        if (!inside)
                            continue;
                        const size_t t = static_cast<size_t>((kd * c.k[1] + kh) * c.k[2] + kw);
                        for (int ci = 0; ci < c.c; ++ci)
                            for (int co = 0; co < c.out; ++co) {
                                // The last two filter axes are swapped between the operators. With
                                // 2 input and 3 output channels, tap 0, input channel 1 and output
                                // channel 0 are at index 3 for the convolution and at index 1 for
                                // the transpose.
                                const size_t w =
                                    c.transpose ? (t * c.out + co) * c.c + ci : (t * c.c + ci) * c.out + co;
                                // The transpose spreads the value at the window's position over
                                // the taps' positions. The convolution gathers the taps' positions
                                // into the window's.
                                if (c.transpose)
                                    y[flat(o, n, p[0], p[1], p[2], c.out, co)] +=
                                        double(x[flat(inSizes, n, at[0], at[1], at[2], c.c, ci)]) * filter[w];
                                else
                                    y[flat(o, n, at[0], at[1], at[2], c.out, co)] +=
                                        double(x[flat(inSizes, n, p[0], p[1], p[2], c.c, ci)]) * filter[w];
                            }
                    }
        }
    // Bias and activation wait until every product is in. Clamping a partial sum would give a
    // different result, since later products can bring it back into range.
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = FloatRuns::activate(c.activation, y[i] + (c.bias ? bias[i % static_cast<size_t>(c.out)] : 0.0));
    return y;
}

// The last transpose must stay last: the test of computed shapes keeps it and hard-codes its
// sizes, batch 1, {3, 3, 2} and 2 channels. Output sizes must fit the window: for valid padding,
// inputs {2, 2, 3} with filter {2, 3, 3} and strides {1, 2, 3} give 1 + 2 = 3, 2 + 3 = 5 and 6 + 3
// = 9.
std::vector<cConv3DCase> conv3DCases()
{
    const auto SAME = s::Padding_SAME;
    const auto VALID = s::Padding_VALID;
    return {
        {"conv3d valid, bias", false, 1, 2, 3, {3, 4, 4}, {2, 2, 3}, {1, 1, 1}, {1, 1, 1}, VALID, true},
        {"conv3d same, strides 2 1 2, relu",
         false,
         2,
         3,
         2,
         {4, 5, 5},
         {3, 2, 2},
         {2, 1, 2},
         {1, 1, 1},
         SAME,
         true,
         s::ActivationFunctionType_RELU},
        {"conv3d same, dilated depth and width, no bias",
         false,
         1,
         1,
         2,
         {5, 3, 6},
         {2, 2, 3},
         {1, 1, 1},
         {2, 1, 2},
         SAME,
         false},
        {"conv3d transpose same, stride 2, bias",
         true,
         1,
         2,
         3,
         {2, 3, 2},
         {3, 3, 2},
         {2, 2, 2},
         {1, 1, 1},
         SAME,
         true,
         s::ActivationFunctionType_NONE,
         {4, 6, 4}},
        {"conv3d transpose valid, strides 1 2 3, relu6",
         true,
         2,
         3,
         2,
         {2, 2, 3},
         {2, 3, 3},
         {1, 2, 3},
         {1, 1, 1},
         VALID,
         true,
         s::ActivationFunctionType_RELU6,
         {3, 5, 9}},
        {"conv3d transpose same, dilated height, no bias",
         true,
         1,
         2,
         2,
         {3, 3, 2},
         {2, 2, 2},
         {1, 1, 1},
         {1, 2, 1},
         SAME,
         false,
         s::ActivationFunctionType_NONE,
         {3, 3, 2}},
    };
}

std::vector<int> conv3DOutputShape(const cConv3DCase& c)
{
    const auto o = conv3DOut(c);
    return std::vector<int>{c.n, o[0], o[1], o[2], c.out};
}

TEST(TfliteConvolution, ThreeDimensionalConvolutionsMatchTheDefinition)
{
    // Runs once and holds no kernel path, unlike the 2D tests.
    expectCases(conv3DCases(), conv3DModel, conv3DOutputShape, conv3DReference);
}

// A transpose's output shape computed by the graph sizes the output during Invoke; one of other channels or batch,
// negative, or beyond the memory cap fails that Invoke.
TEST(TfliteConvolution, ThreeDimensionalTransposeTakesAnOutputShapeTheGraphComputes)
{
    // Overwritten by each transpose in the loop, so afterwards it holds the last one, which the
    // second half of the test builds on.
    cConv3DCase transpose{};
    for (const cConv3DCase& c : conv3DCases()) {
        if (!c.transpose)
            continue;
        SCOPED_TRACE(c.label);
        transpose = c;
        std::unique_ptr<cLoaded> loaded;
        const auto x = run(computedByTheGraph(conv3DModel(c), "shape"), loaded);
        ASSERT_NE(loaded->interpreter, nullptr);
        recordCase(*loaded, std::string(c.label) + ", computed");
        EXPECT_EQ(shapeOf(loaded->interpreter->output_tensor(0)), conv3DOutputShape(c));
        expectOutput(*loaded->interpreter, conv3DReference(c, x));
    }
    // The last case (same padding, stride 1) as a model whose shape is a graph input.
    s::ModelT m;
    // GetModel only views these bytes, so they must stay alive until UnPackTo has copied them into
    // an object that can be edited.
    const tBytes bytes = conv3DModel(transpose);
    s::GetModel(bytes.data())->UnPackTo(&m);
    auto& g = *m.subgraphs[0];
    for (size_t i = 0; i < g.tensors.size(); ++i)
        if (g.tensors[i]->name == "shape") {
            // Buffer 0 is the empty buffer by TFLite convention, so the tensor loses its constant
            // value. It then has to become a graph input to get one at run time.
            g.tensors[i]->buffer = 0;
            // Appended after x, which makes the shape input 1.
            g.inputs.push_back(static_cast<int>(i));
        }
    const char* disagree = "CONV_3D_TRANSPOSE: output shape, filter and input disagree on batch or channels";
    // The base model has batch 1 and 2 output channels, so 5 channels or a batch of 2 disagree
    // with it. The 6000 x 6000 x 2 x 2 shape is a valid count, but 144 million floats take 576 MB.
    // With two sizes of 1 << 20 the count reaches 2^42 elements. The shape after the list is the
    // good one, which must still give the expected output.
    TinyTfliteTyped::expectValuesCheckedWhenRun(
        cModelBuilder::pack(m), 1,
        {{{1, 3, 3, 2, 5}, disagree},
         {{2, 3, 3, 2, 2}, disagree},
         {{1, -3, 3, 2, 2}, "CONV_3D_TRANSPOSE: invalid output shape"},
         {{1, 6000, 6000, 2, 2}, "Invoke: the tensors need more memory than allowed"},
         {{1, 1 << 20, 1 << 20, 2, 2}, "CONV_3D_TRANSPOSE: output too large"}},
        {1, 3, 3, 2, 2}, conv3DOutputShape(transpose));
}

TEST(TfliteConvolution, ThreeDimensionalConvolutionsRefuseBadShapesAndOptions)
{
    const auto VALID = s::Padding_VALID;
    struct cBad
    {
        const char* label;
        cConv3DCase c;
        // Edits the unpacked model in place. Each case changes a single thing in one of the two
        // base models, so a refusal can be traced to that change.
        std::function<void(s::ModelT&)> spoil;
    };
    // Finds a tensor by the name conv3DModel gave it. An unknown name yields the first tensor, so
    // the names used in the cases must match the builder's exactly.
    const auto tensor = [](s::ModelT& m, const char* name) -> s::TensorT& {
        for (auto& t : m.subgraphs[0]->tensors)
            if (t->name == name)
                return *t;
        return *m.subgraphs[0]->tensors[0];
    };
    // The two base models mirror each other: a valid 2 x 2 x 2 window takes {3, 4, 4} to {2, 3,
    // 3}, and the transpose goes back.
    const cConv3DCase conv = {"", false, 1, 2, 3, {3, 4, 4}, {2, 2, 2}, {1, 1, 1}, {1, 1, 1}, VALID, true};
    const cConv3DCase transpose = {"",        true,      1,         2,     3,    {2, 3, 3},
                                   {2, 2, 2}, {1, 1, 1}, {1, 1, 1}, VALID, true, s::ActivationFunctionType_NONE,
                                   {3, 4, 4}};
    // Returns a reference into the model, so assigning through it changes the operator itself.
    // Index 0 is enough because the model has one operator.
    const auto options = [](s::ModelT& m) -> s::Conv3DOptionsT& {
        return *m.subgraphs[0]->operators[0]->builtin_options.AsConv3DOptions();
    };
    // A height dilation of 5 stretches the 2-tap filter to 1 * 5 + 1 = 6 rows, more than the 4 the
    // input has, so no valid window fits. Filter axis 3 holds the input channels for a
    // convolution, which are 2 here.
    const cBad cases[] = {
        {"a stride of 0", conv, [&](s::ModelT& m) { options(m).stride_d = 0; }},
        {"a dilation of 0", conv, [&](s::ModelT& m) { options(m).dilation_w_factor = 0; }},
        {"a valid window past the volume", conv, [&](s::ModelT& m) { options(m).dilation_h_factor = 5; }},
        {"a filter of other channels", conv, [&](s::ModelT& m) { tensor(m, "filter").shape[3] = 1; }},
        {"an input of rank 4", conv,
         [&](s::ModelT& m) {
             tensor(m, "x").shape = {1, 3, 4, 2};
         }},
        {"a short bias", conv, [&](s::ModelT& m) { tensor(m, "bias").shape = {2}; }},
        {"a transpose with a shape of four values", transpose, [&](s::ModelT& m) { tensor(m, "shape").shape = {4}; }},
        {"a transpose to other channels", transpose,
         [&](s::ModelT& m) {
             auto& data = m.buffers[tensor(m, "shape").buffer]->data;
             // The buffer holds five little-endian 32-bit integers, so the fifth starts at byte
             // 16. The channel count 3 fits in that low byte, and replacing the byte alone turns
             // it into 5.
             data[16] = 5; // the output's channels
         }},
        {"a transpose with a negative output size", transpose,
         [&](s::ModelT& m) {
             auto& data = m.buffers[tensor(m, "shape").buffer]->data;
             // Bytes 4 to 7 are the second integer, the output depth. All bits set reads as -1.
             data[4] = 0xff, data[5] = 0xff, data[6] = 0xff, data[7] = 0xff;
         }},
    };
    for (const cBad& bad : cases) {
        SCOPED_TRACE(bad.label);
        s::ModelT m;
        const tBytes bytes = conv3DModel(bad.c);
        s::GetModel(bytes.data())->UnPackTo(&m);
        bad.spoil(m);
        TinyTfliteTyped::expectModelRefused(cModelBuilder::pack(m));
    }
}

// A filter depth that divides the input channels groups the convolution: filters o read the channels of group
// o / (filters per group), against a double reference of that definition; depths that do not divide, or filters not
// a multiple of the groups, are refused.
TEST(TfliteConvolution, GroupedConvolutionReadsEachGroupsChannels)
{
    // depth is the filter's channel count, not the input's. The number of groups is channels /
    // depth, so 4 channels with depth 2 make two groups.
    struct cGrouped
    {
        const char* label;
        int channels, depth, filters;
        s::Padding padding;
        int stride;
    };
    const cGrouped cases[] = {
        {"two groups, same", 4, 2, 6, s::Padding_SAME, 1},
        {"four groups of one channel, valid stride 2", 4, 1, 8, s::Padding_VALID, 2},
        {"three groups of two, stride 2", 6, 2, 3, s::Padding_SAME, 2},
    };
    for (const eKernelPath path : kBothKernelPaths)
        for (const cGrouped& g : cases) {
            SCOPED_TRACE(std::string(g.label) + ", " + kernelPathName(path));
            const cKernelPath held(path);
            const int h = 5, w = 6, k = 3;
            std::vector<float> x(static_cast<size_t>(h * w * g.channels)),
                f(static_cast<size_t>(g.filters * k * k * g.depth)), bias(static_cast<size_t>(g.filters));
            // Fixed formulas give the same values on every run, with both signs: the input runs
            // from -1.5 to about 1.64, the filter from -0.9 to about 0.88.
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = static_cast<float>((i * 37) % 23) / 7.0f - 1.5f;
            for (size_t i = 0; i < f.size(); ++i)
                f[i] = static_cast<float>((i * 11) % 17) / 9.0f - 0.9f;
            for (size_t i = 0; i < bias.size(); ++i)
                bias[i] = 0.25f * static_cast<float>(i) - 0.5f;
            // Same padding rounds up and valid padding counts whole windows: height 5 at stride 2
            // gives 3 rows for the first and 2 for the second.
            const int oh = g.padding == s::Padding_SAME ? (h + g.stride - 1) / g.stride : (h - k) / g.stride + 1;
            const int ow = g.padding == s::Padding_SAME ? (w + g.stride - 1) / g.stride : (w - k) / g.stride + 1;
            // Half of the missing rows, rounded down, go before the image. At stride 2, height 5
            // lacks 2 * 2 + 3 - 5 = 2 and gets 1 on top, while width 6 lacks 1 and gets 0 on the
            // left, so the two axes differ.
            const int padTop = g.padding == s::Padding_SAME ? std::max((oh - 1) * g.stride + k - h, 0) / 2 : 0;
            const int padLeft = g.padding == s::Padding_SAME ? std::max((ow - 1) * g.stride + k - w, 0) / 2 : 0;
            cModelBuilder b;
            const int input = b.tensor("x", s::TensorType_FLOAT32, {1, h, w, g.channels});
            const int filter = b.floats("filter", {g.filters, k, k, g.depth}, f);
            const int biasTensor = b.floats("bias", {g.filters}, bias);
            const int out = b.tensor("y", s::TensorType_FLOAT32, {1, oh, ow, g.filters});
            s::Conv2DOptionsT o;
            o.padding = g.padding;
            // The schema's strides default to 0, so they have to be set even where the stride is
            // 1.
            o.stride_w = o.stride_h = g.stride;
            b.op(s::BuiltinOperator_CONV_2D, {input, filter, biasTensor}, {out}, options(o));
            b.model().operator_codes.back()->version = 6;
            b.io({input}, {out});
            auto loaded = FloatRuns::ready(b.finish());
            tflite::Interpreter& interpreter = *loaded->interpreter;
            std::copy(x.begin(), x.end(), interpreter.typed_input_tensor<float>(0));
            ASSERT_EQ(interpreter.Invoke(), kTfLiteOk);
            recordCase(*loaded, std::string("grouped conv ") + g.label);
            const float* y = interpreter.typed_output_tensor<float>(0);
            // Filters per group: 6 filters over two groups give 3, 8 over four give 2, and 3 over
            // three give 1.
            const int perGroup = g.filters / (g.channels / g.depth);
            for (int oy = 0; oy < oh; ++oy)
                for (int ox = 0; ox < ow; ++ox)
                    for (int c = 0; c < g.filters; ++c) {
                        // The sum starts from the bias and is kept in double, so the reference's
                        // own rounding stays far below the tolerance used further down.
                        double want = bias[static_cast<size_t>(c)];
                        for (int ky = 0; ky < k; ++ky)
                            for (int kx = 0; kx < k; ++kx) {
                                const int iy = oy * g.stride + ky - padTop, ix = ox * g.stride + kx - padLeft;
                                // Taps over the padding add nothing, as padding counts as zero.
                                if (iy < 0 || iy >= h || ix < 0 || ix >= w)
                                    continue;
                                // c / perGroup is the filter's group, and times the depth it is
                                // that group's first channel. With 3 filters per group and depth
                                // 2, filter 4 is in group 1 and reads channels 2 and 3.
                                for (int d = 0; d < g.depth; ++d)
                                    want += double(x[static_cast<size_t>((iy * w + ix) * g.channels +
                                                                         c / perGroup * g.depth + d)]) *
                                            double(f[static_cast<size_t>(((c * k + ky) * k + kx) * g.depth + d)]);
                            }
                        // The tolerance is relative for results above 1 in size and a fixed 1e-5
                        // below that, so values near zero are not held to an impossibly small
                        // error.
                        EXPECT_NEAR(y[(oy * ow + ox) * g.filters + c], want, 1e-5 * std::max(1.0, std::fabs(want)))
                            << oy << " " << ox << " " << c;
                    }
        }
    // Depth 3 does not divide the 4 channels. Depth 2 does and makes two groups, but 5 filters
    // cannot be shared equally between them. Depth 8 is larger than the input, and 4 / 8 would
    // round to zero groups.
    for (const auto& [depth, filters] : std::vector<std::pair<int, int>>{{3, 6}, {2, 5}, {8, 2}}) {
        SCOPED_TRACE(std::to_string(depth) + " deep, " + std::to_string(filters) + " filters over 4 channels");
        cModelBuilder b;
        const int input = b.tensor("x", s::TensorType_FLOAT32, {1, 3, 3, 4});
        // A 1 x 1 filter fits any image, so the window gives no reason for a refusal. The weights
        // are all 1 because no result is ever compared here.
        const int filter = b.floats("filter", {filters, 1, 1, depth}, std::vector<float>(size_t(filters * depth), 1));
        const int out = b.tensor("y", s::TensorType_FLOAT32, {1, 3, 3, filters});
        s::Conv2DOptionsT o;
        o.stride_w = o.stride_h = 1;
        b.op(s::BuiltinOperator_CONV_2D, {input, filter}, {out}, options(o));
        b.io({input}, {out});
        TinyTfliteTyped::expectModelRefused(b.finish());
    }
}
} // namespace

// Rows where TensorFlow Lite's own kernels were run beside ours: a fused activation is the clamp range the float
// kernels apply (TANH and SIGN_BIT change nothing there, FULLY_CONNECTED refuses them), and the hybrid kernels
// quantise their float input the way its kernels choose (with a zero point for FULLY_CONNECTED's
// asymmetric_quantize_inputs and for per-channel convolutions).

#include "tests/platform/kits/tflite_min/QuantizedModels.h"
#include "tests/platform/kits/tflite_min/RecordedCases.h"

#include <functional>

#include <gtest/gtest.h>

namespace {
using namespace QuantizedModels;

// Loads, allocates, runs on `input` (input 0) and returns output 0; empty when any step fails.
std::vector<float> runNumbers(tBytes bytes, const std::vector<float>& input, const std::string& label)
{
    // The reporter is declared before the loaded model so that it is destroyed after it: load() is
    // given its address.
    cCollectingReporter reporter;
    auto l = load(std::move(bytes), &reporter);
    // An empty result stands for a failed load or allocation as well as a failed Invoke; the
    // refusal test below relies on it, and expectNumbers turns it into a size mismatch.
    if (l->interpreter == nullptr || l->interpreter->AllocateTensors() != kTfLiteOk)
        return {};
    tflite::Interpreter& in = *l->interpreter;
    // `input` must hold exactly as many floats as input 0, two floats for 8 bytes, because the
    // copy below takes its length from `input` and not from the tensor.
    EXPECT_EQ(in.input_tensor(0)->bytes, input.size() * sizeof(float));
    std::copy(input.begin(), input.end(), in.typed_input_tensor<float>(0));
    if (in.Invoke() != kTfLiteOk)
        return {};
    // Recording comes after a successful Invoke, so a refused model, which the tests run with an
    // empty label, returns before it.
    recordCase(*l, label);
    const TfLiteTensor* out = in.output_tensor(0);
    // The floats are copied into the returned vector here, while the interpreter that holds the
    // tensor is still alive.
    return {out->data.f, out->data.f + out->bytes / sizeof(float)};
}

// The tolerance is relative above magnitude 1 and absolute below it: a wanted -8 allows 8e-5, a
// wanted 0 allows 1e-5.
void expectNumbers(const std::vector<float>& got, const std::vector<float>& want)
{
    // A fatal mismatch leaves only this helper, before got[i] could run past the end; the caller's
    // loop goes on to its next case.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-5f * std::max(1.0f, std::fabs(want[i]))) << "element " << i;
}

// ---- Fused activations of the float kernels.

TEST(TfliteNumbers, FusedActivationsAreTheFloatKernelsClampRange)
{
    constexpr auto kTanh = s::ActivationFunctionType_TANH;
    constexpr auto kSignBit = s::ActivationFunctionType_SIGN_BIT;
    // y is a constant, so x is the only input to fill. With x = {1, -2}, ADD gives {1 + 2, -2 +
    // 0.5} = {3, -1.5} and DIV gives {1 / 2, -2 / 0.5} = {0.5, -4}.
    const auto binary = [](s::BuiltinOperator code, s::ActivationFunctionType a) {
        cModelBuilder b;
        const int x = b.tensor("x", kFloat, {2});
        const int y = b.floats("y", {2}, {2.0f, 0.5f});
        const int z = b.tensor("z", kFloat, {2});
        if (code == s::BuiltinOperator_DIV) {
            s::DivOptionsT o;
            o.fused_activation_function = a;
            b.op(code, {x, y}, {z}, options(o));
        } else {
            elementWise(b, code, x, y, z, a);
        }
        b.io({x}, {z});
        return b.finish();
    };
    // A 1x1 filter of weight 4 with a zero bias makes each output pixel 4 * x, here {4, -8}. RELU6
    // clamps that to [0, 6] and leaves {4, 0}.
    const auto conv = [](s::ActivationFunctionType a) {
        cModelBuilder b;
        const int x = b.tensor("x", kFloat, {1, 1, 2, 1});
        const int w = b.floats("w", {1, 1, 1, 1}, {4.0f});
        const int bias = b.floats("b", {1}, {0.0f});
        const int y = b.tensor("y", kFloat, {1, 1, 2, 1});
        b.op(s::BuiltinOperator_CONV_2D, {x, w, bias}, {y}, conv2dOptions(s::Padding_VALID, 1, 1, a));
        b.io({x}, {y});
        return b.finish();
    };
    // The same weight without a bias: {4, -8} again, which RELU_N1_TO_1 cuts to {1, -1}.
    const auto depthwise = [](s::ActivationFunctionType a) {
        cModelBuilder b;
        const int x = b.tensor("x", kFloat, {1, 1, 2, 1});
        const int w = b.floats("w", {1, 1, 1, 1}, {4.0f});
        const int y = b.tensor("y", kFloat, {1, 1, 2, 1});
        b.op(s::BuiltinOperator_DEPTHWISE_CONV_2D, {x, w}, {y}, depthwiseOptions(s::Padding_VALID, 1, 1, 1, a));
        b.io({x}, {y});
        return b.finish();
    };
    // TRANSPOSE_CONV takes the output shape first and the data last. The shape and the filter are
    // constants, so x is still input 0 of the graph, where runNumbers writes.
    const auto transposeConv = [](s::ActivationFunctionType a) {
        cModelBuilder b;
        const int shape = b.ints("shape", {4}, {1, 1, 2, 1});
        const int w = b.floats("w", {1, 1, 1, 1}, {4.0f});
        const int x = b.tensor("x", kFloat, {1, 1, 2, 1});
        const int y = b.tensor("y", kFloat, {1, 1, 2, 1});
        b.op(s::BuiltinOperator_TRANSPOSE_CONV, {shape, w, x}, {y}, transposeConvOptions(s::Padding_VALID, 1, 1, a));
        b.io({x}, {y});
        return b.finish();
    };
    // With a 1x1 window and stride 1 the maximum and the average of a window are both its one
    // element, so the output equals x unless an activation changes it.
    const auto pool = [](s::BuiltinOperator code, s::ActivationFunctionType a) {
        cModelBuilder b;
        const int x = b.tensor("x", kFloat, {1, 1, 2, 1});
        const int y = b.tensor("y", kFloat, {1, 1, 2, 1});
        b.op(code, {x}, {y}, poolOptions(s::Padding_VALID, 1, 1, 1, 1, a));
        b.io({x}, {y});
        return b.finish();
    };
    // The constant -3 is appended to x. A RELU that was applied would turn {1, -2, -3} into {1, 0,
    // 0}, so the wanted values tell the two behaviours apart.
    const auto concatenation = [](s::ActivationFunctionType a) {
        cModelBuilder b;
        const int x = b.tensor("x", kFloat, {2});
        const int c = b.floats("c", {1}, {-3.0f});
        const int y = b.tensor("y", kFloat, {3});
        s::ConcatenationOptionsT o;
        o.fused_activation_function = a;
        b.op(s::BuiltinOperator_CONCATENATION, {x, c}, {y}, options(o));
        b.io({x}, {y});
        return b.finish();
    };
    // One positive and one negative value: a clamp at 0 shows on the second, and a real tanh would
    // show on both, as tanh(4) is about 0.9993 and not 4.
    const std::vector<float> x = {1.0f, -2.0f};
    struct cCase
    {
        const char* name;
        tBytes model;
        std::vector<float> want;
    };
    const std::vector<cCase> cases = {
        {"conv TANH", conv(kTanh), {4.0f, -8.0f}},
        {"conv SIGN_BIT", conv(kSignBit), {4.0f, -8.0f}},
        {"conv RELU6", conv(s::ActivationFunctionType_RELU6), {4.0f, 0.0f}},
        {"depthwise TANH", depthwise(kTanh), {4.0f, -8.0f}},
        {"depthwise RELU_N1_TO_1", depthwise(s::ActivationFunctionType_RELU_N1_TO_1), {1.0f, -1.0f}},
        {"transpose conv TANH", transposeConv(kTanh), {4.0f, -8.0f}},
        {"add TANH", binary(s::BuiltinOperator_ADD, kTanh), {3.0f, -1.5f}},
        {"add RELU", binary(s::BuiltinOperator_ADD, s::ActivationFunctionType_RELU), {3.0f, 0.0f}},
        {"sub TANH", binary(s::BuiltinOperator_SUB, kTanh), {-1.0f, -2.5f}},
        {"mul SIGN_BIT", binary(s::BuiltinOperator_MUL, kSignBit), {2.0f, -1.0f}},
        {"div TANH", binary(s::BuiltinOperator_DIV, kTanh), {0.5f, -4.0f}},
        {"div SIGN_BIT", binary(s::BuiltinOperator_DIV, kSignBit), {0.5f, -4.0f}},
        {"max pool TANH", pool(s::BuiltinOperator_MAX_POOL_2D, kTanh), {1.0f, -2.0f}},
        {"average pool TANH", pool(s::BuiltinOperator_AVERAGE_POOL_2D, kTanh), {1.0f, -2.0f}},
        // The current runtime ignores CONCATENATION's activation altogether.
        {"concatenation RELU", concatenation(s::ActivationFunctionType_RELU), {1.0f, -2.0f, -3.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectNumbers(runNumbers(c.model, x, c.name), c.want);
    }
}

TEST(TfliteNumbers, FullyConnectedRefusesActivationsThatAreNoClamp)
{
    // Float input with integer weights: the codes 100 and -50 at scale 0.01 stand for 1.0 and
    // -0.5.
    const auto hybrid = [](s::ActivationFunctionType a) {
        cModelBuilder b;
        const int x = b.tensor("x", kFloat, {1, 2});
        const int w = qWeights(b, "w", {1, 2}, {100, -50}, {0.01f}, 0);
        const int y = b.tensor("y", kFloat, {1, 1});
        b.op(s::BuiltinOperator_FULLY_CONNECTED, {x, w}, {y}, fcOptions(a));
        b.io({x}, {y});
        return b.finish();
    };
    for (const auto a : {s::ActivationFunctionType_TANH, s::ActivationFunctionType_SIGN_BIT}) {
        SCOPED_TRACE(s::EnumNameActivationFunctionType(a));
        EXPECT_TRUE(runNumbers(fullyConnected(2, 1, {1.0f, 1.0f}, {}, a), {1.0f, 2.0f}, "").empty()) << "float";
        EXPECT_TRUE(runNumbers(hybrid(a), {1.0f, 2.0f}, "").empty()) << "hybrid";
    }
    // The counterpart that must run: 1 * 1 + 1 * 2 = 3, clamped to 1.
    expectNumbers(runNumbers(fullyConnected(2, 1, {1.0f, 1.0f}, {}, s::ActivationFunctionType_RELU_N1_TO_1),
                             {1.0f, 2.0f}, "fully connected RELU_N1_TO_1"),
                  {1.0f});
}

// ---- Hybrid input quantisation.

TEST(TfliteNumbers, HybridInputsQuantiseAsTensorFlowLiteChooses)
{
    // The range [-0.3, 3] is lopsided, so the two forms round differently. Symmetric: scale 3 /
    // 127, codes {127, 123, 106, -13}. Asymmetric: scale 3.3 / 255, zero point -105, codes less
    // zero point {232, 224, 193, -23}.
    const std::vector<float> x = {3.0f, 2.9f, 2.5f, -0.3f};
    // Symmetric, the products 127 * 127 - 123 * 64 + 106 * 32 - 13 * 100 sum to 10349, times 0.01
    // * 3 / 127 = 2.44465. Asymmetric, the sum is 19004, times 0.01 * 3.3 / 255 = 2.45934.
    const auto dense = [](bool asymmetric) {
        cModelBuilder b;
        const int in = b.tensor("x", kFloat, {1, 4});
        const int w = qWeights(b, "w", {1, 4}, {127, -64, 32, 100}, {0.01f}, 0);
        const int y = b.tensor("y", kFloat, {1, 1});
        s::FullyConnectedOptionsT o;
        o.asymmetric_quantize_inputs = asymmetric;
        b.op(s::BuiltinOperator_FULLY_CONNECTED, {in, w}, {y}, options(o));
        b.io({in}, {y});
        return b.finish();
    };
    // Two 2x2 filters over a 2x2x1 image, VALID: one output pixel of two channels. The zero bias is there for the
    // current runtime, whose CONV_2D without one gives zeros.
    const auto conv = [](bool depthwise, std::vector<float> scales) {
        cModelBuilder b;
        const int in = b.tensor("x", kFloat, {1, 2, 2, 1});
        const int bias = b.floats("bias", {2}, {0.0f, 0.0f});
        const int y = b.tensor("y", kFloat, {1, 1, 1, 2});
        if (depthwise) {
            // Depthwise weights interleave the channels, so this is the same pair of filters as in
            // the other branch, {127, -50, 90, 127} and {30, 127, -127, 5}, and the wanted values
            // agree. The scales run along dimension 3 here and along dimension 0 there.
            const int w = qWeights(b, "w", {1, 2, 2, 2}, {127, 30, -50, 127, 90, -127, 127, 5}, scales, 3);
            b.op(s::BuiltinOperator_DEPTHWISE_CONV_2D, {in, w, bias}, {y}, depthwiseOptions(s::Padding_VALID, 1, 1, 2));
        } else {
            const int w = qWeights(b, "w", {2, 2, 2, 1}, {127, -50, 90, 127, 30, 127, -127, 5}, scales, 0);
            b.op(s::BuiltinOperator_CONV_2D, {in, w, bias}, {y}, conv2dOptions(s::Padding_VALID, 1, 1));
        }
        b.io({in}, {y});
        return b.finish();
    };
    struct cCase
    {
        const char* name;
        tBytes model;
        std::vector<float> want;
    };
    // The first filter shows the split: per channel its sum is 32713, times 0.01 * 3.3 / 255 =
    // 4.23345; with one scale it is 17868, times 0.01 * 3 / 127 = 4.220787.
    const std::vector<cCase> cases = {
        {"fully connected, asymmetric_quantize_inputs", dense(true), {2.45934f}},
        {"fully connected, symmetric", dense(false), {2.44465f}},
        {"conv per channel", conv(false, {0.01f, 0.02f}), {4.23345f, 2.79064f}},
        {"depthwise per channel", conv(true, {0.01f, 0.02f}), {4.23345f, 2.79064f}},
        // One scale, or equal scales per channel, take the per-tensor path, which is symmetric.
        {"conv one scale", conv(false, {0.01f}), {4.220787f, 1.394646f}},
        {"conv equal channel scales", conv(false, {0.01f, 0.01f}), {4.220787f, 1.394646f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectNumbers(runNumbers(c.model, x, c.name), c.want);
    }
    // A NaN input has no code: it counts as 0 in both forms, never as a cast of NaN to an integer. (Not recorded for
    // the runtimes, whose casts of it are their compilers' business.)
    const auto unrecorded = [](tBytes bytes, const std::vector<float>& input) {
        cCollectingReporter reporter;
        auto l = load(std::move(bytes), &reporter);
        EXPECT_EQ(l->interpreter->AllocateTensors(), kTfLiteOk);
        std::copy(input.begin(), input.end(), l->interpreter->typed_input_tensor<float>(0));
        EXPECT_EQ(l->interpreter->Invoke(), kTfLiteOk);
        return l->interpreter->typed_output_tensor<float>(0)[0];
    };
    for (const bool asymmetric : {true, false}) {
        SCOPED_TRACE(asymmetric ? "NaN input, asymmetric" : "NaN input, symmetric");
        // Compared exactly, without a tolerance: a NaN that counts as 0 leaves the range and the
        // codes as they are for an input of 0.
        EXPECT_EQ(unrecorded(dense(asymmetric), {3.0f, std::nanf(""), 2.5f, -0.3f}),
                  unrecorded(dense(asymmetric), {3.0f, 0.0f, 2.5f, -0.3f}));
    }
}
} // namespace

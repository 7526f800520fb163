// FULLY_CONNECTED: float against the double product, int8 against the reference integer arithmetic
// (QuantizedReference.h).

#include "tests/platform/kits/tflite_min/KernelRunners.h"
#include "tests/platform/kits/tflite_min/QuantizedReference.h"

#include <gtest/gtest.h>

namespace {
using namespace FloatRuns;
using namespace QuantizedModels;

struct cFullyConnectedCase
{
    const char* label;
    int in, out, batch;
    bool bias;
    tflite::schema::ActivationFunctionType activation;
};

TEST(TfliteDense, FullyConnectedMatchesTheDoubleProductForEachActivationAndBatch)
{
    const cFullyConnectedCase cases[] = {
        {"one row, bias", 5, 3, 1, true, tflite::schema::ActivationFunctionType_NONE},
        {"no bias, relu", 4, 6, 1, false, kRelu},
        {"relu6 clips above six", 8, 4, 2, true, kRelu6},
        {"relu_n1_to_1, batch of seven", 7, 5, 7, true, tflite::schema::ActivationFunctionType_RELU_N1_TO_1},
        {"single unit", 3, 1, 3, true, tflite::schema::ActivationFunctionType_NONE},
        {"wide, batch of five, relu6 (enough work for the engines)", 97, 45, 5, true, kRelu6},
    };
    for (const eKernelPath path : kBothKernelPaths)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kernelPathName(path)) + ": " + c.label);
            const cKernelPath held(path);
            // Scaled so that RELU6 sees values above 6 and RELU negative ones.
            auto w = waveWeights(static_cast<size_t>(c.in * c.out), 0.3f);
            for (float& v : w)
                v *= 4.0f;
            const std::vector<float> bias =
                c.bias ? ramp(static_cast<size_t>(c.out), -0.5f, 0.25f) : std::vector<float>{};
            auto loaded = load(fullyConnected(c.in, c.out, w, bias, c.activation), nullptr);
            ASSERT_EQ(loaded->status, kTfLiteOk);
            tflite::Interpreter& interpreter = *loaded->interpreter;
            ASSERT_EQ(interpreter.ResizeInputTensor(interpreter.inputs()[0], {c.batch, c.in}), kTfLiteOk);
            ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk);
            const auto x = ramp(static_cast<size_t>(c.batch * c.in), -1.0f, 0.37f);
            std::copy(x.begin(), x.end(), interpreter.typed_input_tensor<float>(0));
            ASSERT_EQ(interpreter.Invoke(), kTfLiteOk);
            recordCase(*loaded, c.label);
            EXPECT_EQ(dimsOfTensor(interpreter.output_tensor(0)), (std::vector<int>{c.batch, c.out}));
            expectNear(floatsOf(interpreter.output_tensor(0)),
                       fullyConnectedReference(x, w, bias, c.in, c.out, c.activation));
        }
}

TEST(TfliteDense, FullyConnectedKeepsTheLeadingDimensionsOnlyWhenAsked)
{
    for (const eKernelPath path : kBothKernelPaths)
        for (const bool keep : {false, true}) {
            SCOPED_TRACE(std::string(kernelPathName(path)) + (keep ? ": keep_num_dims" : ": flattened"));
            const cKernelPath held(path);
            cModelBuilder b;
            const int x = b.tensor("x", tflite::schema::TensorType_FLOAT32, {2, 3, 4});
            const auto w = waveWeights(20, 1.0f);
            const int wt = b.floats("w", {5, 4}, w);
            const int y = b.tensor("y", tflite::schema::TensorType_FLOAT32, {keep ? 2 : 6, keep ? 3 : 5});
            b.op(tflite::schema::BuiltinOperator_FULLY_CONNECTED, {x, wt, -1}, {y},
                 fcOptions(tflite::schema::ActivationFunctionType_NONE, keep));
            b.io({x}, {y});
            auto loaded = ready(b.finish());
            const auto input = ramp(24, 0.5f, -0.1f);
            std::copy(input.begin(), input.end(), loaded->interpreter->typed_input_tensor<float>(0));
            ASSERT_EQ(loaded->interpreter->Invoke(), kTfLiteOk);
            const TfLiteTensor* out = loaded->interpreter->output_tensor(0);
            EXPECT_EQ(dimsOfTensor(out), keep ? (std::vector<int>{2, 3, 5}) : (std::vector<int>{6, 5}));
            expectNear(floatsOf(out),
                       fullyConnectedReference(input, w, {}, 4, 5, tflite::schema::ActivationFunctionType_NONE));
        }
}

TEST(TfliteDense, QuantizedFullyConnectedMatchesTheReferenceArithmetic)
{
    struct cCase
    {
        const char* label;
        std::vector<int> inShape;
        int units;
        bool perChannel, bias, keepDims;
        s::ActivationFunctionType activation;
    };
    const cCase cases[] = {
        {"one row, per channel, bias", {1, 13}, 5, true, true, false, s::ActivationFunctionType_NONE},
        {"three rows, per tensor, no bias, relu", {3, 9}, 4, false, false, false, s::ActivationFunctionType_RELU},
        {"rank 3 kept, relu6", {2, 3, 8}, 3, true, true, true, s::ActivationFunctionType_RELU6},
        {"rank 3 flattened", {2, 2, 8}, 2, true, true, false, s::ActivationFunctionType_NONE},
        {"four wide rows, per tensor, relu6 (enough work for the engines)",
         {4, 67},
         71,
         false,
         true,
         false,
         s::ActivationFunctionType_RELU6},
        {"five wide rows, per channel, relu (enough work for the engines)",
         {5, 67},
         71,
         true,
         true,
         false,
         s::ActivationFunctionType_RELU},
        {"rank 3 kept, wide, per channel, no bias (enough work for the engines)",
         {2, 3, 80},
         90,
         true,
         false,
         true,
         s::ActivationFunctionType_NONE},
    };
    size_t codes = 0, off = 0;
    for (const eKernelPath path : kBothKernelPaths)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kernelPathName(path)) + ": " + c.label);
            const cKernelPath held(path);
            const int depth = c.inShape.back();
            size_t count = 1;
            for (const int d : c.inShape)
                count *= static_cast<size_t>(d);
            const int rows = static_cast<int>(count) / depth;
            const auto weights = noise8(static_cast<size_t>(c.units * depth), depth, -127, 127);
            const auto scales =
                c.perChannel ? channelScales(static_cast<size_t>(c.units), 0.015f) : std::vector<float>{0.02f};
            const auto bias = biasValues(static_cast<size_t>(c.units), 3);
            cModelBuilder b;
            const int x = qTensor(b, "x", c.inShape, kIn);
            const int w = qWeights(b, "w", {c.units, depth}, weights, scales, 0);
            std::vector<int> inputs = {x, w};
            if (c.bias)
                inputs.push_back(b.ints("bias", {c.units}, bias));
            std::vector<int> outShape = c.inShape;
            outShape.back() = c.units;
            const int y = qTensor(b, "y", c.keepDims ? outShape : std::vector<int>{rows, c.units}, kOut);
            b.op(s::BuiltinOperator_FULLY_CONNECTED, inputs, {y}, fcOptions(c.activation, c.keepDims));
            b.io({x}, {y});
            const auto input = noise8(count, 4);
            std::vector<int8_t> want;
            for (int r = 0; r < rows; ++r)
                for (int u = 0; u < c.units; ++u) {
                    int64_t acc = c.bias ? bias[static_cast<size_t>(u)] : 0;
                    for (int k = 0; k < depth; ++k)
                        acc += (input[static_cast<size_t>(r * depth + k)] - kIn.zero) *
                               weights[static_cast<size_t>(u * depth + k)];
                    const float ws = scales[scales.size() == 1 ? 0 : static_cast<size_t>(u)];
                    want.push_back(refOut(acc, double(kIn.scale) * double(ws) / double(kOut.scale), kOut,
                                          refRange(c.activation, kOut)));
                }
            auto loaded = loadReady(b.finish());
            ASSERT_NE(loaded->interpreter, nullptr);
            const TfLiteTensor* out = loaded->interpreter->output_tensor(0);
            EXPECT_EQ(std::vector<int>(out->dims->data, out->dims->data + out->dims->size),
                      c.keepDims ? outShape : std::vector<int>({rows, c.units}));
            std::copy(input.begin(), input.end(), loaded->interpreter->input_tensor(0)->data.int8);
            ASSERT_EQ(loaded->interpreter->Invoke(), kTfLiteOk);
            recordCase(*loaded, c.label);
            off += expectCodesOnPath(std::vector<int8_t>(out->data.int8, out->data.int8 + out->bytes), want);
            codes += path == eKernelPath::kEngines ? want.size() : 0;
        }
    RecordProperty("engine codes one quantum off", std::to_string(off) + " of " + std::to_string(codes));
}
} // namespace

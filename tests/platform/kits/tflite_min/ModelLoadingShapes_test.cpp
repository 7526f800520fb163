// Model files are outside data: shapes and parameters a kernel cannot run, each refused at allocation (or, where
// the graph computes them, when it runs) with an error status, never a read or write outside a tensor.

#include "tests/platform/kits/tflite_min/KernelCases.h"
#include "tests/support/TinyTfliteModel.h"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

// Named: the test files are compiled in batches, where anonymous namespaces of two files meet.
namespace ModelLoadingShapeCases {
using namespace TinyTflite;

tflite::schema::TensorT& tensorOf(tflite::schema::ModelT& m, size_t i)
{
    return *m.subgraphs[0]->tensors[i];
}

// A model's bytes changed by fn (in its object form).
tBytes mutated(const tBytes& bytes, const std::function<void(tflite::schema::ModelT&)>& fn)
{
    tflite::schema::ModelT model;
    tflite::schema::GetModel(bytes.data())->UnPackTo(&model);
    fn(model);
    return cModelBuilder::pack(model);
}

// Tensor index of input i of the first operator.
int opInput(tflite::schema::ModelT& m, size_t i)
{
    return m.subgraphs[0]->operators[0]->inputs[i];
}

const cWindowCase kConv{
    "conv", tflite::schema::BuiltinOperator_CONV_2D, {1, 5, 5, 2}, 3, 3, 3, tflite::schema::Padding_SAME, 1, 1};
const cWindowCase kDepthwise{"depthwise",
                             tflite::schema::BuiltinOperator_DEPTHWISE_CONV_2D,
                             {1, 5, 5, 2},
                             3,
                             3,
                             2,
                             tflite::schema::Padding_SAME,
                             1,
                             1};
const cWindowCase kTransposeConv{"transpose",
                                 tflite::schema::BuiltinOperator_TRANSPOSE_CONV,
                                 {1, 3, 3, 2},
                                 3,
                                 3,
                                 3,
                                 tflite::schema::Padding_SAME,
                                 2,
                                 2,
                                 1,
                                 1,
                                 tflite::schema::ActivationFunctionType_NONE,
                                 false,
                                 {1, 6, 6, 3}};
const cWindowCase kPool{
    "pool", tflite::schema::BuiltinOperator_MAX_POOL_2D, {1, 5, 5, 2}, 2, 2, 0, tflite::schema::Padding_VALID, 2, 2};

template <class T> tBytes windowWith(T base, const std::function<void(T&)>& change)
{
    change(base);
    return windowModel(base);
}
TEST(TfliteModelLoading, ShapesAKernelCannotRunFailAllocation)
{
    struct cCase
    {
        const char* label;
        std::function<tBytes()> make;
        std::vector<int> resize; // applied to input 0 when not empty
    };
    const cCase cases[] = {
        {"fully connected input no multiple of the depth",
         [] { return fullyConnected(4, 3, waveWeights(12, 0.5f), {}, tflite::schema::ActivationFunctionType_NONE); },
         {1, 5}},
        {"arg max over an empty axis", [] { return argmaxRows(4); }, {2, 0}},
        {"reshape that does not hold the input",
         [] {
             cModelBuilder b;
             const int x = b.tensor("x", tflite::schema::TensorType_FLOAT32, {-1, 6});
             const int y = b.tensor("y", tflite::schema::TensorType_FLOAT32, {-1, 4});
             b.op(tflite::schema::BuiltinOperator_RESHAPE, {x}, {y}, reshapeOptions({-1, 4}));
             b.io({x}, {y});
             return b.finish();
         },
         {1, 6}},
        {"reshape with two unknown dimensions",
         [] {
             cModelBuilder b;
             const int x = b.tensor("x", tflite::schema::TensorType_FLOAT32, {2, 6});
             const int y = b.tensor("y", tflite::schema::TensorType_FLOAT32, {3, 4});
             b.op(tflite::schema::BuiltinOperator_RESHAPE, {x}, {y}, reshapeOptions({-1, -1}));
             b.io({x}, {y});
             return b.finish();
         },
         {}},
        {"element-wise shapes that do not broadcast",
         [] {
             cModelBuilder b;
             const int x = b.tensor("x", tflite::schema::TensorType_FLOAT32, {2, 3});
             const int c = b.floats("c", {2}, {1, 2});
             const int y = b.tensor("y", tflite::schema::TensorType_FLOAT32, {2, 3});
             b.op(tflite::schema::BuiltinOperator_ADD, {x, c}, {y});
             b.io({x}, {y});
             return b.finish();
         },
         {}},
        {"split that is not even",
         [] {
             cModelBuilder b;
             const int axis = b.ints("axis", {}, {1});
             const int x = b.tensor("x", tflite::schema::TensorType_FLOAT32, {2, 5});
             const int p = b.tensor("p", tflite::schema::TensorType_FLOAT32, {2, 2});
             const int q = b.tensor("q", tflite::schema::TensorType_FLOAT32, {2, 2});
             tflite::schema::SplitOptionsT o;
             o.num_splits = 2;
             b.op(tflite::schema::BuiltinOperator_SPLIT, {axis, x}, {p, q}, options(o));
             b.io({x}, {p, q});
             return b.finish();
         },
         {}},
        {"concatenation axis outside the rank",
         [] {
             cModelBuilder b;
             const int x = b.tensor("x", tflite::schema::TensorType_FLOAT32, {2, 3});
             const int y = b.tensor("y", tflite::schema::TensorType_FLOAT32, {4, 3});
             tflite::schema::ConcatenationOptionsT o;
             o.axis = 2;
             b.op(tflite::schema::BuiltinOperator_CONCATENATION, {x, x}, {y}, options(o));
             b.io({x}, {y});
             return b.finish();
         },
         {}},
        {"integer input to a float kernel",
         [] {
             cModelBuilder b;
             const int x = b.tensor("x", tflite::schema::TensorType_INT32, {4});
             const int y = b.tensor("y", tflite::schema::TensorType_INT32, {4});
             b.op(tflite::schema::BuiltinOperator_TANH, {x}, {y});
             b.io({x}, {y});
             return b.finish();
         },
         {}},
        {"softmax of a scalar",
         [] {
             cModelBuilder b;
             const int x = b.tensor("x", tflite::schema::TensorType_FLOAT32, {});
             const int y = b.tensor("y", tflite::schema::TensorType_FLOAT32, {});
             b.op(tflite::schema::BuiltinOperator_SOFTMAX, {x}, {y}, softmaxOptions(1.0f));
             b.io({x}, {y});
             return b.finish();
         },
         {}},
        {"per-axis quantisation that the new shape no longer matches",
         [] {
             cModelBuilder b;
             const int x = b.tensor("x", tflite::schema::TensorType_INT8, {1, 4});
             const int y = b.tensor("y", tflite::schema::TensorType_INT8, {1, 4});
             b.quantise(y, {0.5f, 0.5f, 0.25f, 0.25f}, {0, 0, 0, 0}, 1);
             b.op(tflite::schema::BuiltinOperator_RESHAPE, {x}, {y}, reshapeOptions({2, 2}));
             b.io({x}, {y});
             return b.finish();
         },
         {}},
        {"conv stride 0", [] { return windowWith<cWindowCase>(kConv, [](auto& c) { c.strideW = 0; }); }, {}},
        {"conv dilation 0", [] { return windowWith<cWindowCase>(kConv, [](auto& c) { c.dilationH = 0; }); }, {}},
        {"conv valid filter taller than the image",
         [] {
             return windowWith<cWindowCase>(kConv, [](auto& c) {
                 c.padding = tflite::schema::Padding_VALID;
                 c.input = {1, 2, 5, 2};
             });
         },
         {}},
        {"conv valid filter dilated beyond the image",
         [] {
             return windowWith<cWindowCase>(kConv, [](auto& c) {
                 c.padding = tflite::schema::Padding_VALID;
                 c.dilationW = 3;
             });
         },
         {}},
        {"conv padding unknown to the format",
         [] {
             return windowWith<cWindowCase>(kConv,
                                            [](auto& c) { c.padding = static_cast<tflite::schema::Padding>(7); });
         },
         {}},
        {"conv filter depth differs from the channels",
         [] {
             return mutated(windowModel(kConv), [](auto& m) {
                 tensorOf(m, static_cast<size_t>(opInput(m, 0))).shape = {1, 5, 5, 3};
             });
         },
         {}},
        {"conv bias size differs from the output channels",
         [] {
             return mutated(windowModel(kConv), [](auto& m) {
                 auto& bias = tensorOf(m, static_cast<size_t>(opInput(m, 2)));
                 bias.shape = {4};
                 m.buffers[bias.buffer]->data.resize(16);
             });
         },
         {}},
        {"conv without options",
         [] {
             return mutated(windowModel(kConv), [](auto& m) { m.subgraphs[0]->operators[0]->builtin_options.Reset(); });
         },
         {}},
        {"conv with a rank-3 image",
         [] {
             return mutated(windowModel(kConv), [](auto& m) {
                 tensorOf(m, static_cast<size_t>(opInput(m, 0))).shape = {5, 5, 2};
             });
         },
         {}},
        {"depthwise multiplier option differs from the filter",
         [] { return windowWith<cWindowCase>(kDepthwise, [](auto& c) { c.depthMultiplierOption = 3; }); },
         {}},
        {"depthwise filter with a leading dimension of 2",
         [] {
             return mutated(windowWith<cWindowCase>(kDepthwise, [](auto& c) { c.bias = false; }), [](auto& m) {
                 tensorOf(m, static_cast<size_t>(opInput(m, 1))).shape = {2, 3, 3, 2};
             });
         },
         {}},
        {"depthwise stride 0", [] { return windowWith<cWindowCase>(kDepthwise, [](auto& c) { c.strideH = 0; }); }, {}},
        {"transpose conv output channels differ from the filter",
         [] { return windowWith<cWindowCase>(kTransposeConv, [](auto& c) {
                  c.transposeOutput = {1, 6, 6, 4};
              }); },
         {}},
        {"transpose conv output batch differs from the input",
         [] { return windowWith<cWindowCase>(kTransposeConv, [](auto& c) {
                  c.transposeOutput = {2, 6, 6, 3};
              }); },
         {}},
        {"transpose conv stride 0",
         [] { return windowWith<cWindowCase>(kTransposeConv, [](auto& c) { c.strideH = 0; }); },
         {}},
        {"transpose conv output shape not constant",
         [] {
             return mutated(windowModel(kTransposeConv),
                            [](auto& m) { tensorOf(m, static_cast<size_t>(opInput(m, 0))).buffer = 0; });
         },
         {}},
        {"pool window 0", [] { return windowWith<cWindowCase>(kPool, [](auto& c) { c.kw = 0; }); }, {}},
        {"pool stride 0", [] { return windowWith<cWindowCase>(kPool, [](auto& c) { c.strideH = 0; }); }, {}},
        {"pool valid window wider than the image",
         [] { return windowWith<cWindowCase>(kPool, [](auto& c) { c.kw = 6; }); },
         {}},
        {"average pool without options",
         [] {
             return mutated(windowWith<cWindowCase>(
                                kPool, [](auto& c) { c.code = tflite::schema::BuiltinOperator_AVERAGE_POOL_2D; }),
                            [](auto& m) { m.subgraphs[0]->operators[0]->builtin_options.Reset(); });
         },
         {}},
        {"mean axis outside the rank",
         [] {
             return reduceModel({"", tflite::schema::BuiltinOperator_MEAN, {2, 3}, {2}, false});
         },
         {}},
        {"sum axis below the rank",
         [] {
             return reduceModel({"", tflite::schema::BuiltinOperator_SUM, {2, 3}, {-3}, false});
         },
         {}},
        {"max axes not constant",
         [] {
             return mutated(reduceModel({"", tflite::schema::BuiltinOperator_REDUCE_MAX, {2, 3}, {1}, false}),
                            [](auto& m) { tensorOf(m, static_cast<size_t>(opInput(m, 1))).buffer = 0; });
         },
         {}},
        {"mean over an empty dimension",
         [] {
             return reduceModel({"", tflite::schema::BuiltinOperator_MEAN, {2, 0}, {1}, false});
         },
         {}},
        {"max over an empty dimension",
         [] {
             return reduceModel({"", tflite::schema::BuiltinOperator_REDUCE_MAX, {0, 3}, {0}, true});
         },
         {}},
        {"fft length not a power of two",
         [] {
             return spectrumModel({"", {1, 12}, 1, 12, true});
         },
         {}},
        {"fft length above 2^20",
         [] {
             return spectrumModel({"", {1, 8}, 1, 1 << 21, true});
         },
         {}},
        {"fft length 0",
         [] {
             return spectrumModel({"", {1, 8}, 0, 8, false});
         },
         {}},
        {"fft length not constant",
         [] {
             return mutated(spectrumModel({"", {1, 8}, 1, 8, false}),
                            [](auto& m) { tensorOf(m, static_cast<size_t>(opInput(m, 1))).buffer = 0; });
         },
         {}},
        {"rfft of a rank-1 input",
         [] {
             return mutated(spectrumModel({"", {1, 8}, 1, 8, false}),
                            [](auto& m) { tensorOf(m, static_cast<size_t>(opInput(m, 0))).shape = {8}; });
         },
         {}},
        {"rfft into a float32 output",
         [] {
             return mutated(spectrumModel({"", {1, 8}, 1, 8, false}),
                            [](auto& m) { m.subgraphs[0]->tensors.back()->type = tflite::schema::TensorType_FLOAT32; });
         },
         {}},
        {"complex abs of a float32 input",
         [] {
             cModelBuilder b;
             const int x = b.tensor("x", tflite::schema::TensorType_FLOAT32, {4});
             const int y = b.tensor("y", tflite::schema::TensorType_FLOAT32, {4});
             b.op(tflite::schema::BuiltinOperator_COMPLEX_ABS, {x}, {y});
             b.io({x}, {y});
             return b.finish();
         },
         {}},
        {"lstm output state not variable",
         [] {
             return mutated(lstmModel(lstmCases()[0]),
                            [](auto& m) { tensorOf(m, static_cast<size_t>(opInput(m, 18))).is_variable = false; });
         },
         {}},
        {"lstm cell state of the wrong size",
         [] {
             return mutated(lstmModel(lstmCases()[0]), [](auto& m) {
                 tensorOf(m, static_cast<size_t>(opInput(m, 19))).shape = {2, 4};
             });
         },
         {}},
        {"lstm negative cell clip",
         [] {
             return lstmModel({"", 1, 2, 2, 2, 0, false, false, false, -1.0f});
         },
         {}},
        {"lstm projection clip not a number",
         [] {
             return lstmModel({"", 1, 2, 2, 3, 2, false, false, false, 0.0f, std::nanf("")});
         },
         {}},
        {"lstm with layer normalisation",
         [] {
             return mutated(lstmModel(lstmCases()[0]),
                            [](auto& m) { m.subgraphs[0]->operators[0]->inputs[20] = opInput(m, 13); });
         },
         {}},
        {"lstm input gate weights without their bias",
         [] {
             return mutated(lstmModel(lstmCases()[0]), [](auto& m) { m.subgraphs[0]->operators[0]->inputs[12] = -1; });
         },
         {}},
        {"lstm input peephole with coupled gates",
         [] {
             return mutated(lstmModel(lstmCases()[4]),
                            [](auto& m) { m.subgraphs[0]->operators[0]->inputs[9] = opInput(m, 10); });
         },
         {}},
        {"lstm projection bias without projection",
         [] {
             return mutated(lstmModel(lstmCases()[0]),
                            [](auto& m) { m.subgraphs[0]->operators[0]->inputs[17] = opInput(m, 13); });
         },
         {}},
        {"lstm recurrent weights of the input weights' shape",
         [] {
             return mutated(lstmModel(lstmCases()[0]),
                            [](auto& m) { m.subgraphs[0]->operators[0]->inputs[6] = opInput(m, 2); });
         },
         {}},
        {"lstm with diagonal recurrent weights",
         [] {
             return mutated(lstmModel(lstmCases()[0]), [](auto& m) {
                 m.subgraphs[0]
                     ->operators[0]
                     ->builtin_options.AsUnidirectionalSequenceLSTMOptions()
                     ->diagonal_recurrent_tensors = true;
             });
         },
         {}},
        {"lstm with 19 inputs",
         [] {
             return mutated(lstmModel(lstmCases()[0]),
                            [](auto& m) { m.subgraphs[0]->operators[0]->inputs.resize(19); });
         },
         {}},
        {"fused activation without support",
         [] {
             return fullyConnected(4, 3, waveWeights(12, 0.5f), {}, tflite::schema::ActivationFunctionType_SIGN_BIT);
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        cCollectingReporter reporter;
        auto loaded = load(c.make(), &reporter);
        ASSERT_EQ(loaded->status, kTfLiteOk);
        if (!c.resize.empty()) {
            ASSERT_EQ(loaded->interpreter->ResizeInputTensor(loaded->interpreter->inputs()[0], c.resize), kTfLiteOk);
        }
        EXPECT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteError);
        EXPECT_EQ(loaded->interpreter->Invoke(), kTfLiteError);
    }
}
} // namespace ModelLoadingShapeCases

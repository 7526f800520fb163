// Models and checks that span kernel families: graphs of several operators, the contract models, signatures,
// parameters and quantisation records every kernel checks at allocation, hybrid float/int8 kernels, a whole uint8
// classifier. The failures a valid model meets while it runs: CrossFamilyRunFailures_test.cpp.

#include "platform/kits/tflite_min/Kernels.h"
#include "tests/platform/kits/tflite_min/IntegerLstmModels.h"
#include "tests/platform/kits/tflite_min/InterpreterTestAccess.h"
#include "tests/platform/kits/tflite_min/KernelRunners.h"
#include "tests/platform/kits/tflite_min/QuantizedReference.h"
#include "tests/support/TinyTfliteGraphs.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer through a macro of its own, so one test is enough here.
#define DRAVEL_TEST_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature. The query sits in a nested #if because a compiler without
// that macro could not parse it on the same line as the defined() test.
#define DRAVEL_TEST_HEAP_HOOKS 1
#endif
#endif
#ifdef DRAVEL_TEST_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace {
using namespace FloatRuns;
using namespace OpRuns;
using namespace QuantizedModels;

// x {-1, 8} -> FC 8x6 -> RESHAPE by options {-1, 3, 2} -> SOFTMAX over pairs -> RESHAPE by shape input {-1, 6}.
TEST(TfliteCrossFamily, ResizedBatchPropagatesThroughFullyConnectedReshapeAndSoftmax)
{
    cModelBuilder b;
    // The -1 leaves the batch open, and the loop below fills it in by resizing the input.
    const int x = b.tensor("x", tflite::schema::TensorType_FLOAT32, {-1, 8});
    const auto w = waveWeights(48, 2.0f);
    const int wt = b.floats("w", {6, 8}, w);
    const int h = b.tensor("h", tflite::schema::TensorType_FLOAT32, {-1, 6});
    const int r = b.tensor("r", tflite::schema::TensorType_FLOAT32, {-1, 3, 2});
    const int s = b.tensor("s", tflite::schema::TensorType_FLOAT32, {-1, 3, 2});
    const int shape = b.ints("shape", {2}, {-1, 6});
    const int y = b.tensor("y", tflite::schema::TensorType_FLOAT32, {-1, 6});
    // The -1 in the third place means no bias, which is why the reference below is given an empty
    // one.
    b.op(tflite::schema::BuiltinOperator_FULLY_CONNECTED, {x, wt, -1}, {h},
         fcOptions(tflite::schema::ActivationFunctionType_NONE));
    b.op(tflite::schema::BuiltinOperator_RESHAPE, {h}, {r}, reshapeOptions({-1, 3, 2}));
    b.op(tflite::schema::BuiltinOperator_SOFTMAX, {r}, {s}, softmaxOptions(1.0f));
    // The options ask for 99 values, which none of the batches yields (6, 30 and 6), so the run
    // can succeed just when the shape input {-1, 6} wins over the options.
    b.op(tflite::schema::BuiltinOperator_RESHAPE, {s, shape}, {y}, reshapeOptions({99}));
    b.io({x}, {y});
    auto loaded = load(b.finish(), nullptr);
    ASSERT_EQ(loaded->status, kTfLiteOk);
    tflite::Interpreter& interpreter = *loaded->interpreter;
    // The batch grows and then shrinks back, so sizes left over from the larger run would show in
    // the third round.
    for (const int batch : {1, 5, 1}) {
        SCOPED_TRACE(batch);
        // Each round keeps one order: resize, allocate, fetch the input pointer, run. The pointer
        // is fetched after allocation so that none from an earlier shape is written through.
        ASSERT_EQ(interpreter.ResizeInputTensor(interpreter.inputs()[0], {batch, 8}), kTfLiteOk);
        ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk);
        // An inner tensor is looked at before Invoke: the new batch has to reach it during
        // allocation already.
        EXPECT_EQ(dimsOfTensor(interpreter.tensor(r)), (std::vector<int>{batch, 3, 2}));
        const auto in = ramp(static_cast<size_t>(batch * 8), 1.0f, -0.2f);
        std::copy(in.begin(), in.end(), interpreter.typed_input_tensor<float>(0));
        ASSERT_EQ(interpreter.Invoke(), kTfLiteOk);
        recordCase(*loaded, "fully connected, reshape, softmax at batch " + std::to_string(batch));
        EXPECT_EQ(dimsOfTensor(interpreter.output_tensor(0)), (std::vector<int>{batch, 6}));
        const auto logits = fullyConnectedReference(in, w, {}, 8, 6, tflite::schema::ActivationFunctionType_NONE);
        std::vector<double> want;
        // Softmax over each pair of logits, with the larger one subtracted first so that the
        // exponentials stay at or below 1. Logits 3 and 1 become exp(0) = 1 and exp(-2) = 0.135,
        // which gives 0.881 and 0.119.
        for (size_t pair = 0; pair < logits.size(); pair += 2) {
            const double top = std::max(logits[pair], logits[pair + 1]);
            const double e0 = std::exp(logits[pair] - top), e1 = std::exp(logits[pair + 1] - top);
            want.push_back(e0 / (e0 + e1));
            want.push_back(e1 / (e0 + e1));
        }
        expectNear(floatsOf(interpreter.output_tensor(0)), want);
    }
}

// Three sets of models run one after another, each against values worked out here: the encoder and
// decoder against dense-layer references, the denoiser pair by exact equality, the classifier
// against a softmax of its own.
TEST(TfliteCrossFamily, ContractModelsComputeWhatTheirBuildersSay)
{
    // Auto-encoder: encode a groove, decode the latent vector.
    const int latentDim = 6;
    auto models = autoencoder(latentDim);
    auto encoder = ready(models.encoder);
    auto decoder = ready(models.decoder);
    const auto groove = ramp(64, 0.0f, 1.0f / 64);
    std::copy(groove.begin(), groove.end(), encoder->interpreter->typed_input_tensor<float>(0));
    ASSERT_EQ(encoder->interpreter->Invoke(), kTfLiteOk);
    recordCase(*encoder, "auto-encoder: encoder");
    const auto latent = floatsOf(encoder->interpreter->output_tensor(0));
    // The encoder's product is taken without a bias, and tanh is applied afterwards in place,
    // since the reference is asked for no activation.
    auto encoded = fullyConnectedReference(groove, waveWeights(latentDim * 64, 3), {}, 64, latentDim,
                                           tflite::schema::ActivationFunctionType_NONE);
    for (double& v : encoded)
        v = std::tanh(v);
    expectNear(latent, encoded);
    // The decoder is fed what the encoder really gave, and its reference starts from the same
    // values, so a rounding error of the first model is not counted against the second.
    std::copy(latent.begin(), latent.end(), decoder->interpreter->typed_input_tensor<float>(0));
    ASSERT_EQ(decoder->interpreter->Invoke(), kTfLiteOk);
    recordCase(*decoder, "auto-encoder: decoder");
    // The 64 values of the dense layer come out as 16 rows of 4; the comparison below reads them
    // flat.
    EXPECT_EQ(dimsOfTensor(decoder->interpreter->output_tensor(0)), (std::vector<int>{1, 16, 4}));
    expectNear(floatsOf(decoder->interpreter->output_tensor(0)),
               fullyConnectedReference(latent, waveWeights(latentDim * 64, 5), {}, latentDim, 64,
                                       tflite::schema::ActivationFunctionType_NONE));

    // Denoiser pair: gain 1 per bin, the frame and the state passed through.
    auto pair = identityWithState(8, 3);
    auto mask = ready(pair.mask);
    auto signal = ready(pair.signal);
    const std::vector<float> state = {0.5f, -2.0f, 7.0f};
    // The mask model takes the state first and then its 5 bins, which is 8 / 2 + 1 for a frame of
    // 8. The bins are filled with 3, so a gain of 1 cannot be the input handed back.
    std::copy(state.begin(), state.end(), mask->interpreter->typed_input_tensor<float>(0));
    std::fill_n(mask->interpreter->typed_input_tensor<float>(1), 5, 3.0f);
    ASSERT_EQ(mask->interpreter->Invoke(), kTfLiteOk);
    recordCase(*mask, "denoiser: mask");
    EXPECT_EQ(floatsOf(mask->interpreter->output_tensor(0)), std::vector<float>(5, 1.0f));
    EXPECT_EQ(floatsOf(mask->interpreter->output_tensor(1)), state);
    const auto frame = ramp(8, -1.0f, 0.3f);
    // The signal model takes the frame first and the state second but returns them the other way
    // round, so the two checks below cross over. Equality is exact because the values are passed
    // through without arithmetic.
    std::copy(frame.begin(), frame.end(), signal->interpreter->typed_input_tensor<float>(0));
    std::copy(state.begin(), state.end(), signal->interpreter->typed_input_tensor<float>(1));
    ASSERT_EQ(signal->interpreter->Invoke(), kTfLiteOk);
    recordCase(*signal, "denoiser: signal");
    EXPECT_EQ(floatsOf(signal->interpreter->output_tensor(0)), state);
    EXPECT_EQ(floatsOf(signal->interpreter->output_tensor(1)), frame);

    // Classifier: softmax of each output's product.
    auto cls = ready(classifier({"b", "a"}, {3, 4}, 16));
    const auto wave = ramp(16, 0.9f, -0.11f);
    std::copy(wave.begin(), wave.end(), cls->interpreter->typed_input_tensor<float>(0));
    ASSERT_EQ(cls->interpreter->Invoke(), kTfLiteOk);
    recordCase(*cls, "classifier");
    // These counts repeat those given to classifier above and must follow any change there, as the
    // weights and biases of the reference are sized by them.
    const int labels[] = {3, 4};
    for (size_t k = 0; k < 2; ++k) {
        // The bias of label i is 0.1 x i, so the three-label output has {0, 0.1, 0.2}.
        std::vector<float> bias;
        for (int i = 0; i < labels[k]; ++i)
            bias.push_back(0.1f * static_cast<float>(i));
        auto logits = fullyConnectedReference(wave, classifierWeights(k, labels[k], 16), bias, 16, labels[k],
                                              tflite::schema::ActivationFunctionType_NONE);
        double sum = 0.0;
        // One pass replaces each logit by its exponential and adds it to the sum, and the next
        // pass divides. Nothing is subtracted beforehand, which suits the small logits used here.
        for (double& v : logits)
            sum += v = std::exp(v);
        for (double& v : logits)
            v /= sum;
        expectNear(floatsOf(cls->interpreter->output_tensor(k)), logits);
    }
}

// The outputs are built as "b" and then "a", so the order of the names differs from the order of
// the graph's outputs. The map runs by name, while its values still have to be the tensor indices
// that outputs() lists: "b" is entry 0 and "a" is entry 1.
TEST(TfliteCrossFamily, SignatureOutputsIterateInNameOrder)
{
    auto loaded = ready(classifier({"b", "a"}, {3, 4}));
    const auto& outputs = loaded->interpreter->signature_outputs("serving_default");
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs.begin()->first, "a");
    EXPECT_EQ(std::next(outputs.begin())->first, "b");
    EXPECT_EQ(outputs.at("b"), static_cast<uint32_t>(loaded->interpreter->outputs()[0]));
    EXPECT_EQ(outputs.at("a"), static_cast<uint32_t>(loaded->interpreter->outputs()[1]));
    // A name that is merely the beginning of the real one, and no name at all, both give an empty
    // map.
    EXPECT_TRUE(loaded->interpreter->signature_outputs("serving").empty());
    EXPECT_TRUE(loaded->interpreter->signature_outputs(nullptr).empty());

    // A model without the signature gives an empty map as well. The accessors below answer a wrong
    // type, an index past the end or a negative index with nullptr, so a caller has to check
    // before reading.
    auto plain = ready(argmaxRows(3));
    EXPECT_TRUE(plain->interpreter->signature_outputs("serving_default").empty());
    EXPECT_EQ(plain->interpreter->typed_input_tensor<int32_t>(0), nullptr);
    EXPECT_NE(plain->interpreter->typed_input_tensor<float>(0), nullptr);
    EXPECT_EQ(plain->interpreter->typed_output_tensor<int32_t>(1), nullptr);
    EXPECT_EQ(plain->interpreter->input_tensor(1), nullptr);
    EXPECT_EQ(plain->interpreter->tensor(-1), nullptr);
    EXPECT_EQ(loaded->interpreter->typed_output_tensor<int32_t>(0), nullptr);
}

// Each model here is well formed enough to load, and its one fault lies in the parameters or
// shapes an operator is given. The small builders make a one-operator model from the few values
// that vary, so that a row shows the fault and little else.
TEST(TfliteCrossFamily, ParametersThatDoNotFitFailAllocation)
{
    const auto strided = [](tShape dims, std::vector<int32_t> begin, std::vector<int32_t> end,
                            std::vector<int32_t> strides, int ellipsis, int newAxis, int shrink, bool offset = false) {
        // End and stride are given the length of begin, so this builder can't express bounds of
        // different lengths; that row builds its model directly. The masks carry one bit per
        // listed dimension: an ellipsis mask of 3 sets bits 0 and 1, hence two ellipses.
        const int n = static_cast<int>(begin.size());
        auto masks = sliceMasks(0, 0, ellipsis, newAxis, shrink);
        masks->offset = offset;
        return single(tfs::BuiltinOperator_STRIDED_SLICE,
                      {in(dims), ints({n}, begin), ints({n}, end), ints({n}, strides)}, {{1}}, std::move(masks));
    };
    const auto squeeze = [](std::vector<int> listed) {
        // The input is {1, 3}: dimension 1 has size 3 and cannot be dropped, and dimension 2 does
        // not exist.
        tfs::SqueezeOptionsT o;
        o.squeeze_dims = std::move(listed);
        return single(tfs::BuiltinOperator_SQUEEZE, {in({1, 3})}, {{3}}, with(o));
    };
    const auto gather = [](tShape params, tShape indexShape, std::vector<int32_t> indices, int axis, int batchDims) {
        // The indices are constants, so they can be checked before a run. On an axis of 3 the
        // allowed indices are 0 to 2, which rules out 3 as well as -1. With one batch dimension,
        // params {2, 3} and indices {3, 1} disagree, 2 against 3.
        tfs::GatherOptionsT o;
        o.axis = axis;
        o.batch_dims = batchDims;
        return single(tfs::BuiltinOperator_GATHER, {in(params), ints(indexShape, indices)}, {{1}}, with(o));
    };
    const auto pack = [](int count, int axis, tShape second) {
        // The first input stays {2, 3}, so a second one of {3, 2} has as many values but another
        // shape. Packing gives a result of rank 3, whose axes end at 2, and so axis 3 is outside.
        tfs::PackOptionsT o;
        o.values_count = count;
        o.axis = axis;
        return single(tfs::BuiltinOperator_PACK, {in({2, 3}), in(second)}, {{2, 2, 3}}, with(o));
    };
    const auto unpack = [](int num, int axis, size_t outputs) {
        // Axis 0 of {2, 3} holds 2 slices. A count of 3 with 3 outputs agrees with itself but not
        // with the axis; a count of 2 with 1 output agrees with the axis but not with the outputs.
        tfs::UnpackOptionsT o;
        o.num = num;
        o.axis = axis;
        return single(tfs::BuiltinOperator_UNPACK, {in({2, 3})}, std::vector<tShape>(outputs, tShape{3}), with(o));
    };
    const auto splitV = [](std::vector<int32_t> sizes, int axis, int splits) {
        // The axis of {2, 6} to be split holds 6 values: sizes 2 + 3 leave one over, 4 + 4 ask for
        // two too many, and with two -1 entries the remainder has no single answer. The model has
        // as many outputs as sizes, so the split count can be wrong by itself.
        tfs::SplitVOptionsT o;
        o.num_splits = splits;
        return single(tfs::BuiltinOperator_SPLIT_V,
                      {in({2, 6}), ints({static_cast<int>(sizes.size())}, sizes), scalarInt(axis)},
                      std::vector<tShape>(sizes.size(), tShape{2, 1}), with(o));
    };
    const auto matMul = [](tShape x, tShape y) {
        // For {2, 3} by {4, 2} the inner sizes are 3 and 4. For {2, 1, 3} by {3, 3, 1} the inner
        // sizes agree and the batches 2 and 3 do not.
        return single(tfs::BuiltinOperator_BATCH_MATMUL, {in(x), in(y)}, {{1}}, with(tfs::BatchMatMulOptionsT{}));
    };
    const auto shapeAs = [](tfs::TensorType asked, tfs::TensorType output) {
        // The type in the options and the type of the output tensor are set apart, so the two can
        // contradict each other.
        tfs::ShapeOptionsT o;
        o.out_type = asked;
        return single(tfs::BuiltinOperator_SHAPE, {in({2, 3})}, {{2}}, with(o), output);
    };
    const std::pair<const char*, tBytes> cases[] = {
        {"squeeze of a dimension that is not 1", squeeze({1})},
        {"squeeze outside the rank", squeeze({2})},
        {"expand dims outside the rank", single(tfs::BuiltinOperator_EXPAND_DIMS, {in({3}), scalarInt(2)}, {{3, 1}})},
        {"expand dims by an axis from the graph",
         single(tfs::BuiltinOperator_EXPAND_DIMS, {in({3}), in({})}, {{3, 1}})},
        {"transpose, permutation too short", single(tfs::BuiltinOperator_TRANSPOSE, {in({2, 3}), ints({1}, {0})}, {{2, 3}})},
        {"transpose, repeated dimension",
         single(tfs::BuiltinOperator_TRANSPOSE, {in({2, 3}), ints({2}, {1, 1})}, {{3, 3}})},
        {"transpose, dimension outside the rank",
         single(tfs::BuiltinOperator_TRANSPOSE, {in({2, 3}), ints({2}, {2, 0})}, {{3, 2}})},
        {"transpose, float input to an int32 output",
         single(tfs::BuiltinOperator_TRANSPOSE, {in({2, 3}), ints({2}, {1, 0})}, {{3, 2}}, with(tfs::TransposeOptionsT{}),
                tfs::TensorType_INT32)},
        {"pad, negative padding", single(tfs::BuiltinOperator_PAD, {in({2, 3}), ints({2, 2}, {0, -1, 0, 0})}, {{2, 3}})},
        {"pad, paddings of the wrong shape", single(tfs::BuiltinOperator_PAD, {in({2, 3}), ints({2}, {1, 1})}, {{4, 3}})},
        {"padv2, value of another type",
         single(tfs::BuiltinOperator_PADV2, {in({2}), ints({1, 2}, {1, 1}), scalarInt(3)}, {{4}})},
        {"padv2, more than one value",
         single(tfs::BuiltinOperator_PADV2, {in({2}), ints({1, 2}, {1, 1}), floats({2}, {1, 2})}, {{4}})},
        {"slice past the end",
         single(tfs::BuiltinOperator_SLICE, {in({2, 3}), ints({2}, {1, 1}), ints({2}, {1, 3})}, {{1, 3}})},
        {"slice from a negative begin",
         single(tfs::BuiltinOperator_SLICE, {in({2, 3}), ints({2}, {-1, 0}), ints({2}, {1, 3})}, {{1, 3}})},
        {"slice with one size for two dimensions",
         single(tfs::BuiltinOperator_SLICE, {in({2, 3}), ints({2}, {0, 0}), ints({1}, {1})}, {{1, 3}})},
        {"strided slice with a zero stride", strided({4}, {0}, {4}, {0}, 0, 0, 0)},
        {"strided slice with two ellipses", strided({2, 3}, {0, 0}, {1, 1}, {1, 1}, 3, 0, 0)},
        {"strided slice shrinking outside the dimension", strided({4}, {4}, {5}, {1}, 0, 0, 1)},
        {"strided slice shrinking backwards", strided({4}, {1}, {0}, {-1}, 0, 0, 1)},
        {"strided slice listing more dimensions than the input has", strided({4}, {0, 0}, {1, 1}, {1, 1}, 0, 0, 0)},
        {"strided slice with offset ends", strided({4}, {0}, {1}, {1}, 0, 0, 0, true)},
        {"strided slice with bounds of different lengths",
         single(tfs::BuiltinOperator_STRIDED_SLICE, {in({4}), ints({1}, {0}), ints({2}, {1, 1}), ints({1}, {1})},
                {{1}})},
        {"gather, constant index outside the axis", gather({3, 2}, {2}, {0, 3}, 0, 0)},
        {"gather, negative constant index", gather({3, 2}, {1}, {-1}, 0, 0)},
        {"gather, axis outside the rank", gather({3, 2}, {1}, {0}, 2, 0)},
        {"gather, batch dimensions beyond the axis", gather({2, 3}, {2, 1}, {0, 0}, 0, 1)},
        {"gather, batch dimensions that differ", gather({2, 3}, {3, 1}, {0, 0, 0}, 1, 1)},
        {"pack, value count differs from the inputs", pack(3, 0, {2, 3})},
        {"pack, inputs of different shapes", pack(2, 0, {3, 2})},
        {"pack, axis outside the rank", pack(2, 3, {2, 3})},
        {"unpack, count differs from the axis", unpack(3, 0, 3)},
        {"unpack, outputs differ from the count", unpack(2, 0, 1)},
        {"unpack, axis outside the rank", unpack(2, 2, 2)},
        {"split_v, sizes short of the axis", splitV({2, 3}, 1, 2)},
        {"split_v, two inferred sizes", splitV({-1, -1}, 1, 2)},
        {"split_v, sizes beyond the axis", splitV({4, 4}, 1, 2)},
        {"split_v, split count differs from the sizes", splitV({3, 3}, 1, 3)},
        {"split_v, axis outside the rank", splitV({3, 3}, 2, 2)},
        {"tile, negative multiple", single(tfs::BuiltinOperator_TILE, {in({2, 3}), ints({2}, {1, -1})}, {{2, 3}})},
        {"tile, one multiple for two dimensions", single(tfs::BuiltinOperator_TILE, {in({2, 3}), ints({1}, {2})}, {{4, 3}})},
        {"tile, output too large",
         single(tfs::BuiltinOperator_TILE, {in({2, 3}), ints({2}, {1 << 20, 1 << 20})}, {{2, 3}})},
        {"shape into a float output", shapeAs(tfs::TensorType_INT32, tfs::TensorType_FLOAT32)},
        {"shape into another integer type than asked", shapeAs(tfs::TensorType_INT64, tfs::TensorType_INT32)},
        {"batch matmul, inner dimensions differ", matMul({2, 3}, {4, 2})},
        {"batch matmul, batches that do not broadcast", matMul({2, 1, 3}, {3, 3, 1})},
        {"batch matmul, a vector", matMul({3}, {3, 1})},
        {"div, shapes that do not broadcast", single(tfs::BuiltinOperator_DIV, {in({2, 3}), in({2})}, {{2, 3}})},
        {"maximum of an int32 input", single(tfs::BuiltinOperator_MAXIMUM, {in({2}), ints({2}, {1, 2})}, {{2}})},
        {"log softmax of a scalar", single(tfs::BuiltinOperator_LOG_SOFTMAX, {in({})}, {{}})},
        {"l2 normalization with a fused relu",
         [] {
             // The table holds finished bytes, so this lambda is called on the spot, at the end of
             // the row.
             tfs::L2NormOptionsT o;
             o.fused_activation_function = tfs::ActivationFunctionType_RELU;
             return single(tfs::BuiltinOperator_L2_NORMALIZATION, {in({2, 3})}, {{2, 3}}, with(o));
         }()},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        cCollectingReporter reporter;
        auto loaded = load(bytes, &reporter);
        // Loading has to succeed first; otherwise the case would not reach the operator's own
        // check.
        ASSERT_EQ(loaded->status, kTfLiteOk) << reporter.fLast;
        EXPECT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteError);
        // Exactly two reports are expected for a refused allocation, so a check that stays silent
        // or speaks twice is noticed too.
        EXPECT_EQ(reporter.fCount, 2) << reporter.fLast;
        // A failed allocation must leave the interpreter unwilling to run, not ready to work on
        // tensors it did not lay out.
        EXPECT_EQ(loaded->interpreter->Invoke(), kTfLiteError);
    }
}

// Float inputs meet int8 weights here. The test quantises the input itself, sums products of
// integers exactly, multiplies by both scales and compares the result with the kernel's floats.
TEST(TfliteCrossFamily, HybridKernelsScaleIntegerProducts)
{
    const auto symmetric = [](const std::vector<float>& x, std::vector<int32_t>& codes) {
        // The largest magnitude maps to 127. For the first row used below it is 2.5, so 0.3
        // becomes round(15.24) = 15, -1.2 becomes -61, and the scale returned is 2.5 / 127. A row
        // of zeros gets codes of 0 and a scale of 1, which avoids dividing by its range.
        float range = 0;
        for (const float v : x)
            range = std::max(range, std::fabs(v));
        codes.clear();
        for (const float v : x)
            codes.push_back(
                range == 0 ? 0
                           : std::clamp<int32_t>(static_cast<int32_t>(std::round(v * (127.0f / range))), -127, 127));
        return range == 0 ? 1.0f : range / 127.0f;
    };
    // Per-channel convolutions: to [-128, 127] with the zero point of the end that errs less; codes minus it.
    const auto asymmetric = [](const std::vector<float>& x, std::vector<int32_t>& codes) {
        // The range is widened to include 0, so that 0 has a place among the codes even when all
        // values share a sign.
        const double lo = std::min(0.0f, *std::min_element(x.begin(), x.end()));
        const double hi = std::max(0.0f, *std::max_element(x.begin(), x.end()));
        const double scale = (hi - lo) / 255.0;
        const double zero = 128.0 + lo / scale < 127.0 + hi / scale ? -128.0 - lo / scale : 127.0 - hi / scale;
        // With values from -1 to 3 the scale is 4 / 255, and the zero point is -128 + 63.75 =
        // -64.25, rounded to -64.
        const int32_t z = static_cast<int32_t>(std::round(std::clamp(zero, -128.0, 127.0)));
        codes.clear();
        // The zero point is taken off again after clamping, so the codes can be multiplied
        // directly. They then leave the int8 range, which is why they are held in 32 bits: with a
        // zero point of -64 they run from -64 to 191.
        for (const float v : x)
            codes.push_back(std::clamp<int32_t>(static_cast<int32_t>(std::round(z + v / scale)), -128, 127) - z);
        return static_cast<float>(scale);
    };
    const auto expectClose = [](const float* got, const std::vector<double>& want) {
        // The tolerance is 1e-5 of the expected value, but not less than 1e-5 itself, so results
        // near 0 are not held to an impossible relative error.
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(got[i], want[i], 1e-5 * std::max(1.0, std::fabs(want[i]))) << "element " << i;
    };
    // FULLY_CONNECTED, two rows, per-channel scales, bias, RELU.
    {
        // The weights are laid out units x depth with one scale per unit, so the scales run along
        // dimension 0, the last argument of qWeights.
        const int depth = 6, units = 3;
        const auto weights = noise8(static_cast<size_t>(depth * units), 8, -127, 127);
        const auto scales = channelScales(units, 0.01f);
        const std::vector<float> bias = {0.5f, -0.25f, 0.125f};
        cModelBuilder b;
        const int x = b.tensor("x", kFloat, {2, depth});
        const int w = qWeights(b, "w", {units, depth}, weights, scales, 0);
        const int bb = b.floats("bias", {units}, bias);
        const int y = b.tensor("y", kFloat, {2, units});
        b.op(s::BuiltinOperator_FULLY_CONNECTED, {x, w, bb}, {y}, fcOptions(s::ActivationFunctionType_RELU));
        b.io({x}, {y});
        auto l = loadReady(b.finish());
        ASSERT_NE(l->interpreter, nullptr);
        // Two rows of 6 with different largest magnitudes, 2.5 and 3, so that a single scale taken
        // over the whole batch would miss the first row's expected values.
        const std::vector<float> input = {0.3f, -1.2f, 2.5f, 0.0f, 0.7f, -0.1f, -3.0f, 1.0f, 0.25f, 0.5f, -0.5f, 2.0f};
        std::copy(input.begin(), input.end(), l->interpreter->typed_input_tensor<float>(0));
        ASSERT_EQ(l->interpreter->Invoke(), kTfLiteOk);
        recordCase(*l, "hybrid fully connected");
        std::vector<double> want;
        for (int r = 0; r < 2; ++r) {
            std::vector<int32_t> codes;
            // Each row is quantised by itself and brings its own factor into all the units of that
            // row.
            const float sf = symmetric({input.begin() + r * depth, input.begin() + (r + 1) * depth}, codes);
            for (int u = 0; u < units; ++u) {
                int64_t acc = 0;
                for (int k = 0; k < depth; ++k)
                    acc += codes[static_cast<size_t>(k)] * weights[static_cast<size_t>(u * depth + k)];
                // The integer sum goes back to real units through the row's scale and the unit's
                // scale. The float bias is added after that, and RELU comes last.
                want.push_back(
                    std::max(0.0, double(acc) * sf * scales[static_cast<size_t>(u)] + bias[static_cast<size_t>(u)]));
            }
        }
        expectClose(l->interpreter->typed_output_tensor<float>(0), want);
    }
    // CONV_2D and DEPTHWISE_CONV_2D, 3x3 SAME over one image.
    for (const bool depthwise : {false, true}) {
        SCOPED_TRACE(depthwise ? "depthwise" : "conv");
        // The depthwise case has 2 input channels and a multiplier of 2, hence 4 output channels;
        // the plain convolution has 3.
        const int h = 4, w = 5, ci = 2, co = depthwise ? 4 : 3, k = 3;
        const auto weights = noise8(static_cast<size_t>(co * k * k * (depthwise ? 1 : ci)), 6, -127, 127);
        const auto scales = channelScales(static_cast<size_t>(co), 0.02f);
        cModelBuilder b;
        const int x = b.tensor("x", kFloat, {1, h, w, ci});
        // The channels sit in the last dimension of a depthwise filter, {1, k, k, co}, and in the
        // first of a plain one, {co, k, k, ci}. The dimension of the per-channel scales, 3 or 0,
        // has to follow that layout.
        const int wt = qWeights(b, "w", depthwise ? std::vector<int>{1, k, k, co} : std::vector<int>{co, k, k, ci},
                                weights, scales, depthwise ? 3 : 0);
        const int y = b.tensor("y", kFloat, {1, h, w, co});
        if (depthwise)
            b.op(s::BuiltinOperator_DEPTHWISE_CONV_2D, {x, wt}, {y}, depthwiseOptions(s::Padding_SAME, 1, 1, 2));
        else
            b.op(s::BuiltinOperator_CONV_2D, {x, wt}, {y}, conv2dOptions(s::Padding_SAME, 1, 1));
        b.io({x}, {y});
        auto l = loadReady(b.finish());
        ASSERT_NE(l->interpreter, nullptr);
        std::vector<float> input(static_cast<size_t>(h * w * ci));
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = std::sin(0.9f * static_cast<float>(i)) * 2.0f;
        std::copy(input.begin(), input.end(), l->interpreter->typed_input_tensor<float>(0));
        ASSERT_EQ(l->interpreter->Invoke(), kTfLiteOk);
        recordCase(*l, depthwise ? "hybrid depthwise" : "hybrid conv");
        std::vector<int32_t> codes;
        // There is one image in the batch, so a single range taken over all of its values gives
        // the one input scale.
        const float sf = asymmetric(input, codes);
        std::vector<double> want;
        for (int oy = 0; oy < h; ++oy)
            for (int ox = 0; ox < w; ++ox)
                for (int oc = 0; oc < co; ++oc) {
                    int64_t acc = 0;
                    for (int ky = 0; ky < k; ++ky)
                        for (int kx = 0; kx < k; ++kx) {
                            // SAME padding of a 3x3 filter at stride 1 is one cell on each side,
                            // hence the -1. Cells outside the image are skipped, which equals
                            // padding with a real 0 because the codes already have the zero point
                            // taken off.
                            const int iy = oy - 1 + ky, ix = ox - 1 + kx;
                            if (iy < 0 || iy >= h || ix < 0 || ix >= w)
                                continue;
                            // Output channel oc reads input channel oc / 2: channels 0 and 1 read
                            // input 0, channels 2 and 3 read input 1.
                            if (depthwise)
                                acc += codes[static_cast<size_t>((iy * w + ix) * ci + oc / 2)] *
                                       weights[static_cast<size_t>((ky * k + kx) * co + oc)];
                            else
                                for (int ic = 0; ic < ci; ++ic)
                                    acc += codes[static_cast<size_t>((iy * w + ix) * ci + ic)] *
                                           weights[static_cast<size_t>(((oc * k + ky) * k + kx) * ci + ic)];
                        }
                    want.push_back(double(acc) * sf * scales[static_cast<size_t>(oc)]);
                }
        expectClose(l->interpreter->typed_output_tensor<float>(0), want);
    }
}

// The operators here are laid out correctly; what is wrong is a tensor's type or quantisation
// record, an activation, or weights that aren't constant. A sound convolution or one-input
// operator is the base of many rows.
TEST(TfliteCrossFamily, RecordsAKernelCannotUseFailAllocation)
{
    using tMake = std::function<tBytes()>;
    const auto conv = [](std::function<void(cModelBuilder&, int x, int w, int bias, int y)> spoil) {
        // The closure keeps its own copy of spoil, since the parameter is gone by the time the row
        // is built.
        return [spoil] {
            cModelBuilder b;
            const int x = qTensor(b, "x", {1, 4, 4, 2}, kIn);
            const int w = qWeights(b, "w", {3, 3, 3, 2}, noise8(54, 1, -127, 127), {0.1f, 0.2f, 0.3f}, 0);
            const int bias = b.ints("bias", {3}, {1, 2, 3});
            const int y = qTensor(b, "y", {1, 4, 4, 3}, kOut);
            // The change is applied once all four tensors exist and before the operator refers to
            // them, so it can alter any record while the indices stay valid.
            spoil(b, x, w, bias, y);
            b.op(s::BuiltinOperator_CONV_2D, {x, w, bias}, {y}, conv2dOptions(s::Padding_SAME, 1, 1));
            b.io({x}, {y});
            return b.finish();
        };
    };
    const auto unary = [](s::BuiltinOperator code, cQ in, cQ out, bool quantiseInput = true) {
        return [=] {
            cModelBuilder b;
            // Without quantisation the input is still int8 and just lacks the record, which keeps
            // the type from being the reason for the refusal.
            const int x = quantiseInput ? qTensor(b, "x", {4}, in) : b.tensor("x", kInt8, {4});
            const int y = qTensor(b, "y", {4}, out);
            if (code == s::BuiltinOperator_SOFTMAX)
                b.op(code, {x}, {y}, softmaxOptions(1.0f));
            else
                b.op(code, {x}, {y});
            b.io({x}, {y});
            return b.finish();
        };
    };
    const struct
    {
        const char* label;
        tMake make;
    } rows[] = {
        {"conv: per-channel scales fewer than channels", conv([](cModelBuilder& b, int, int w, int, int) {
             // The filter has 3 output channels and gets 2 scales.
             b.quantise(w, {0.1f, 0.2f}, {0, 0}, 0);
         })},
        {"conv: per-channel scales along the wrong dimension", conv([](cModelBuilder& b, int, int w, int, int) {
             // Dimension 1, the filter's height, is 3 as well. The number of scales therefore
             // fits, and a check that merely counts them would let this through.
             b.quantise(w, {0.1f, 0.2f, 0.3f}, {0, 0, 0}, 1);
         })},
        {"conv: weights not symmetric",
         conv([](cModelBuilder& b, int, int w, int, int) { b.quantise(w, {0.1f}, {3}); })},
        {"conv: input not quantised",
         conv([](cModelBuilder& b, int x, int, int, int) { b.graph().tensors[size_t(x)]->quantization.reset(); })},
        {"conv: output not quantised",
         conv([](cModelBuilder& b, int, int, int, int y) { b.graph().tensors[size_t(y)]->quantization.reset(); })},
        {"conv: output per-axis", conv([](cModelBuilder& b, int, int, int, int y) {
             // The output's last dimension is 3, so the record is consistent in itself; the fault
             // is that the output has a scale per channel at all.
             b.quantise(y, {0.1f, 0.1f, 0.1f}, {0, 0, 0}, 3);
         })},
        {"conv: multiplier beyond 2^30",
         conv([](cModelBuilder& b, int, int, int, int y) { b.quantise(y, {1e-30f}, {0}); })},
        {"conv: float bias", conv([](cModelBuilder& b, int, int, int bias, int) {
             b.graph().tensors[size_t(bias)]->type = s::TensorType_FLOAT32;
             // Twelve bytes are three 4-byte values, so the length also fits the new type and the
             // type alone is at odds with the quantised convolution.
             b.model().buffers.back()->data.resize(12);
         })},
        {"logistic: output scale not 1/256", unary(s::BuiltinOperator_LOGISTIC, kIn, {1.0f / 128, -128})},
        {"logistic: output zero point not -128", unary(s::BuiltinOperator_LOGISTIC, kIn, {1.0f / 256, 0})},
        {"tanh: output zero point not 0", unary(s::BuiltinOperator_TANH, kIn, {1.0f / 128, -128})},
        {"tanh: input scale too large for Q4", unary(s::BuiltinOperator_TANH, {1e10f, 0}, {1.0f / 128, 0})},
        {"softmax: output not 1/256", unary(s::BuiltinOperator_SOFTMAX, kIn, {0.1f, -128})},
        {"softmax: input scale too small", unary(s::BuiltinOperator_SOFTMAX, {1e-9f, 0}, {1.0f / 256, -128})},
        {"logistic: input not quantised", unary(s::BuiltinOperator_LOGISTIC, kIn, {1.0f / 256, -128}, false)},
        {"add: output scale too small",
         [] {
             cModelBuilder b;
             // Inputs of scale 1 into an output of scale 1e-7 call for a factor of ten million.
             const int x = qTensor(b, "a", {3}, {1.0f, 0}), y = qTensor(b, "b", {3}, {1.0f, 0});
             const int z = qTensor(b, "z", {3}, {1e-7f, 0});
             elementWise(b, s::BuiltinOperator_ADD, x, y, z, s::ActivationFunctionType_NONE);
             b.io({x, y}, {z});
             return b.finish();
         }},
        {"mul: tanh activation",
         [] {
             cModelBuilder b;
             // The three records are usable, which leaves the activation as the reason.
             const int x = qTensor(b, "a", {3}, kIn), y = qTensor(b, "b", {3}, kIn), z = qTensor(b, "z", {3}, kOut);
             elementWise(b, s::BuiltinOperator_MUL, x, y, z, s::ActivationFunctionType_TANH);
             b.io({x, y}, {z});
             return b.finish();
         }},
        {"max pool: output quantisation differs",
         [] {
             cModelBuilder b;
             // The shapes are right, 4 / 2 = 2 on each side. Max pooling hands on one of its
             // input's codes unchanged, so the two tensors need the same scale and zero point.
             const int x = qTensor(b, "x", {1, 4, 4, 1}, kIn), y = qTensor(b, "y", {1, 2, 2, 1}, kOut);
             b.op(s::BuiltinOperator_MAX_POOL_2D, {x}, {y}, poolOptions(s::Padding_VALID, 2, 2, 2, 2));
             b.io({x}, {y});
             return b.finish();
         }},
        {"concatenation: inputs of another scale",
         [] {
             cModelBuilder b;
             // The first part and the result share a record; the second part has another one.
             const int p = qTensor(b, "p", {2}, kIn), q = qTensor(b, "q", {2}, kOut), o = qTensor(b, "o", {4}, kIn);
             b.op(s::BuiltinOperator_CONCATENATION, {p, q}, {o});
             b.io({p, q}, {o});
             return b.finish();
         }},
        {"quantize: output not quantised",
         [] {
             cModelBuilder b;
             // The output is int8 but has no scale, so there is nothing to quantise by.
             const int x = b.tensor("x", kFloat, {3}), y = b.tensor("y", kInt8, {3});
             b.op(s::BuiltinOperator_QUANTIZE, {x}, {y});
             b.io({x}, {y});
             return b.finish();
         }},
        {"hybrid fully connected: weights not constant",
         [] {
             cModelBuilder b;
             // The weights have a usable record but are listed as a graph input below, so their
             // values are unknown at allocation.
             const int x = b.tensor("x", kFloat, {1, 4}), w = qTensor(b, "w", {2, 4}, {0.1f, 0});
             const int y = b.tensor("y", kFloat, {1, 2});
             b.op(s::BuiltinOperator_FULLY_CONNECTED, {x, w}, {y}, fcOptions(s::ActivationFunctionType_NONE));
             b.io({x, w}, {y});
             return b.finish();
         }},
        {"mean: output not quantised",
         [] {
             cModelBuilder b;
             // The input and the axes are in order; the int8 output is the tensor that lacks a
             // record.
             const int x = qTensor(b, "x", {2, 3}, kIn), axes = b.ints("axes", {1}, {1});
             const int y = b.tensor("y", kInt8, {2});
             b.op(s::BuiltinOperator_MEAN, {x, axes}, {y}, reducerOptions(false));
             b.io({x}, {y});
             return b.finish();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        cCollectingReporter reporter;
        auto loaded = load(row.make(), &reporter);
        // A record may already be turned down while the model loads, and then there is no
        // interpreter to ask. A model that does load has to fail at allocation and refuse to run.
        if (loaded->status == kTfLiteOk) {
            ASSERT_NE(loaded->interpreter, nullptr);
            EXPECT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteError);
            EXPECT_EQ(loaded->interpreter->Invoke(), kTfLiteError);
        }
        // Whichever step refuses the model, it must have said why.
        EXPECT_GT(reporter.fCount, 0);
    }
}
// ---- A whole uint8 classifier: CONV_2D (RELU), MAX_POOL_2D, FULLY_CONNECTED and SOFTMAX, quantised from the ranges
// of the test's own double pass, against the float model of the same (dequantised) weights.

// Scale and zero point covering [lo, hi] (widened to hold 0) in 255 steps, as converters chose them.
cQ uint8Covering(double lo, double hi)
{
    // For a range from -1 to 3 the scale is 4 / 255 and the zero point round(63.75) = 64. A range
    // above 0 is stretched down to 0 and gets the zero point 0.
    lo = std::min(lo, 0.0);
    hi = std::max(hi, 0.0);
    const auto scale = static_cast<float>((hi - lo) / 255.0);
    // The bounds are written as long because lround returns long and clamp wants one type for all
    // its arguments.
    return {scale, static_cast<int>(std::clamp(std::lround(-lo / scale), 0L, 255L))};
}

// Values quantised to codes, and the values the codes stand for (which the float model then holds).
std::vector<uint8_t> uint8Codes(std::vector<float>& values, cQ q)
{
    std::vector<uint8_t> codes;
    // The argument is overwritten with what its codes stand for. At scale 1/255 and zero point 0,
    // the value 0.25 gives round(63.75) = 64 and comes back as 0.25098. Without this the float
    // model would hold weights slightly different from those of the uint8 one, and the comparison
    // would count that as an error of the kernels.
    for (float& v : values) {
        codes.push_back(static_cast<uint8_t>(std::clamp(std::lround(v / q.scale) + q.zero, 0L, 255L)));
        v = q.scale * static_cast<float>(codes.back() - q.zero);
    }
    return codes;
}

// The order matters: input and weights are snapped to their codes, the double pass runs on the
// snapped values, and the ranges it meets give the scales of the later tensors. Then the same
// network is run as float and as uint8, and the gap between them is held under a bound worked out
// from those scales.
TEST(TfliteCrossFamily, AUint8ClassifierFollowsItsFloatPassWithinTheScalesBound)
{
    constexpr int kSide = 8, kChannels = 4, kLabels = 5, kPooled = 4 * 4 * kChannels;
    std::vector<float> x(kSide * kSide), convW(kChannels * 9), convB(kChannels), fcW(kLabels * kPooled), fcB(kLabels);
    // As 37 is odd, i x 37 modulo 64 takes each value from 0 to 63 once: 0, 37, 10, 47 and so on.
    // The input thus covers [0, 1) in steps of 1/64 without running in order.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>((i * 37 % 64) / 64.0);
    for (size_t i = 0; i < convW.size(); ++i)
        convW[i] = static_cast<float>(std::sin(1.7 * double(i) + 0.3) * 0.6);
    for (size_t i = 0; i < fcW.size(); ++i)
        fcW[i] = static_cast<float>(std::cos(0.9 * double(i) + 0.1) * 0.25);
    for (size_t i = 0; i < convB.size(); ++i)
        convB[i] = 0.05f * static_cast<float>(i) - 0.1f;
    for (size_t i = 0; i < fcB.size(); ++i)
        fcB[i] = 0.2f - 0.1f * static_cast<float>(i);
    const cQ qIn{1.0f / 255, 0};
    const auto xCodes = uint8Codes(x, qIn);
    const auto minMax = [](const std::vector<float>& v) { return std::minmax_element(v.begin(), v.end()); };
    const auto [cw0, cw1] = minMax(convW);
    // The range is read through iterators into convW, so it has to be taken before the next line
    // replaces the values.
    const cQ qConvW = uint8Covering(*cw0, *cw1);
    const auto convCodes = uint8Codes(convW, qConvW);
    const auto [fw0, fw1] = minMax(fcW);
    const cQ qFcW = uint8Covering(*fw0, *fw1);
    const auto fcCodes = uint8Codes(fcW, qFcW);
    // Biases in units of input scale x weight scale, held as the float model's too.
    const auto biasCodes = [](std::vector<float>& b, double scale) {
        // An integer sum of input code x weight code is in units of the two scales multiplied, so
        // a bias in those units can be added to it directly. The codes need 32 bits because that
        // unit is so small.
        std::vector<int32_t> codes;
        for (float& v : b) {
            codes.push_back(static_cast<int32_t>(std::lround(v / scale)));
            v = static_cast<float>(codes.back() * scale);
        }
        return codes;
    };
    const auto convBias = biasCodes(convB, double(qIn.scale) * qConvW.scale);

    // The double pass: convolution (SAME, RELU), 2x2 max pool, dense layer, softmax.
    std::vector<double> conv(kSide * kSide * kChannels), pooled(kPooled), logits(kLabels), probabilities(kLabels);
    for (int y = 0; y < kSide; ++y)
        for (int xx = 0; xx < kSide; ++xx)
            for (int c = 0; c < kChannels; ++c) {
                // The pass uses the snapped bias, input and weights, so it describes the model
                // with dequantised weights and not the values first written above. Cells outside
                // the image are left out, which is SAME padding with 0.
                double acc = convB[static_cast<size_t>(c)];
                for (int ky = 0; ky < 3; ++ky)
                    for (int kx = 0; kx < 3; ++kx)
                        if (y + ky - 1 >= 0 && y + ky - 1 < kSide && xx + kx - 1 >= 0 && xx + kx - 1 < kSide)
                            acc += double(x[static_cast<size_t>((y + ky - 1) * kSide + xx + kx - 1)]) *
                                   convW[static_cast<size_t>((c * 3 + ky) * 3 + kx)];
                conv[static_cast<size_t>((y * kSide + xx) * kChannels + c)] = std::max(acc, 0.0);
            }
    for (int y = 0; y < 4; ++y)
        for (int xx = 0; xx < 4; ++xx)
            for (int c = 0; c < kChannels; ++c) {
                // Starting from 0 is enough because RELU has left nothing below it. The counter p
                // walks the 2x2 window: p / 2 is the row and p % 2 the column, so p = 3 is the
                // lower right cell.
                double top = 0;
                for (int p = 0; p < 4; ++p)
                    top = std::max(
                        top, conv[static_cast<size_t>(((2 * y + p / 2) * kSide + 2 * xx + p % 2) * kChannels + c)]);
                pooled[static_cast<size_t>((y * 4 + xx) * kChannels + c)] = top;
            }
    // The output range starts at 0 as RELU does, which puts the zero point at 0. The pooled tensor
    // shares this record, since max pooling doesn't rescale.
    const cQ qConv = uint8Covering(0.0, *std::max_element(conv.begin(), conv.end()));
    // The dense layer's bias has to wait until here: its unit contains the scale of the
    // convolution's output, which is known once the pass has come this far.
    const auto fcBias = biasCodes(fcB, double(qConv.scale) * qFcW.scale);
    for (int u = 0; u < kLabels; ++u) {
        logits[static_cast<size_t>(u)] = fcB[static_cast<size_t>(u)];
        for (int d = 0; d < kPooled; ++d)
            logits[static_cast<size_t>(u)] +=
                pooled[static_cast<size_t>(d)] * fcW[static_cast<size_t>(u * kPooled + d)];
    }
    // The logits can be negative, so this range is taken from both ends.
    const cQ qLogits =
        uint8Covering(*std::min_element(logits.begin(), logits.end()), *std::max_element(logits.begin(), logits.end()));
    double sum = 0;
    for (const double l : logits)
        sum += std::exp(l);
    for (size_t u = 0; u < logits.size(); ++u)
        probabilities[u] = std::exp(logits[u]) / sum;

    // The same network twice: float32 from the dequantised weights, and uint8.
    const auto network = [&](bool u8) {
        // Both variants go through the same calls in the same order; the flag merely decides how a
        // tensor or constant is stored. The two models therefore can't drift apart in shape or
        // options.
        cModelBuilder b;
        const auto tensor = [&](const std::string& name, std::vector<int> shape, cQ q) {
            return u8 ? qTensor(b, name, std::move(shape), {q.scale, q.zero}, kUint8)
                      : b.tensor(name, kFloat, std::move(shape));
        };
        const auto weights = [&](const std::string& name, std::vector<int> shape, const std::vector<float>& v,
                                 const std::vector<uint8_t>& codes, cQ q) {
            return u8 ? uConstant(b, name, std::move(shape), codes, {q.scale, q.zero})
                      : b.floats(name, std::move(shape), v);
        };
        const auto bias = [&](const std::string& name, const std::vector<float>& v, const std::vector<int32_t>& codes,
                              double scale) {
            if (!u8)
                return b.floats(name, {static_cast<int>(v.size())}, v);
            // The uint8 network holds its bias as int32 codes with zero point 0 and the same
            // product of scales they were computed with.
            const int t = b.ints(name, {static_cast<int>(codes.size())}, codes);
            b.quantise(t, {static_cast<float>(scale)}, {0});
            return t;
        };
        const int in = tensor("x", {1, kSide, kSide, 1}, qIn);
        const int cw = weights("conv_w", {kChannels, 3, 3, 1}, convW, convCodes, qConvW);
        const int cb = bias("conv_b", convB, convBias, double(qIn.scale) * qConvW.scale);
        const int c = tensor("conv", {1, kSide, kSide, kChannels}, qConv);
        b.op(s::BuiltinOperator_CONV_2D, {in, cw, cb}, {c},
             conv2dOptions(s::Padding_SAME, 1, 1, s::ActivationFunctionType_RELU));
        const int p = tensor("pool", {1, 4, 4, kChannels}, qConv);
        b.op(s::BuiltinOperator_MAX_POOL_2D, {c}, {p}, poolOptions(s::Padding_VALID, 2, 2, 2, 2));
        const int fw = weights("fc_w", {kLabels, kPooled}, fcW, fcCodes, qFcW);
        const int fb = bias("fc_b", fcB, fcBias, double(qConv.scale) * qFcW.scale);
        const int l = tensor("logits", {1, kLabels}, qLogits);
        b.op(s::BuiltinOperator_FULLY_CONNECTED, {p, fw, fb}, {l}, fcOptions(s::ActivationFunctionType_NONE));
        // At a scale of 1/256 the 256 codes reach from 0 to 255/256, so a probability of 1 comes
        // out as 255/256 at most. The float variant ignores the record.
        const int out = tensor("probabilities", {1, kLabels}, {1.0f / 256, 0});
        b.op(s::BuiltinOperator_SOFTMAX, {l}, {out}, softmaxOptions(1.0f));
        b.io({in}, {out});
        return b.finish();
    };
    auto floatModel = loadReady(network(false));
    ASSERT_NE(floatModel->interpreter, nullptr);
    std::copy(x.begin(), x.end(), floatModel->interpreter->typed_input_tensor<float>(0));
    ASSERT_EQ(floatModel->interpreter->Invoke(), kTfLiteOk);
    // The pointer leads into the float interpreter's own output, so floatModel has to stay alive,
    // and must not be run again, until the last comparison.
    const float* floatPass = floatModel->interpreter->typed_output_tensor<float>(0);
    const auto got = runU8(network(true), {xCodes}, "uint8 classifier");
    // Checked by assertion because the loop at the end indexes up to kLabels.
    ASSERT_EQ(got.size(), size_t{kLabels});

    // Each stage's error: the convolution's and the logits' own rounding (one quantum each, the multiplier's
    // rounding included), the pooled error through the dense weights, and softmax's ratio exp(+-2e) on top of its
    // output quantum and its fixed-point rounding.
    double largestRow = 0;
    // If each pooled value is off by at most one quantum, a logit can be off by that quantum times
    // the sum of its weights' magnitudes. The label with the largest such sum sets the worst case.
    for (int u = 0; u < kLabels; ++u) {
        double row = 0;
        for (int d = 0; d < kPooled; ++d)
            row += std::fabs(fcW[static_cast<size_t>(u * kPooled + d)]);
        largestRow = std::max(largestRow, row);
    }
    const double logitError = largestRow * qConv.scale + qLogits.scale;
    // With every logit off by at most e, a softmax probability changes by a factor between
    // exp(-2e) and exp(2e), and since it is at most 1 the change stays below exp(2e) - 1. For e =
    // 0.05 that is 0.105, and the two output steps of 1/256 bring it to 0.113.
    const double bound = std::expm1(2 * logitError) + 2.0 / 256;
    // Written into the test's results so that a change of the margin can be seen while the test
    // still passes.
    RecordProperty("uint8 classifier bound", std::to_string(bound));
    for (size_t u = 0; u < size_t{kLabels}; ++u) {
        // The float kernels are first held to the double pass, so the looser check below can be
        // put down to quantisation alone.
        EXPECT_NEAR(floatPass[u], probabilities[u], 1e-5) << "label " << u;
        EXPECT_NEAR(got[u] / 256.0, floatPass[u], bound) << "label " << u;
    }
    // A limit of 0.2 leaves room for a logit error of about 0.088; coarser scales would make the
    // comparison pass on almost anything.
    EXPECT_LT(bound, 0.2); // a bound that still says something
}

// ---- Working buffers against the memory cap.

// The most heap the process held beyond where a measure started, seen through the sanitizer's allocation hooks
// (installed once; they cannot be removed). Without the sanitizer nothing is measured.
class cHeapPeakMeter
{
public:
    cHeapPeakMeter()
    {
#ifdef DRAVEL_TEST_HEAP_HOOKS
        // The static runs the installation once per process, and later meters reuse its result. A
        // refused installation leaves the meter unmeasured.
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(allocated, freed) != 0;
        fMeasured = installed;
#endif
        // The counters are shared by all meters, so two must not be alive at once: a second one
        // would reset the first. They are cleared before counting is switched on.
        held() = 0;
        most() = 0;
        measuring() = fMeasured;
    }
    ~cHeapPeakMeter()
    {
        // The hooks stay in place after this and return early while the flag is off.
        measuring() = false;
    }
    cHeapPeakMeter(const cHeapPeakMeter&) = delete;
    cHeapPeakMeter& operator=(const cHeapPeakMeter&) = delete;

    // Has to be asked before peak() is trusted: without hooks the peak stays 0 and would pass any
    // upper limit.
    bool measured() const
    {
        return fMeasured;
    }
    int64_t peak() const
    {
        return most();
    }

private:
    // Net bytes since the measure began. It can fall below 0, because blocks allocated earlier may
    // be freed while measuring.
    static std::atomic<int64_t>& held()
    {
        static std::atomic<int64_t> bytes{0};
        return bytes;
    }
    // Starts at 0 and just grows, so it reports the highest point above the starting level even if
    // the net count dips below it.
    static std::atomic<int64_t>& most()
    {
        static std::atomic<int64_t> bytes{0};
        return bytes;
    }
    static std::atomic<bool>& measuring()
    {
        static std::atomic<bool> on{false};
        return on;
    }
#ifdef DRAVEL_TEST_HEAP_HOOKS
    static void allocated(const volatile void*, size_t size)
    {
        if (!measuring())
            return;
        // The atomic += gives back the total including this block, so each thread compares the sum
        // it produced itself.
        const int64_t now = held() += static_cast<int64_t>(size);
        int64_t before = most();
        // Raises the peak without a lock. A failed exchange reloads before, and the loop ends once
        // the stored peak is at least as high: if this thread has 100 and another has just stored
        // 150, it stops without writing.
        while (now > before && !most().compare_exchange_weak(before, now)) {
        }
    }
    static void freed(const volatile void* p)
    {
        // The hook is handed just the pointer, so the size comes from the sanitizer's own record
        // of the block.
        if (measuring() && p != nullptr)
            held() -= static_cast<int64_t>(__sanitizer_get_allocated_size(p));
    }
#endif
    // Keeps its default in builds without the hooks, and the tests then leave out their heap
    // checks.
    bool fMeasured = false;
};

// A BATCH_MATMUL of rows x [rows, 1] (float32, int16 or int8) by y [1, 1] (constant int8 weights or a second
// input of x's type).
tBytes rowsTimesOne(int rows, s::TensorType xType, bool int8Weights)
{
    cModelBuilder b;
    const auto tensor = [&](const char* name, std::vector<int> shape, cQ q) {
        // One call builds the tensor in whichever type is under test. Float drops the quantisation
        // values and int16 takes the scale without the zero point.
        return xType == kFloat                ? b.tensor(name, kFloat, std::move(shape))
               : xType == s::TensorType_INT16 ? q16(b, name, std::move(shape), q.scale)
                                              : qTensor(b, name, std::move(shape), q);
    };
    const int x = tensor("x", {rows, 1}, {0.05f, 3});
    const int y = int8Weights ? qWeights(b, "y", {1, 1}, {3}, {0.5f}, 0) : tensor("y", {1, 1}, {0.5f, 1});
    const int z = tensor("z", {rows, 1}, {0.1f, 0});
    b.op(s::BuiltinOperator_BATCH_MATMUL, {x, y}, {z}, std::make_unique<s::BatchMatMulOptionsT>());
    // Constant weights are not a graph input, so y is listed just when it was made as a plain
    // tensor.
    b.io(int8Weights ? std::vector<int>{x} : std::vector<int>{x, y}, {z});
    return b.finish();
}

// A grouped int8 CONV_2D of two groups, 16 channels to 8, 1x1 filters at a stride.
tBytes groupedConvolution(int h, int w, int stride)
{
    cModelBuilder b;
    // The output size of a 1x1 filter without padding: for a height of 3600 at stride 2, 3599 / 2
    // + 1 = 1800.
    const int oh = (h - 1) / stride + 1, ow = (w - 1) / stride + 1;
    const int x = qTensor(b, "x", {1, h, w, 16}, {0.05f, 3});
    // Each filter is 8 channels deep while the input has 16, and that ratio is what makes two
    // groups. The 64 weights are 8 filters of 8.
    const int f = qWeights(b, "w", {8, 1, 1, 8}, noise8(64, 5, -127, 127), {0.03f}, 0);
    const int y = qTensor(b, "y", {1, oh, ow, 8}, {0.11f, -7});
    b.op(s::BuiltinOperator_CONV_2D, {x, f, b.ints("bias", {8}, biasValues(8, 2))}, {y},
         conv2dOptions(s::Padding_VALID, stride, stride, s::ActivationFunctionType_NONE));
    b.io({x}, {y});
    return b.finish();
}

// Models whose tensors fit the cap while their working buffers would take several times it (a matrix product's
// rows of 16 bytes per input element, a grouped convolution's int16 copy of a 230 MB input) are refused by their
// operator before anything is allocated.
TEST(TfliteCrossFamily, BuffersPastTheCapAreRefusedBeforeTheyAreAllocated)
{
    // For 100 million int8 rows the input is 100 MB, and at 16 bytes a row the padded copy would
    // be 1.6 GB. For the grouped convolution, 3600 x 4000 x 16 is 230 MB and its int16 copy 461
    // MB. The inputs carry no data in the model, so the models themselves stay small.
    const struct
    {
        const char* label;
        tBytes model;
        // Just the operator's name; the fixed rest of the sentence is added where the reports are
        // searched.
        const char* message;
    } cases[] = {
        {"int8 rows", rowsTimesOne(100'000'000, kInt8, false), "BATCH_MATMUL"},
        {"int8 rows, fewer", rowsTimesOne(64'000'000, kInt8, false), "BATCH_MATMUL"},
        {"int16 rows", rowsTimesOne(60'000'000, s::TensorType_INT16, false), "BATCH_MATMUL"},
        {"hybrid rows", rowsTimesOne(30'000'000, kFloat, true), "BATCH_MATMUL"},
        {"grouped convolution", groupedConvolution(3600, 4000, 2), "CONV_2D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Made before loading and kept until the end of the iteration, so loading and allocation
        // happen under the same choice of kernels.
        const cKernelPath path(eKernelPath::kReference);
        cCollectingReporter reporter;
        auto loaded = load(c.model, &reporter);
        ASSERT_EQ(loaded->status, kTfLiteOk);
        // Starts after loading, so the model and the interpreter are not part of what is measured.
        const cHeapPeakMeter meter;
        EXPECT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteError);
        // Searched among all the reports because the operator's refusal need not be the last one.
        EXPECT_NE(std::find(reporter.fAll.begin(), reporter.fAll.end(),
                            std::string(c.message) + ": its working buffers need more memory than allowed"),
                  reporter.fAll.end())
            << reporter.fLast;
        // One MiB leaves room for reports and small vectors but is far below any of the buffers or
        // tensors, so an allocation made before the refusal would be seen.
        if (meter.measured())
            EXPECT_LT(meter.peak(), 1 << 20);
    }
}

// Every buffer a kernel holds for a node, or allocates while it runs, counts against the one cap with the
// tensors: each case is refused once its buffers no longer fit beside the tensors, though the tensors alone do,
// and runs at the exact cap; what the heap held while it allocated and ran stays within the arena and its
// reservation (under the sanitizer). The buffers are large beside the rest of what a run allocates, and each
// case's reservation holds at least what its shapes make the buffers hold.
TEST(TfliteCrossFamily, EveryWorkingBufferCountsAgainstTheMemoryCap)
{
    using tflite::InterpreterTestAccess;
    constexpr int64_t kLong = 16384; // rows, values or taps: what makes each case's buffers large
    struct cCase
    {
        const char* label;
        std::function<tBytes()> make;
        eKernelPath path;
        // A floor for the reservation, worked out from the shapes alone. It catches a kernel that
        // forgets to count a buffer, which the comparisons with the cap could miss since they use
        // the reserved figure itself.
        int64_t leastBytes;
    };
    // A row of x and a column of y as padded int16 rows: 8 lanes, 16 bytes, for k = 1.
    constexpr int64_t kMatMulRows = (kLong + 1) * 16;
    // Both convolutions work on 64 x 64 x 16 inputs, from which their rows in the table derive the
    // least bytes: an int16 copy takes 64 x 64 x 16 x 2 = 131072.
    const cConvCase depthwise{"", 64, 64, 16, 0, 3, 3, s::Padding_SAME, 1, 1, 1, s::ActivationFunctionType_NONE, false};
    const cConvCase conv{"", 64, 64, 16, 8, 3, 3, s::Padding_SAME, 1, 1, 0, s::ActivationFunctionType_NONE, false};
    const auto dense = [] {
        cModelBuilder b;
        // 64 rows of 1024 inputs and 16 rows of 1024 weights, widened to 16 bits, give (64 + 16) x
        // 1024 x 2 = 163840 bytes.
        const int x = qTensor(b, "x", {64, 1024}, {0.05f, 3});
        const int w = qWeights(b, "w", {16, 1024}, noise8(16 * 1024, 3, -127, 127), {0.03f}, 0);
        const int y = qTensor(b, "y", {64, 16}, {0.11f, -7});
        b.op(s::BuiltinOperator_FULLY_CONNECTED, {x, w, b.ints("bias", {16}, biasValues(16, 1))}, {y},
             fcOptions(s::ActivationFunctionType_NONE));
        b.io({x}, {y});
        return b.finish();
    };
    const auto pool = [] {
        cModelBuilder b;
        // The image is a single 2x2 window and the size is all in the channels, so a buffer with
        // one value per channel outweighs the input: 131072 bytes against 65536.
        const int x = qTensor(b, "x", {1, 2, 2, kLong}, {0.05f, 3});
        const int y = qTensor(b, "y", {1, 1, 1, kLong}, {0.05f, 3});
        b.op(s::BuiltinOperator_MAX_POOL_2D, {x}, {y},
             poolOptions(s::Padding_VALID, 2, 2, 2, 2, s::ActivationFunctionType_NONE));
        b.io({x}, {y});
        return b.finish();
    };
    const auto sum = [] {
        cModelBuilder b;
        // Summing over an axis of size 1 gives as many outputs as inputs, and so as many
        // accumulators of 8 bytes as possible.
        const int x = b.tensor("x", kFloat, {kLong, 1});
        const int y = b.tensor("y", kFloat, {kLong});
        b.op(s::BuiltinOperator_SUM, {x, b.ints("axes", {1}, {1})}, {y}, reducerOptions(false));
        b.io({x}, {y});
        return b.finish();
    };
    const auto unique = [] {
        cModelBuilder b;
        std::vector<int8_t> values(static_cast<size_t>(kLong));
        // Since 7 is odd, i x 7 passes through all 256 int8 values before it repeats, which makes
        // the declared 256 distinct values exact. The 16384 entries hold each of them 64 times.
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<int8_t>(i * 7);
        const int x = b.values("x", kInt8, {kLong}, values);
        const int y = b.tensor("y", kInt8, {256}), at = b.tensor("at", s::TensorType_INT32, {kLong});
        b.op(s::BuiltinOperator_UNIQUE, {x}, {y, at}, std::make_unique<s::UniqueOptionsT>());
        b.io({}, {y, at});
        return b.finish();
    };
    const auto topK = [] {
        cModelBuilder b;
        // There are two rows, but the expected floor is the positions of one, as a row's buffer
        // can serve the next.
        const int x = b.tensor("x", kFloat, {2, kLong});
        const int v = b.tensor("v", kFloat, {2, 1}), at = b.tensor("at", s::TensorType_INT32, {2, 1});
        b.op(s::BuiltinOperator_TOPK_V2, {x, b.ints("k", {}, {1})}, {v, at});
        b.io({x}, {v, at});
        return b.finish();
    };
    const auto spectrum = [] {
        cModelBuilder b;
        const int x = b.tensor("x", kFloat, {1, kLong});
        // A real transform of n values has n / 2 + 1 distinct bins, here 8193.
        const int y = b.tensor("y", s::TensorType_COMPLEX64, {1, kLong / 2 + 1});
        b.op(s::BuiltinOperator_RFFT2D, {x, b.ints("lengths", {2}, {1, static_cast<int32_t>(kLong)})}, {y});
        b.io({x}, {y});
        return b.finish();
    };
    const auto multinomial = [] {
        cModelBuilder b;
        // A single draw keeps the output tiny, while the cumulative weights take one entry for
        // each of the 16384 classes.
        const int x = b.tensor("x", kFloat, {1, kLong});
        const int y = b.tensor("y", s::TensorType_INT32, {1, 1});
        b.op(s::BuiltinOperator_MULTINOMIAL, {x, b.ints("n", {}, {1})}, {y}, std::make_unique<s::RandomOptionsT>());
        b.io({x}, {y});
        return b.finish();
    };
    const auto resize = [] {
        cModelBuilder b;
        // One pixel stretched to 16384 columns: the tensors' size lies in the output, and the
        // buffer grows with the output's width.
        const int x = b.tensor("x", kFloat, {1, 1, 1, 1});
        const int y = b.tensor("y", kFloat, {1, 1, kLong, 1});
        b.op(s::BuiltinOperator_RESIZE_NEAREST_NEIGHBOR, {x, b.ints("size", {2}, {1, static_cast<int32_t>(kLong)})},
             {y}, std::make_unique<s::ResizeNearestNeighborOptionsT>());
        b.io({x}, {y});
        return b.finish();
    };
    const auto rnn = [] {
        // Many inputs and few units make the chunk of input steps, 32 x 2048 x 4 = 262144 bytes,
        // the dominant buffer. The state h is a variable tensor and so is not among the model's
        // inputs.
        constexpr int kInputs = 2048, kUnits = 4;
        cModelBuilder b;
        const int x = b.tensor("x", kFloat, {1, 32, kInputs});
        const int w = b.floats("w", {kUnits, kInputs}, ramp(kUnits * kInputs, 0.0f, 1e-4f));
        const int r = b.floats("r", {kUnits, kUnits}, ramp(kUnits * kUnits, 0.0f, 1e-2f));
        const int bias = b.floats("b", {kUnits}, ramp(kUnits, 0.0f, 0.1f));
        const int h = b.variable("h", kFloat, {1, kUnits});
        const int y = b.tensor("y", kFloat, {1, 32, kUnits});
        s::SequenceRNNOptionsT o;
        o.fused_activation_function = s::ActivationFunctionType_TANH;
        b.op(s::BuiltinOperator_UNIDIRECTIONAL_SEQUENCE_RNN, {x, w, r, bias, h}, {y},
             std::make_unique<s::SequenceRNNOptionsT>(o));
        b.io({x}, {y});
        return b.finish();
    };
    const auto floatDense = [] {
        cModelBuilder b;
        const int x = b.tensor("x", kFloat, {64, 1024});
        // 256 x 1024 floats are 1 MiB, which the engine holds a second time in packed form.
        const int w = b.floats("w", {256, 1024}, ramp(256 * 1024, -1.0f, 1e-5f));
        const int y = b.tensor("y", kFloat, {64, 256});
        b.op(s::BuiltinOperator_FULLY_CONNECTED, {x, w, -1}, {y}, fcOptions(s::ActivationFunctionType_NONE));
        b.io({x}, {y});
        return b.finish();
    };
    const auto dense16 = [] {
        cModelBuilder b;
        const int x = q16(b, "x", {4, 1024}, 0.01f);
        // The weights are int8 and the activations int16, so widening the weights to 16 bits takes
        // 256 x 1024 x 2 = 524288 bytes beside the originals.
        const int w = qWeights(b, "w", {256, 1024}, noise8(256 * 1024, 4, -127, 127), {0.02f}, 0);
        const int y = q16(b, "y", {4, 256}, 0.5f);
        b.op(s::BuiltinOperator_FULLY_CONNECTED, {x, w, -1}, {y}, fcOptions(s::ActivationFunctionType_NONE));
        b.io({x}, {y});
        return b.finish();
    };
    const auto transposed = [] {
        cModelBuilder b;
        const int shape = b.ints("shape", {4}, {1, 64, 64, 8});
        const int w = qWeights(b, "w", {8, 3, 3, 8}, noise8(8 * 9 * 8, 6, -127, 127), {0.03f}, 0);
        const int x = qTensor(b, "x", {1, 32, 32, 8}, {0.05f, 3});
        const int y = qTensor(b, "y", {1, 64, 64, 8}, {0.11f, -7});
        // The operator takes the output shape first, then the weights and the data last. Stride 2
        // turns 32 x 32 into 64 x 64, and one 32-bit sum per output value makes 131072 bytes.
        b.op(s::BuiltinOperator_TRANSPOSE_CONV, {shape, w, x}, {y}, transposeConvOptions(s::Padding_SAME, 2, 2));
        b.io({x}, {y});
        return b.finish();
    };
    const auto suppression = [] {
        cModelBuilder b;
        const int boxes = b.tensor("boxes", kFloat, {kLong, 4}), scores = b.tensor("scores", kFloat, {kLong});
        const int picked = b.tensor("picked", s::TensorType_INT32, {1});
        const int count = b.tensor("count", s::TensorType_INT32, {});
        // The score threshold of -1 lets a score of 0 through, so the candidates can fill their
        // buffer while a single box is picked.
        b.op(s::BuiltinOperator_NON_MAX_SUPPRESSION_V4,
             {boxes, scores, b.ints("most", {}, {1}), b.floats("iou", {}, {0.5f}), b.floats("least", {}, {-1.0f})},
             {picked, count});
        b.io({boxes, scores}, {picked, count});
        return b.finish();
    };
    const auto segments = [] {
        cModelBuilder b;
        const int x = b.tensor("x", kFloat, {kLong});
        const int y = b.tensor("y", kFloat, {1});
        // All the ids are 0, so everything falls into the one declared segment, and the ids
        // widened to 64 bits outweigh the values.
        b.op(s::BuiltinOperator_SEGMENT_SUM, {x, b.ints("ids", {kLong}, std::vector<int32_t>(kLong, 0))}, {y});
        b.io({x}, {y});
        return b.finish();
    };
    const auto integerLstm = [] {
        IntegerLstm::cCase c;
        c.label = "integer lstm";
        // 256 inputs and 64 outputs make 320 weights in a row, 640 bytes as int16; the table
        // expects 256 such rows, 163840 bytes.
        c.time = 40, c.inputs = 256, c.cells = 64, c.outputs = 64;
        return IntegerLstm::modelBytes(IntegerLstm::makeModel(c));
    };
    // A [1024, 1024] int8 constant of one value per row, its columns compressed.
    const auto densify = [] {
        cModelBuilder b;
        // Just the 1024 stored values are passed for a tensor declared as 1024 x 1024; the record
        // attached below says where they belong.
        const int sparse = b.values("sparse", kInt8, {1024, 1024}, std::vector<int8_t>(1024, 5));
        auto record = std::make_unique<s::SparsityParametersT>();
        record->traversal_order = {0, 1};
        auto rows = std::make_unique<s::DimensionMetadataT>();
        rows->format = s::DimensionType_DENSE;
        rows->dense_size = 1024;
        auto columns = std::make_unique<s::DimensionMetadataT>();
        columns->format = s::DimensionType_SPARSE_CSR;
        // Row r owns the entries from starts[r] up to starts[r + 1], so 1024 rows need 1025
        // starts. Counting 0, 1, 2 and so on gives each row one entry, and at places it in column
        // 7.
        s::Int32VectorT starts, at;
        for (int32_t r = 0; r <= 1024; ++r)
            starts.values.push_back(r);
        at.values.assign(1024, 7);
        columns->array_segments.Set(std::move(starts));
        columns->array_indices.Set(std::move(at));
        record->dim_metadata.push_back(std::move(rows));
        record->dim_metadata.push_back(std::move(columns));
        // Attached once it is complete, as the move hands the record over to the tensor.
        b.graph().tensors[static_cast<size_t>(sparse)]->sparsity = std::move(record);
        const int y = b.tensor("y", kInt8, {1024, 1024});
        b.op(s::BuiltinOperator_DENSIFY, {sparse}, {y});
        b.io({}, {y});
        return b.finish();
    };
    const std::vector<cCase> cases = {
        {"BATCH_MATMUL int8: x [16384 x 1] as padded int16 rows", [] { return rowsTimesOne(kLong, kInt8, false); },
         eKernelPath::kReference, kMatMulRows},
        {"BATCH_MATMUL 16x16", [] { return rowsTimesOne(kLong, s::TensorType_INT16, false); }, eKernelPath::kReference,
         kMatMulRows},
        {"BATCH_MATMUL hybrid", [] { return rowsTimesOne(kLong, kFloat, true); }, eKernelPath::kReference, kMatMulRows},
        {"CONV_2D int8 grouped: an int16 copy of the input", [] { return groupedConvolution(64, 64, 1); },
         eKernelPath::kReference, 64 * 64 * 16 * 2},
        {"DEPTHWISE_CONV_2D int8: an int16 copy of the input", [&] { return convModel(depthwise).bytes; },
         eKernelPath::kReference, 64 * 64 * 16 * 2},
        {"CONV_2D int8 on the engine: packed filter and indirection", [&] { return convModel(conv).bytes; },
         eKernelPath::kEngines, 64 * 64 * 9 * 8},
        {"FULLY_CONNECTED int8: copies of input and weights", dense, eKernelPath::kReference, (64 + 16) * 1024 * 2},
        {"MAX_POOL_2D int8: a value per channel", pool, eKernelPath::kReference, kLong * 8},
        {"SUM: an accumulator per output", sum, eKernelPath::kReference, kLong * 8},
        {"UNIQUE: the sorted positions", unique, eKernelPath::kReference, kLong * 4},
        {"TOPK_V2: a row's positions", topK, eKernelPath::kReference, kLong * 4},
        {"RFFT2D: a row's transform", spectrum, eKernelPath::kReference, kLong * 16},
        {"MULTINOMIAL: a row's cumulative weights", multinomial, eKernelPath::kReference, kLong * 8},
        {"RESIZE_NEAREST_NEIGHBOR: the taps", resize, eKernelPath::kReference, kLong * 8},
        {"UNIDIRECTIONAL_SEQUENCE_RNN: a chunk of steps", rnn, eKernelPath::kReference, 32 * 2048 * 4},
        {"FULLY_CONNECTED float on the engine: packed weights", floatDense, eKernelPath::kEngines, 256 * 1024 * 4},
        {"FULLY_CONNECTED 16x8: widened weights", dense16, eKernelPath::kReference, 256 * 1024 * 2},
        {"TRANSPOSE_CONV int8: the output's sums", transposed, eKernelPath::kReference, 64 * 64 * 8 * 4},
        {"NON_MAX_SUPPRESSION_V4: the candidates", suppression, eKernelPath::kReference, kLong * 12},
        {"SEGMENT_SUM: the ids in 64 bits", segments, eKernelPath::kReference, kLong * 8},
        {"UNIDIRECTIONAL_SEQUENCE_LSTM integer: the weights' padded rows", integerLstm, eKernelPath::kReference,
         256 * (256 + 64) * 2},
        {"DENSIFY: the dense copy", densify, eKernelPath::kReference, 1024 * 1024},
    };
    // What a run allocates beside its buffers: the interpreter's own small vectors, the reporter's texts.
    constexpr int64_t kSlack = 64 << 10;
    // The refusal expected when each operator's buffers would fit but not together with the
    // tensors. It ends in the text of kRefused, so the two cases below differ in how strictly they
    // compare.
    const std::string kBesideTensors =
        "AllocateTensors: the tensors and the operators' working buffers need more memory than allowed";
    const std::string kRefused = "working buffers need more memory than allowed";
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.label);
        const cKernelPath path(c.path);
        // Declared outside the passes because the figures of the second one are used as caps
        // further down.
        size_t arena = 0, reserved = 0;
        // Twice: what a process makes once (the engines' set-up, the integer LSTM's tables of every int16 code) is
        // made in the first pass; the second is measured.
        for (const bool measured : {false, true}) {
            auto loaded = load(c.make(), nullptr);
            ASSERT_EQ(loaded->status, kTfLiteOk);
            tflite::Interpreter& interpreter = *loaded->interpreter;
            // An optional lets the meter start after loading and in the second pass alone; it ends
            // with the iteration, before anything else is loaded.
            std::optional<cHeapPeakMeter> meter;
            if (measured)
                meter.emplace();
            ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk);
            ASSERT_EQ(interpreter.Invoke(), kTfLiteOk);
            // Read after Invoke, so the figures belong to an interpreter that has finished a whole
            // run.
            arena = InterpreterTestAccess::arenaBytes(interpreter);
            reserved = InterpreterTestAccess::reservedBytes(interpreter);
            if (meter && meter->measured())
                EXPECT_LE(meter->peak(), static_cast<int64_t>(arena + reserved) + kSlack);
        }
        // Checked before the caps are formed from the figure, as a reservation that is too small
        // would make those caps say little.
        EXPECT_GE(static_cast<int64_t>(reserved), c.leastBytes);
        // At the cap, one block below it beside the tensors, and below the buffers alone.
        for (const size_t cap : {arena + reserved, arena + reserved - 16, reserved - 16}) {
            SCOPED_TRACE(cap);
            cCollectingReporter reporter;
            auto loaded = load(c.make(), &reporter);
            ASSERT_EQ(loaded->status, kTfLiteOk);
            tflite::Interpreter& interpreter = *loaded->interpreter;
            // Set before allocation, which is where tensors and reservations are weighed against
            // the cap.
            InterpreterTestAccess::setMemoryCap(interpreter, cap);
            // The exact sum has to be enough for allocation and for the run, so the cap is
            // inclusive and the run takes nothing uncounted from it.
            if (cap == arena + reserved) {
                EXPECT_EQ(interpreter.AllocateTensors(), kTfLiteOk);
                EXPECT_EQ(interpreter.Invoke(), kTfLiteOk);
                continue;
            }
            EXPECT_EQ(interpreter.AllocateTensors(), kTfLiteError);
            // Which refusal is due depends on the cap. Above the reserved bytes the buffers alone
            // would fit, so the interpreter's full sentence is expected. At 16 bytes below them an
            // operator may refuse first under its own name, so just the ending is compared.
            const bool named = std::any_of(reporter.fAll.begin(), reporter.fAll.end(), [&](const std::string& m) {
                return cap > reserved ? m == kBesideTensors : m.size() >= kRefused.size() && m.ends_with(kRefused);
            });
            EXPECT_TRUE(named) << reporter.fLast;
        }
    }
}
} // namespace

// What a model file can ask of the window, dense and recurrent kernels beyond their ordinary settings: strides,
// dilations and windows at the ends of their range (refused, or the result of an ordinary setting that must mean
// the same), work beyond the per-operator budget (refused at allocation), and inputs that hold no element.

#include "tests/platform/kits/tflite_min/KernelCases.h"
#include "tests/platform/kits/tflite_min/QuantizedModels.h"
#include "tests/support/TinyTfliteGraphs.h"

#include <climits>
#include <cstring>

#include <gtest/gtest.h>

namespace {
using namespace QuantizedModels;

// Keeps every report, so that a test can find the kernel's own reason behind the interpreter's summary.
class cAllReports : public tflite::ErrorReporter
{
public:
    int Report(const char* format, va_list args) override
    {
        char text[512];
        const int n = std::vsnprintf(text, sizeof text, format, args);
        fAll += text;
        fAll += '\n';
        return n;
    }
    std::string fAll;
};

enum class eKind
{
    kFloat,
    kInt8,
    kHybrid // float activations, int8 weights
};

const char* kindName(eKind k)
{
    return k == eKind::kFloat ? "float" : k == eKind::kInt8 ? "int8" : "hybrid";
}

// One window operator's settings over a 1 x 5 x 6 x 2 image (TRANSPOSE_CONV: a 1 x 3 x 3 x 2 input spread over a
// 1 x 5 x 6 x 3 output).
struct cWindowSettings
{
    int strideH = 1, strideW = 1, dilationH = 1, dilationW = 1, kh = 3, kw = 3;
    s::Padding padding = s::Padding_SAME;
};

tBytes windowEdgeModel(s::BuiltinOperator code, eKind kind, const cWindowSettings& w)
{
    cModelBuilder b;
    const bool transpose = code == s::BuiltinOperator_TRANSPOSE_CONV;
    const bool pool = code == s::BuiltinOperator_MAX_POOL_2D || code == s::BuiltinOperator_AVERAGE_POOL_2D;
    const std::vector<int> inShape = transpose ? std::vector<int>{1, 3, 3, 2} : std::vector<int>{1, 5, 6, 2};
    const int channelsOut = code == s::BuiltinOperator_DEPTHWISE_CONV_2D ? 2 : pool ? 2 : 3;
    const auto activations = kind == eKind::kInt8 ? kInt8 : kFloat;
    const int x = b.tensor("x", activations, inShape);
    const int y = b.tensor("y", activations, {1, 1, 1, channelsOut});
    if (kind == eKind::kInt8) {
        b.quantise(x, {kIn.scale}, {kIn.zero});
        // Pools keep the input's quantisation.
        b.quantise(y, {pool ? kIn.scale : kOut.scale}, {pool ? kIn.zero : kOut.zero});
    }
    if (pool) {
        b.op(code, {x}, {y}, poolOptions(w.padding, w.strideW, w.strideH, w.kw, w.kh));
        b.io({x}, {y});
        return b.finish();
    }
    const std::vector<int> filterShape = code == s::BuiltinOperator_DEPTHWISE_CONV_2D
                                             ? std::vector<int>{1, w.kh, w.kw, channelsOut}
                                             : std::vector<int>{channelsOut, w.kh, w.kw, 2};
    const size_t taps = static_cast<size_t>(product(filterShape));
    int filter, bias;
    if (kind == eKind::kFloat) {
        filter = b.floats("filter", filterShape, testValues(taps, 0.4f));
        bias = b.floats("bias", {channelsOut}, testValues(static_cast<size_t>(channelsOut), 2.1f));
    } else {
        filter = qWeights(b, "filter", filterShape, noise8(taps, 5, -127, 127), {0.03f}, 0);
        bias = kind == eKind::kInt8
                   ? b.ints("bias", {channelsOut}, biasValues(static_cast<size_t>(channelsOut), 3))
                   : b.floats("bias", {channelsOut}, testValues(static_cast<size_t>(channelsOut), 2.1f));
    }
    if (code == s::BuiltinOperator_CONV_2D)
        b.op(code, {x, filter, bias}, {y},
             conv2dOptions(w.padding, w.strideW, w.strideH, s::ActivationFunctionType_NONE, w.dilationW, w.dilationH));
    else if (code == s::BuiltinOperator_DEPTHWISE_CONV_2D)
        b.op(code, {x, filter, bias}, {y},
             depthwiseOptions(w.padding, w.strideW, w.strideH, 1, s::ActivationFunctionType_NONE, w.dilationW,
                              w.dilationH));
    else
        b.op(code, {b.ints("shape", {4}, {1, 5, 6, channelsOut}), filter, x, bias}, {y},
             transposeConvOptions(w.padding, w.strideW, w.strideH));
    b.io({x}, {y});
    return b.finish();
}

struct cRun
{
    bool allocated = false;
    std::vector<int> shape;
    std::vector<char> bytes;
};

cRun runWindow(const tBytes& model)
{
    cRun r;
    cCollectingReporter quiet;
    auto loaded = load(model, &quiet);
    if (loaded->interpreter == nullptr || loaded->interpreter->AllocateTensors() != kTfLiteOk)
        return r;
    r.allocated = true;
    tflite::Interpreter& interpreter = *loaded->interpreter;
    TfLiteTensor* in = interpreter.input_tensor(0);
    if (in->type == kTfLiteFloat32) {
        const auto v = testValues(in->bytes / sizeof(float), 0.9f);
        std::copy(v.begin(), v.end(), in->data.f);
    } else {
        const auto v = noise8(in->bytes, 9);
        std::copy(v.begin(), v.end(), in->data.int8);
    }
    EXPECT_EQ(interpreter.Invoke(), kTfLiteOk);
    const TfLiteTensor* out = interpreter.output_tensor(0);
    r.shape.assign(out->dims->data, out->dims->data + out->dims->size);
    const auto* raw = static_cast<const char*>(out->data.raw);
    r.bytes.assign(raw, raw + out->bytes);
    return r;
}

// Strides, dilations and windows at 0, 1, 2^31-1 (and 2^30, whose tap 2 lies at 2^31) and windows past the image,
// for every window kernel in each element type it has: a setting the kernels cannot use is refused; any other
// gives the output of an ordinary setting that selects the same image positions (a stride at or past the image
// leaves one output position; dilated taps that all fall outside leave the bias; a SAME window at least twice the
// image covers all of it from every position).
TEST(TfliteWindowBounds, ExtremeStridesDilationsAndWindowsAreRefusedOrMeanWhatOrdinaryOnesDo)
{
    constexpr int kMax = INT_MAX;
    struct cRow
    {
        const char* label;
        cWindowSettings wild;
        bool refused;
        cWindowSettings tame; // used when not refused
        bool convolutionsOnly = false;
        bool dilated = false; // only the kernels with dilations
    };
    const cRow rows[] = {
        {"stride h 0", {.strideH = 0}, true, {}},
        {"stride w 0", {.strideW = 0}, true, {}},
        {"stride 1", {}, false, {}},
        {"stride h 2^31-1", {.strideH = kMax}, false, {.strideH = 8}},
        {"stride w 2^31-1", {.strideW = kMax}, false, {.strideW = 8}},
        {"strides 2^31-1, valid",
         {.strideH = kMax, .strideW = kMax, .padding = s::Padding_VALID},
         false,
         {.strideH = 8, .strideW = 8, .padding = s::Padding_VALID}},
        {"dilation h 0", {.dilationH = 0}, true, {}, false, true},
        {"dilation w 0", {.dilationW = 0}, true, {}, false, true},
        {"dilation h 2^31-1, two taps", {.dilationH = kMax, .kh = 2}, false, {.dilationH = 16, .kh = 2}, false, true},
        {"dilation w 2^31-1, two taps", {.dilationW = kMax, .kw = 2}, false, {.dilationW = 16, .kw = 2}, false, true},
        {"dilation h 2^31-1, three taps", {.dilationH = kMax}, true, {}, false, true},
        {"dilation h 2^30, stride past the image",
         {.strideH = 8, .dilationH = 1 << 30},
         false,
         {.strideH = 8, .dilationH = 4},
         false,
         true},
        {"dilation w 2^30, stride past the image",
         {.strideW = 8, .dilationW = 1 << 30},
         false,
         {.strideW = 8, .dilationW = 4},
         false,
         true},
        {"window 2^31-1 same", {.kh = kMax, .kw = kMax}, false, {.kh = 13, .kw = 13}},
        {"window past the image, valid", {.kh = 7, .kw = 7, .padding = s::Padding_VALID}, true, {}},
        {"window past the image, same", {.kh = 7, .kw = 7}, false, {.kh = 7, .kw = 7}, true},
    };
    using Op = s::BuiltinOperator;
    const std::pair<Op, std::vector<eKind>> kernels[] = {
        {Op::BuiltinOperator_CONV_2D, {eKind::kFloat, eKind::kInt8, eKind::kHybrid}},
        {Op::BuiltinOperator_DEPTHWISE_CONV_2D, {eKind::kFloat, eKind::kInt8, eKind::kHybrid}},
        {Op::BuiltinOperator_TRANSPOSE_CONV, {eKind::kFloat, eKind::kInt8}},
        {Op::BuiltinOperator_AVERAGE_POOL_2D, {eKind::kFloat, eKind::kInt8}},
        {Op::BuiltinOperator_MAX_POOL_2D, {eKind::kFloat, eKind::kInt8}},
    };
    for (const auto& [code, kinds] : kernels) {
        const bool pool = code == Op::BuiltinOperator_MAX_POOL_2D || code == Op::BuiltinOperator_AVERAGE_POOL_2D;
        const bool hasDilation = code == Op::BuiltinOperator_CONV_2D || code == Op::BuiltinOperator_DEPTHWISE_CONV_2D;
        for (const eKind kind : kinds)
            for (const cRow& row : rows) {
                // Filters are constants of the window's size: a window of 2^31-1 taps is for pools only.
                if ((row.dilated && !hasDilation) || (row.convolutionsOnly && pool) || (!pool && row.wild.kh == kMax))
                    continue;
                SCOPED_TRACE(std::string(s::EnumNameBuiltinOperator(code)) + " " + kindName(kind) + ": " + row.label);
                const cRun wild = runWindow(windowEdgeModel(code, kind, row.wild));
                if (row.refused) {
                    EXPECT_FALSE(wild.allocated);
                    continue;
                }
                ASSERT_TRUE(wild.allocated);
                const cRun tame = runWindow(windowEdgeModel(code, kind, row.tame));
                ASSERT_TRUE(tame.allocated);
                EXPECT_EQ(wild.shape, tame.shape);
                EXPECT_EQ(wild.bytes, tame.bytes);
            }
    }
}

// ---- The work budget: 2^30 multiply-adds or window visits per operator, checked at allocation.

struct cBudgetRow
{
    const char* label;
    tBytes model;
    bool refused;
};

tBytes poolModel(int side, int window, eKind kind)
{
    cModelBuilder b;
    const auto type = kind == eKind::kInt8 ? kInt8 : kFloat;
    const int x = b.tensor("x", type, {1, side, side, 1});
    const int y = b.tensor("y", type, {1, side, side, 1});
    if (kind == eKind::kInt8) {
        b.quantise(x, {kIn.scale}, {kIn.zero});
        b.quantise(y, {kIn.scale}, {kIn.zero});
    }
    b.op(s::BuiltinOperator_MAX_POOL_2D, {x}, {y}, poolOptions(s::Padding_SAME, 1, 1, window, window));
    b.io({x}, {y});
    return b.finish();
}

// A CONV_2D, DEPTHWISE_CONV_2D (multiplier > 0) or TRANSPOSE_CONV (transposeSide > 0) over a square image.
tBytes convWorkModel(s::BuiltinOperator code, eKind kind, int side, int channelsIn, int channelsOut, int k,
                     int transposeSide = 0)
{
    cModelBuilder b;
    const auto type = kind == eKind::kInt8 ? kInt8 : kFloat;
    const int x = b.tensor("x", type, {1, side, side, channelsIn});
    const int outSide = transposeSide > 0 ? transposeSide : side;
    const int y = b.tensor("y", type, {1, outSide, outSide, channelsOut});
    if (kind == eKind::kInt8) {
        b.quantise(x, {kIn.scale}, {kIn.zero});
        b.quantise(y, {kOut.scale}, {kOut.zero});
    }
    const bool depthwise = code == s::BuiltinOperator_DEPTHWISE_CONV_2D;
    const std::vector<int> shape =
        depthwise ? std::vector<int>{1, k, k, channelsOut} : std::vector<int>{channelsOut, k, k, channelsIn};
    const size_t taps = static_cast<size_t>(product(shape));
    const int filter = kind == eKind::kFloat ? b.floats("filter", shape, testValues(taps, 0.4f))
                                             : qWeights(b, "filter", shape, noise8(taps, 2, -127, 127), {0.03f}, 0);
    if (code == s::BuiltinOperator_CONV_2D)
        b.op(code, {x, filter}, {y}, conv2dOptions(s::Padding_SAME, 1, 1));
    else if (depthwise)
        b.op(code, {x, filter}, {y}, depthwiseOptions(s::Padding_SAME, 1, 1, channelsOut / channelsIn));
    else
        b.op(code, {b.ints("shape", {4}, {1, outSide, outSide, channelsOut}), filter, x}, {y},
             transposeConvOptions(s::Padding_SAME, outSide / side, outSide / side));
    b.io({x}, {y});
    return b.finish();
}

// FULLY_CONNECTED of [rows, depth] by weights [units, depth] (a graph input when float, so the file stays small)
// or BATCH_MATMUL of [rows, depth] by [depth, units].
tBytes denseWorkModel(s::BuiltinOperator code, eKind kind, int rows, int depth, int units)
{
    cModelBuilder b;
    const auto type = kind == eKind::kInt8 ? kInt8 : kFloat;
    const int x = b.tensor("x", type, {rows, depth});
    const int y = b.tensor("y", type, {rows, units});
    if (kind == eKind::kInt8) {
        b.quantise(x, {kIn.scale}, {kIn.zero});
        b.quantise(y, {kOut.scale}, {kOut.zero});
    }
    int w;
    if (code == s::BuiltinOperator_BATCH_MATMUL)
        w = b.tensor("w", kFloat, {depth, units});
    else if (kind == eKind::kFloat)
        w = b.tensor("w", kFloat, {units, depth});
    else
        w = qWeights(b, "w", {units, depth}, noise8(static_cast<size_t>(units) * depth, 4, -127, 127), {0.03f}, 0);
    b.op(code, {x, w}, {y},
         code == s::BuiltinOperator_BATCH_MATMUL ? nullptr : fcOptions(s::ActivationFunctionType_NONE));
    b.io(kind == eKind::kFloat ? std::vector<int>{x, w} : std::vector<int>{x}, {y});
    return b.finish();
}

// MULTINOMIAL of `samples` draws among 1024 classes: a search of 11 steps per draw.
tBytes multinomialWorkModel(int samples)
{
    cModelBuilder b;
    const int x = b.tensor("logits", kFloat, {1, 1024});
    const int y = b.tensor("y", s::TensorType_INT32, {1, samples});
    b.op(s::BuiltinOperator_MULTINOMIAL, {x, b.ints("samples", {}, {samples})}, {y});
    b.io({x}, {y});
    return b.finish();
}

// SOFTMAX or LOG_SOFTMAX of int8 rows of one code each.
tBytes rowsOfOneModel(s::BuiltinOperator code, int rows)
{
    cModelBuilder b;
    const int x = b.tensor("x", kInt8, {rows, 1});
    const int y = b.tensor("y", kInt8, {rows, 1});
    b.quantise(x, {1.0f / 16}, {0});
    if (code == s::BuiltinOperator_SOFTMAX)
        b.quantise(y, {1.0f / 256}, {-128});
    else
        b.quantise(y, {16.0f / 256}, {127});
    b.op(code, {x}, {y}, code == s::BuiltinOperator_SOFTMAX ? softmaxOptions(1.0f) : nullptr);
    b.io({x}, {y});
    return b.finish();
}

// BUCKETIZE of n values among 1023 boundaries: a search of 10 steps per value.
tBytes bucketizeWorkModel(int n)
{
    cModelBuilder b;
    s::BucketizeOptionsT o;
    for (int i = 0; i < 1023; ++i)
        o.boundaries.push_back(static_cast<float>(i));
    const int x = b.tensor("x", kFloat, {n});
    const int y = b.tensor("y", s::TensorType_INT32, {n});
    b.op(s::BuiltinOperator_BUCKETIZE, {x}, {y}, options(std::move(o)));
    b.io({x}, {y});
    return b.finish();
}

// STABLEHLO_GATHER of n single elements of an operand [64] (scatter: false) or STABLEHLO_SCATTER of n single
// updates into it, at int32 starts.
tBytes stablehloIndexedModel(bool scatter, int n)
{
    cModelBuilder b;
    const int x = b.tensor("x", kFloat, {64});
    const int at = b.tensor("at", s::TensorType_INT32, {n, 1});
    if (scatter) {
        cModelBuilder replace;
        const int p = replace.tensor("p", kFloat, {}), q = replace.tensor("q", kFloat, {});
        replace.io({p, q}, {q});
        const int u = b.tensor("u", kFloat, {n}), y = b.tensor("y", kFloat, {64});
        s::StablehloScatterOptionsT o;
        o.inserted_window_dims = {0};
        o.scatter_dims_to_operand_dims = {0};
        o.index_vector_dim = 1;
        o.update_computation_subgraph_index = addSubgraph(b, replace);
        b.op(s::BuiltinOperator_STABLEHLO_SCATTER, {x, at, u}, {y}).builtin_options_2.Set(o);
        b.io({x, at, u}, {y});
    } else {
        const int y = b.tensor("y", kFloat, {n});
        s::StablehloGatherOptionsT o;
        o.collapsed_slice_dims = {0};
        o.start_index_map = {0};
        o.slice_sizes = {1};
        o.index_vector_dim = 1;
        b.op(s::BuiltinOperator_STABLEHLO_GATHER, {x, at}, {y}).builtin_options_2.Set(o);
        b.io({x, at}, {y});
    }
    return b.finish();
}

// STABLEHLO_PAD of an int8 operand of rank 16, [2, ..., 2, last], by nothing: each element walks 16 dimensions.
tBytes stablehloPadWorkModel(int last)
{
    cModelBuilder b;
    std::vector<int> dims(15, 2);
    dims.push_back(last);
    const int x = b.tensor("x", kInt8, dims), y = b.tensor("y", kInt8, dims);
    s::StablehloPadOptionsT o;
    o.edge_padding_low.assign(16, 0);
    o.edge_padding_high.assign(16, 0);
    o.interior_padding.assign(16, 0);
    b.op(s::BuiltinOperator_STABLEHLO_PAD, {x, b.values("zero", kInt8, {}, std::vector<int8_t>{0})}, {y})
        .builtin_options_2.Set(o);
    b.io({x}, {y});
    return b.finish();
}

// CONCATENATION along axis 1 of one input [rows, 1] and `empty` inputs [rows, 0].
tBytes emptyInputsModel(int rows, int empty)
{
    cModelBuilder b;
    const int x = b.tensor("x", kFloat, {rows, 1});
    std::vector<int> inputs{x};
    for (int i = 0; i < empty; ++i)
        inputs.push_back(b.tensor("e" + std::to_string(i), kFloat, {rows, 0}));
    const int y = b.tensor("y", kFloat, {rows, 1});
    s::ConcatenationOptionsT o;
    o.axis = 1;
    b.op(s::BuiltinOperator_CONCATENATION, inputs, {y}, options(o));
    b.io({x}, {y});
    return b.finish();
}

TEST(TfliteWindowBounds, OperatorsBeyondTheWorkBudgetAreRefusedAtAllocation)
{
    using Op = s::BuiltinOperator;
    const cBudgetRow rows[] = {
        // 1024 x 1024 positions, each visiting a window of 22 x 22 at two units a visit: 1.015e9; 23 x 23 passes
        // 2^30, and so does 32 x 32, 2^30 visits.
        {"max pool at the budget", poolModel(1024, 22, eKind::kFloat), false},
        {"max pool one row past it", poolModel(1024, 23, eKind::kFloat), true},
        {"max pool of 2^30 window visits", poolModel(1024, 32, eKind::kFloat), true},
        {"int8 max pool at the budget", poolModel(1024, 22, eKind::kInt8), false},
        {"int8 max pool past it", poolModel(1024, 23, eKind::kInt8), true},
        // A window larger than the image visits only the image.
        {"max pool whose window passes the image", poolModel(32, 2047, eKind::kFloat), false},
        // 512 x 512 pixels x 32 channels x 9 x 9 x 8 taps: 5.4e9.
        {"conv", convWorkModel(Op::BuiltinOperator_CONV_2D, eKind::kFloat, 512, 8, 32, 9), true},
        {"int8 conv", convWorkModel(Op::BuiltinOperator_CONV_2D, eKind::kInt8, 512, 8, 32, 9), true},
        {"conv at a tenth", convWorkModel(Op::BuiltinOperator_CONV_2D, eKind::kFloat, 512, 8, 4, 7), false},
        // 512 x 512 pixels x 4 channels x 33 x 33 taps: 1.14e9.
        {"depthwise", convWorkModel(Op::BuiltinOperator_DEPTHWISE_CONV_2D, eKind::kFloat, 512, 4, 4, 33), true},
        {"int8 depthwise", convWorkModel(Op::BuiltinOperator_DEPTHWISE_CONV_2D, eKind::kInt8, 512, 4, 4, 33), true},
        {"depthwise under", convWorkModel(Op::BuiltinOperator_DEPTHWISE_CONV_2D, eKind::kFloat, 512, 4, 4, 31), false},
        // 256 x 256 inputs x 8 x 8 x 17 x 17 taps: 1.2e9.
        {"transpose conv", convWorkModel(Op::BuiltinOperator_TRANSPOSE_CONV, eKind::kFloat, 256, 8, 8, 17, 512), true},
        {"int8 transpose conv", convWorkModel(Op::BuiltinOperator_TRANSPOSE_CONV, eKind::kInt8, 256, 8, 8, 17, 512),
         true},
        {"transpose conv at the budget",
         convWorkModel(Op::BuiltinOperator_TRANSPOSE_CONV, eKind::kFloat, 256, 8, 8, 16, 512), false},
        // 4096 rows x 1024 depth x 256 units: 2^30; 257 units pass it.
        {"fully connected at the budget",
         denseWorkModel(Op::BuiltinOperator_FULLY_CONNECTED, eKind::kFloat, 4096, 1024, 256), false},
        {"fully connected past it", denseWorkModel(Op::BuiltinOperator_FULLY_CONNECTED, eKind::kFloat, 4096, 1024, 257),
         true},
        {"int8 fully connected past it",
         denseWorkModel(Op::BuiltinOperator_FULLY_CONNECTED, eKind::kInt8, 4096, 1024, 257), true},
        {"batch matmul at the budget", denseWorkModel(Op::BuiltinOperator_BATCH_MATMUL, eKind::kFloat, 4096, 1024, 256),
         false},
        {"batch matmul past it", denseWorkModel(Op::BuiltinOperator_BATCH_MATMUL, eKind::kFloat, 4096, 1024, 257),
         true},
        // 4 gates x 64 cells x (64 inputs + 64 outputs) per step: 2^15; 2^15 steps reach 2^30.
        {"lstm at the budget", lstmModel({"", 1, 32768, 64, 64}), false},
        {"lstm one step past it", lstmModel({"", 1, 32769, 64, 64}), true},
        // Searches: ten units a step. 2^23 draws of (1024 + 12 * 2^23) * 10 = 1.007e9; 2^24 pass 2^30.
        {"multinomial at the budget", multinomialWorkModel(1 << 23), false},
        {"multinomial past it", multinomialWorkModel(1 << 24), true},
        // 2^24 values of 11 steps.
        {"bucketize within it", bucketizeWorkModel(1 << 20), false},
        {"bucketize past it", bucketizeWorkModel(1 << 24), true},
        // 32 units a step of an element's walk: 4 steps of 2^23 elements reach 2^30.
        {"stablehlo gather at the budget", stablehloIndexedModel(false, 1 << 23), false},
        {"stablehlo gather past it", stablehloIndexedModel(false, (1 << 23) + 1), true},
        {"stablehlo scatter past it", stablehloIndexedModel(true, (1 << 23) + 1), true},
        // 2^25 elements walking 16 dimensions at two units a step.
        {"stablehlo pad of rank 16", stablehloPadWorkModel(1 << 10), true},
        // A tap of a filter of fewer than four channels counts as four multiply-adds: 512 x 512 x 33 x 33 taps of
        // one channel are 2.9e8 multiply-adds but charged 1.14e9.
        {"one-channel conv", convWorkModel(Op::BuiltinOperator_CONV_2D, eKind::kFloat, 512, 1, 1, 33), true},
        {"int8 one-channel conv", convWorkModel(Op::BuiltinOperator_CONV_2D, eKind::kInt8, 512, 1, 1, 33), true},
        {"one-channel conv at a quarter", convWorkModel(Op::BuiltinOperator_CONV_2D, eKind::kFloat, 512, 1, 1, 16),
         false},
        {"one-channel depthwise", convWorkModel(Op::BuiltinOperator_DEPTHWISE_CONV_2D, eKind::kFloat, 512, 1, 1, 33),
         true},
        // 256 x 256 inputs x 65 x 65 taps: 2.8e8.
        {"one-channel transpose conv",
         convWorkModel(Op::BuiltinOperator_TRANSPOSE_CONV, eKind::kFloat, 256, 1, 1, 65, 512), true},
        // A row of int8 codes costs its reciprocal (and its log) besides its elements: 24 (160) units a row.
        {"int8 softmax of 2^26 rows of one", rowsOfOneModel(Op::BuiltinOperator_SOFTMAX, 1 << 26), true},
        {"int8 softmax of 2^24 rows of one", rowsOfOneModel(Op::BuiltinOperator_SOFTMAX, 1 << 24), false},
        {"int8 log softmax of 2^24 rows of one", rowsOfOneModel(Op::BuiltinOperator_LOG_SOFTMAX, 1 << 24), true},
        // The copy steps through every input at every outer position, empty or not: 2^18 x 8193 and x 1025.
        {"concatenation of 8192 empty inputs", emptyInputsModel(1 << 18, 8192), true},
        {"concatenation of 1024 empty inputs", emptyInputsModel(1 << 18, 1024), false},
    };
    for (const cBudgetRow& row : rows) {
        SCOPED_TRACE(row.label);
        cAllReports reporter;
        auto loaded = load(row.model, &reporter);
        ASSERT_NE(loaded->interpreter, nullptr) << reporter.fAll;
        const TfLiteStatus status = loaded->interpreter->AllocateTensors();
        if (row.refused) {
            EXPECT_EQ(status, kTfLiteError);
            EXPECT_NE(reporter.fAll.find("more than 2^30 multiply-adds or window visits"), std::string::npos)
                << reporter.fAll;
        } else {
            EXPECT_EQ(status, kTfLiteOk) << reporter.fAll;
        }
    }
}

// A batch dimension of 805306369 over a width of 0: no element, so nothing to scale per batch and nothing to run.
TEST(TfliteWindowBounds, AnInputWithoutElementsGivesAnEmptyOutputAtOnce)
{
    for (const eKind kind : {eKind::kFloat, eKind::kInt8, eKind::kHybrid})
        for (const s::BuiltinOperator code : {s::BuiltinOperator_CONV_2D, s::BuiltinOperator_DEPTHWISE_CONV_2D}) {
            SCOPED_TRACE(std::string(s::EnumNameBuiltinOperator(code)) + " " + kindName(kind));
            cModelBuilder b;
            const auto type = kind == eKind::kInt8 ? kInt8 : kFloat;
            const int x = b.tensor("x", type, {805306369, 2, 0, 2});
            const int y = b.tensor("y", type, {1, 1, 1, 2});
            if (kind == eKind::kInt8) {
                b.quantise(x, {kIn.scale}, {kIn.zero});
                b.quantise(y, {kOut.scale}, {kOut.zero});
            }
            const std::vector<int> shape =
                code == s::BuiltinOperator_CONV_2D ? std::vector<int>{2, 1, 1, 2} : std::vector<int>{1, 1, 1, 2};
            const auto taps = static_cast<size_t>(product(shape));
            const int w = kind == eKind::kFloat ? b.floats("w", shape, testValues(taps, 0.4f))
                                                : qWeights(b, "w", shape, noise8(taps, 1, -127, 127), {0.03f}, 0);
            if (code == s::BuiltinOperator_CONV_2D)
                b.op(code, {x, w}, {y}, conv2dOptions(s::Padding_SAME, 1, 1));
            else
                b.op(code, {x, w}, {y}, depthwiseOptions(s::Padding_SAME, 1, 1, 1));
            b.io({x}, {y});
            cCollectingReporter reporter;
            auto loaded = load(b.finish(), &reporter);
            ASSERT_NE(loaded->interpreter, nullptr) << reporter.fLast;
            ASSERT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteOk) << reporter.fLast;
            ASSERT_EQ(loaded->interpreter->Invoke(), kTfLiteOk);
            const TfLiteTensor* out = loaded->interpreter->output_tensor(0);
            EXPECT_EQ(out->bytes, 0u);
            EXPECT_EQ(out->dims->data[0], 805306369);
        }
}
} // namespace

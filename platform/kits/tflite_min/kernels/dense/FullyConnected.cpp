// FULLY_CONNECTED: float32 on Eigen's matrix products, int8 and uint8 on the reference integer arithmetic, and hybrid
// (int8 weights, float32 activations).

#include "platform/kits/tflite_min/Quantized16.h"
#include "platform/kits/tflite_min/QuantizedKernels.h"
#include "platform/kits/tflite_min/Sparsity.h"
#include "platform/kits/tflite_min/kernels/native/NativeEngines.h"

#include <Eigen/Core>

namespace tflite {
using namespace schema;

namespace {
using tRowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
} // namespace

namespace denseLayer {
// Sparse int8 weights come in the reference's one form: rows dense, the depth in compressed blocks of 16, each
// block dense. Float32 ones may take any checked record, expanded as the reference's float kernel expands them.
bool int8BlockForm(const TfLiteSparsity& s)
{
    // The order is compared first, so the levels are read only once the record is known to list
    // three dimensions: units, depth and the position inside a block. The block map ties that last
    // one to the depth. With a depth of 64, each row has 4 possible blocks, and a stored block
    // carries all 16 of its values.
    return s.traversalOrder == std::vector<int>{0, 1, 2} && s.blockMap == std::vector<int>{1} &&
           !s.levels[0].compressed && s.levels[1].compressed && !s.levels[2].compressed && s.levels[2].size == 16;
}

// The weights as the kernels read them: sparse ones through their dense expansion.
TfLiteTensor denseWeights(cKernelContext& context, const cNode& node)
{
    // Only the data pointer of this copy changes, so shape, type and quantisation are still those
    // of the node's tensor. The const_cast merely fits the pointer to the field's type; the view
    // is for reading.
    TfLiteTensor view = *node.input(context, 1);
    view.data.raw = const_cast<void*>(denseData(context, node, 1));
    return view;
}
} // namespace denseLayer

// ---- FULLY_CONNECTED: output = input x weights^T + bias, weights stored [units, depth].

bool prepareFullyConnected(cKernelContext& context, cNode& node)
{
    const char* name = "FULLY_CONNECTED";
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* weights = node.input(context, 1);
    const TfLiteTensor* bias = node.input(context, 2);
    const auto* options = node.op->builtin_options_as_FullyConnectedOptions();
    if (options != nullptr && (!fullyConnectedActivation(options->fused_activation_function()) ||
                               options->weights_format() != FullyConnectedOptionsWeightsFormat_DEFAULT))
        return refuse(context, name, "unsupported options");
    const auto w = dimsOf(*weights);
    if (w.size() != 2 || w[1] <= 0)
        return refuse(context, name, "weights of shape [units, depth] expected");
    const int units = w[0];
    const int depth = w[1];
    // Evaluation maps the bias as a row of exactly this many floats and adds it to each output
    // row, so another size would read out of bounds or leave units without a bias.
    if (bias != nullptr && countOf(*bias) != static_cast<size_t>(units))
        return refuse(context, name, "bias size differs from the units");
    const auto in = dimsOf(*input);
    const size_t count = countOf(*input);
    // The input is read as flat rows of depth values, whatever its own shape: [2, 3, 4] with a
    // depth of 12 makes 2 rows. The division relies on the depth having been found positive above.
    if (count % static_cast<size_t>(depth) != 0)
        return refuse(context, name, "input size is no multiple of the depth");
    // Count already holds rows times depth, so count times units is the number of multiplications:
    // 24 input values and 5 units give 120.
    if (!withinWorkBudget(context, name, {static_cast<int64_t>(count), units}))
        return false;
    std::vector<int> dims;
    // With a depth of 4 and 5 units, an input of [2, 3, 4] gives [2, 3, 5] when the dimensions are
    // kept and [6, 5] when they are not. Both hold the same 30 values in the same order, so
    // evaluation needs no distinction.
    if (options != nullptr && options->keep_num_dims()) {
        if (in.empty() || in.back() != depth)
            return refuse(context, name, "last input dimension differs from the depth");
        dims.assign(in.begin(), in.end());
        dims.back() = units;
    } else {
        dims = {static_cast<int>(count / static_cast<size_t>(depth)), units};
    }
    // A negative count marks a shape that is too large. It has to be tested before the dimensions
    // are moved into the context.
    if (elementCount(dims) < 0)
        return refuse(context, name, "output too large");
    context.setDims(node.outputs[0], std::move(dims));
    // Sparse weights must be expanded before denseData is asked for them, both by the engine set
    // up below and by evaluation.
    if (!densifyOnce(context, node, 1, name))
        return false;
    // Unlike the batch matrix product, which reads its second operand at each run, this engine is
    // given the addresses of weights and bias during preparation. Its row count is again count /
    // depth, independent of the output's shape.
    if (native::nativeCandidate(context, node))
        native::adopt(node, native::floatFullyConnected(static_cast<int>(count / static_cast<size_t>(depth)), depth,
                                                        units, static_cast<const float*>(denseData(context, node, 1)),
                                                        bias != nullptr ? bias->data.f : nullptr,
                                                        options != nullptr ? options->fused_activation_function()
                                                                           : ActivationFunctionType_NONE));
    return true;
}

// Works on the tensors' memory through Eigen maps, without copying. The shapes are taken from the
// tensors again and not checked, so preparation must have accepted the node first. The noalias()
// products are written straight into the output, which therefore must not overlap the input or the
// weights.
void evalFullyConnected(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* weights = node.input(context, 1);
    const TfLiteTensor* bias = node.input(context, 2);
    TfLiteTensor* output = node.output(context, 0);
    const auto w = dimsOf(*weights);
    const Eigen::Index units = w[0];
    const Eigen::Index depth = w[1];
    const Eigen::Index batch = static_cast<Eigen::Index>(countOf(*input)) / depth;
    Eigen::Map<const tRowMajor> x(input->data.f, batch, depth);
    Eigen::Map<const tRowMajor> wm(static_cast<const float*>(denseData(context, node, 1)), units, depth);
    Eigen::Map<tRowMajor> y(output->data.f, batch, units);
    // A single row is computed as a matrix-vector product, weights times the row as a column, and
    // turned back into a row. Mathematically this is the same as the general product in the other
    // branch.
    if (batch == 1)
        y.row(0).noalias() = (wm * x.row(0).transpose()).transpose();
    else
        y.noalias() = x * wm.transpose();
    // The bias goes in before the activation. With RELU, a product of -3 and a bias of 5 give 2;
    // clamping first would give 5.
    if (bias != nullptr)
        y.rowwise() += Eigen::Map<const Eigen::RowVectorXf>(bias->data.f, units);
    const auto* options = node.op->builtin_options_as_FullyConnectedOptions();
    if (options != nullptr)
        applyActivation(options->fused_activation_function(), output->data.f, countOf(*output));
}

// ---- The quantised forms.

namespace {
// ---- FULLY_CONNECTED: rows of the input by weights [units, depth], per-channel scales along dimension 0.

struct cDensePlan
{
    // Batches is the number of input rows, the input's element count divided by the depth, and not
    // necessarily its first dimension.
    int units = 0, depth = 0, batches = 0;
    ActivationFunctionType activation = ActivationFunctionType_NONE;
};

// Used by preparation and evaluation alike, so both derive the same sizes. Preparation passes
// outDims to get the output's shape; evaluation passes null and ignores the result, relying on
// preparation having refused whatever fails here.
bool densePlan(cKernelContext& context, const cNode& node, cDensePlan& plan, std::vector<int>* outDims)
{
    const char* name = "FULLY_CONNECTED";
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* weights = node.input(context, 1);
    const auto* options = node.op->builtin_options_as_FullyConnectedOptions();
    if (options != nullptr && (!fullyConnectedActivation(options->fused_activation_function()) ||
                               options->weights_format() != FullyConnectedOptionsWeightsFormat_DEFAULT))
        return refuse(context, name, "unsupported options");
    plan.activation = options != nullptr ? options->fused_activation_function() : ActivationFunctionType_NONE;
    const auto w = dimsOf(*weights);
    // Both sizes must be positive: the depth is a divisor just below, and the callers size their
    // buffers by the units.
    if (w.size() != 2 || w[0] <= 0 || w[1] <= 0)
        return refuse(context, name, "weights of shape [units, depth] expected");
    plan.units = w[0];
    plan.depth = w[1];
    const size_t count = countOf(*input);
    if (count % static_cast<size_t>(plan.depth) != 0)
        return refuse(context, name, "input size is no multiple of the depth");
    plan.batches = static_cast<int>(count / static_cast<size_t>(plan.depth));
    if (outDims != nullptr) {
        const auto in = dimsOf(*input);
        if (options != nullptr && options->keep_num_dims()) {
            if (in.empty() || in.back() != plan.depth)
                return refuse(context, name, "last input dimension differs from the depth");
            outDims->assign(in.begin(), in.end());
            outDims->back() = plan.units;
        } else {
            *outDims = {plan.batches, plan.units};
        }
    }
    return true;
}

// ---- The 16x8 form: int16 rows, int8 weights, a 64-bit or 32-bit bias.

void evalFullyConnected16(cKernelContext& context, const cNode& node)
{
    // Each input row is copied into a padded buffer, multiplied with all units' weight rows at
    // once, and the raw sums are handed to the writer, which produces the int16 outputs. No bias
    // is added in this loop itself.
    cDensePlan plan;
    densePlan(context, node, plan, nullptr);
    // Must describe the node as prepareFullyConnected16 did when it ran its checks, since nothing
    // is checked again here.
    const cWeightedForm form{0, 1, 2, 0, plan.units, plan.activation};
    cOutput16 writer;
    writer.init(context, node, form, false);
    const size_t depth = static_cast<size_t>(plan.depth);
    const size_t stride = paddedLength(depth);
    // The reference w may refer to this vector when the weights were not widened in advance, so it
    // has to outlive w and stay untouched while the rows are read.
    std::vector<int16_t> local;
    const std::vector<int16_t>& w =
        widened(node, *node.input(context, 1), static_cast<size_t>(plan.units), depth, local);
    const int16_t* x = node.input(context, 0)->data.i16;
    int16_t* y = node.output(context, 0)->data.i16;
    // Only the first depth elements are overwritten per row, so the padding stays zero and adds
    // nothing to the sums. With a depth of 10 and a stride of 16, elements 10 to 15 are zero
    // throughout.
    std::vector<int16_t> row(stride, 0);
    // One product can reach 32768 * 128 = 2^22 in magnitude, so 512 of them can already reach
    // 2^31. Hence the 64-bit sums.
    std::vector<int64_t> acc(static_cast<size_t>(plan.units));
    for (int b = 0; b < plan.batches; ++b) {
        std::copy_n(x + static_cast<size_t>(b) * depth, depth, row.begin());
        dot16WideRows(row.data(), w.data(), stride, stride, acc.size(), acc.data());
        writer.write(acc.data(), plan.units, y + static_cast<size_t>(b) * static_cast<size_t>(plan.units));
    }
}

bool prepareFullyConnected16(cKernelContext& context, cNode& node)
{
    const char* name = "FULLY_CONNECTED";
    // Sends this node's runs to the 16x8 evaluation instead of evalFullyConnectedQuantized, which
    // sums in int32.
    node.eval = evalFullyConnected16;
    // Has to come before densePlan, which dereferences the weights.
    if (node.input(context, 1) == nullptr)
        return refuse(context, name, "weights expected");
    cDensePlan plan;
    std::vector<int> dims;
    // The order matters: densePlan fills the plan from which the work and the form in the next two
    // conditions are built.
    if (!densePlan(context, node, plan, &dims) ||
        !withinWorkBudget(context, name, {plan.batches, plan.units, plan.depth}) ||
        !int16DenseChecks(context, node, {0, 1, 2, 0, plan.units, plan.activation}, true, name))
        return false;
    if (elementCount(dims) < 0)
        return refuse(context, name, "output too large");
    context.setDims(node.outputs[0], std::move(dims));
    widenOnce(node, *node.input(context, 1), static_cast<size_t>(plan.units), static_cast<size_t>(plan.depth));
    // A row of the input, the units' sums and multipliers, and computed weights widened at each run.
    const auto stride = static_cast<int64_t>(paddedLength(static_cast<size_t>(plan.depth)));
    // Three 8-byte values per unit make 24,000 bytes for 1000 units. The widened weights are
    // counted only if the node holds nothing from widenOnce, because each run then makes its own
    // copy.
    return reserveMemory(context, name, {stride, sizeof(int16_t)}) &&
           reserveMemory(context, name, {plan.units, 3 * sizeof(int64_t)}) &&
           (node.native != nullptr || reserveMemory(context, name, {plan.units, stride, sizeof(int16_t)}));
}

// Sorts out the forms in turn: unsupported sparse weights are refused, int16 inputs and plain
// float nodes go to their own preparation, and what remains is 8-bit or hybrid.
bool prepareFullyConnectedQuantized(cKernelContext& context, cNode& node)
{
    const char* name = "FULLY_CONNECTED";
    const TfLiteTensor* weights = node.input(context, 1);
    // This must precede the int16 branch, which has no step that expands sparse weights. Hybrid
    // nodes with sparse int8 weights are refused here too, since their input is not int8.
    if (weights != nullptr && weights->sparsity != nullptr && !(isFloat(node.input(context, 0)) && isFloat(weights)) &&
        !(int8Input(context, node, 0) && weights->type == kTfLiteInt8 && denseLayer::int8BlockForm(*weights->sparsity)))
        return refuse(context, name,
                      "sparse weights must be float32, or int8 in dense rows of 1x16 blocks with an int8 input");
    if (int16Input(context, node))
        return prepareFullyConnected16(context, node);
    if (!quantisedOrHybrid(context, node))
        return plain(context, node, prepareFullyConnected);
    if (weights == nullptr)
        return refuse(context, name, "weights expected");
    cDensePlan plan;
    std::vector<int> dims;
    if (!densePlan(context, node, plan, &dims) ||
        !prepareWeighted(context, node, name, {0, 1, 2, 0, plan.units, plan.activation, true},
                         {plan.batches, plan.units, plan.depth}, std::move(dims)))
        return false;
    if (!densifyOnce(context, node, 1, name))
        return false;
    // Hybrid nodes never get an engine here; they stay on the reference path and need the
    // reservations below.
    if (int8Input(context, node) && native::nativeCandidate(context, node)) {
        const TfLiteTensor* bias = node.input(context, 2);
        native::adopt(node, native::int8FullyConnected(plan.batches, plan.depth, plan.units,
                                                       static_cast<const int8_t*>(denseData(context, node, 1)),
                                                       bias != nullptr ? bias->data.i32 : nullptr,
                                                       native::int8QuantisationOf(context, node, plan.activation)));
    }
    // The reference's copies, a row of the input, and the units' sums and multipliers or scales.
    return node.native != nullptr ||
           (reserveCentredCopies(context, name, *node.input(context, 0), plan.batches, static_cast<size_t>(plan.units),
                                 static_cast<size_t>(plan.depth)) &&
            reserveMemory(context, name,
                          {static_cast<int64_t>(paddedLength(static_cast<size_t>(plan.depth))), sizeof(int16_t)}) &&
            reserveMemory(context, name, {plan.units, 3 * sizeof(int64_t)}));
}

void evalFullyConnectedQuantized(cKernelContext& context, const cNode& node)
{
    cDensePlan plan;
    densePlan(context, node, plan, nullptr);
    // Binding to a const reference keeps the temporary cWeightedNode alive to the end of the
    // function, so the writer stays usable in the loop.
    const auto& [input, weights, output, writer] =
        cWeightedNode(context, node, {0, 1, 2, 0, plan.units, plan.activation});
    // Filled by centredInput and read once per row below. A hybrid row is quantised on its own, so
    // its sums need that row's scale to become floats again.
    std::vector<float> batchScales;
    const auto* options = node.op->builtin_options_as_FullyConnectedOptions();
    const std::vector<int16_t> x =
        centredInput(*input, plan.batches, batchScales, options != nullptr && options->asymmetric_quantize_inputs());
    const size_t depth = static_cast<size_t>(plan.depth);
    const size_t stride = paddedLength(depth);
    const std::vector<int16_t> w =
        centredRows(denseLayer::denseWeights(context, node), static_cast<size_t>(plan.units), depth);
    std::vector<int16_t> row(stride, 0);
    std::vector<int32_t> acc(static_cast<size_t>(plan.units));
    for (int b = 0; b < plan.batches; ++b) {
        // The centred input is packed at depth elements per row while the weight rows lie stride
        // apart, so each input row is first copied into the zero-padded buffer.
        std::copy_n(x.data() + static_cast<size_t>(b) * depth, depth, row.begin());
        for (int u = 0; u < plan.units; ++u)
            acc[static_cast<size_t>(u)] = dot16(row.data(), w.data() + static_cast<size_t>(u) * stride, stride);
        // The last argument counts elements, not bytes: the output is passed untyped because it
        // may be 8-bit or float32.
        writer.write(acc.data(), plan.units, batchScales[static_cast<size_t>(b)], output->data.raw,
                     static_cast<size_t>(b) * static_cast<size_t>(plan.units));
    }
}

} // namespace

DRAVEL_TFLITE_QUANTISED(prepareFullyConnectedAny, prepareFullyConnectedQuantized, evalFullyConnectedQuantized)
} // namespace tflite

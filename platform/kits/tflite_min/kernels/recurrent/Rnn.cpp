// RNN, UNIDIRECTIONAL_SEQUENCE_RNN and BIDIRECTIONAL_SEQUENCE_RNN in float32: the plain cell
// h = activation(W x + R h + bias) over one step of [batch, inputs], over a time-major or batch-major sequence, or
// over a sequence in both directions with cells of their own (outputs merged side by side or one each, an
// auxiliary input as for the bidirectional LSTM). The hidden states are variable tensors.

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/kernels/recurrent/Recurrence.h"

namespace tflite {
using namespace schema;

namespace {
// RNN and UNIDIRECTIONAL_SEQUENCE_RNN: the input, then the cell's weights, recurrent weights, bias and state.
constexpr size_t kRnnCellFirst = 1;
// Place 0 is the input and places 1 to 4 are the cell's, which bindRnnCell reads as four
// consecutive tensors from kRnnCellFirst.
constexpr size_t kRnnInputCount = 5;

// Each unit multiplies one row of input, auxiliary and recurrent weights; additions of the bias
// are not counted. With 4 units, 3 inputs and no auxiliary input that is 4 * (3 + 0 + 4) = 28. The
// widening to int64_t comes first, so neither the sum nor the product is done in int.
int64_t rnnStepWork(const cRnnCell& cell)
{
    return int64_t{cell.units} * (int64_t{cell.inputs} + cell.auxInputs + cell.units);
}

// Built afresh on the stack by prepare and again by eval; nothing in it is kept on the node
// between the two.
struct cRnnRun
{
    cSequence s;
    ActivationFunctionType activation = ActivationFunctionType_NONE;
    bool asymmetric = false;
    cRnnCell cell;
};

// Returns the reason for a refusal, or null once run is complete. After a refusal run is only
// partly filled, its untouched sizes still 0. Options are read first because the time-major flag
// decides how the input's first two dimensions are taken.
const char* bindRnnRun(cKernelContext& context, const cNode& node, bool sequence, cRnnRun& run)
{
    if (sequence) {
        const auto* o = node.op->builtin_options_as_SequenceRNNOptions();
        if (o == nullptr)
            return "missing options";
        run.activation = o->fused_activation_function();
        run.asymmetric = o->asymmetric_quantize_inputs();
        run.s.timeMajor = o->time_major();
    } else {
        const auto* o = node.op->builtin_options_as_RNNOptions();
        if (o == nullptr)
            return "missing options";
        run.activation = o->fused_activation_function();
        run.asymmetric = o->asymmetric_quantize_inputs();
    }
    if (!cellActivationKnown(run.activation))
        return "unsupported activation";
    if (node.inputs.size() != kRnnInputCount || node.outputs.size() != 1)
        return "5 inputs and one output expected";
    const TfLiteTensor* input = node.input(context, 0);
    if (sequence) {
        // The flag is passed by value, so sequenceOf can write run.s while reading its own copy.
        if (!sequenceOf(input, run.s.timeMajor, run.s))
            return "a float32 input of rank 3 expected";
    } else {
        if (!isFloat(input) || input->dims->size != 2)
            return "a float32 input [batch, inputs] expected";
        // One step in batch-major order makes row(b, 0) = b * 1 + 0 = b, so batch row b of the
        // input is step row b.
        run.s = {input->dims->data[0], 1, false};
    }
    // The last dimension is the input width at either rank.
    return bindRnnCell(context, node, kRnnCellFirst, kNoPlace, input->dims->data[input->dims->size - 1], 0, run.s.batch,
                       run.cell);
}

bool prepareRnnRun(cKernelContext& context, cNode& node, bool sequence, const char* kernel)
{
    cRnnRun run;
    const char* why = bindRnnRun(context, node, sequence, run);
    // The work argument is computed even when why is set, which the zero defaults of an unbound
    // cell allow. Memory is reserved only after finishPrepare has accepted the node.
    return finishPrepare(context, node, kernel, why, run.s, rnnStepWork(run.cell), run.cell.units) &&
           reserveMemory(context, kernel, {rnnRunBytes(run.cell.inputs, run.cell.auxInputs, run.cell.units)});
}

void evalRnnRun(cKernelContext& context, const cNode& node, bool sequence)
{
    cRnnRun run;
    // The result is dropped because prepare ran the same checks on this node; the call is repeated
    // here for the sizes and data pointers it binds.
    bindRnnRun(context, node, sequence, run);
    // The stride equals the units, so step rows lie packed: with 4 units, step row 5 starts at
    // output[20].
    runRnn(run.cell, run.activation, run.asymmetric, run.s, node.input(context, 0)->data.f, nullptr, false,
           node.output(context, 0)->data.f, static_cast<size_t>(run.cell.units));
}

// BIDIRECTIONAL_SEQUENCE_RNN: the input, the forward and the backward cell, the auxiliary input and the two
// directions' auxiliary weights.
constexpr const char* kBidirectional = "BIDIRECTIONAL_SEQUENCE_RNN";
constexpr size_t kBidirectionalInputs = 12;
// Each direction's cell fills four consecutive places, 1 to 4 and 5 to 8, which leaves 9 to 11 for
// the auxiliary tensors.
constexpr size_t kForwardFirst = 1;
constexpr size_t kBackwardFirst = 5;
constexpr size_t kRnnAuxInput = 9;
constexpr size_t kForwardAuxWeights = 10;
constexpr size_t kBackwardAuxWeights = 11;

// Both directions share one sequence, activation and quantisation choice; only their cells, and so
// their weights and hidden states, are separate.
struct cBidirectionalRnnRun
{
    cBidirectional plan;
    ActivationFunctionType activation = ActivationFunctionType_NONE;
    bool asymmetric = false;
    cRnnCell forward, backward;
};

const char* bindBidirectionalRnn(cKernelContext& context, const cNode& node, cBidirectionalRnnRun& run)
{
    const auto* o = node.op->builtin_options_as_BidirectionalSequenceRNNOptions();
    if (o == nullptr)
        return "missing options";
    run.activation = o->fused_activation_function();
    run.asymmetric = o->asymmetric_quantize_inputs();
    if (!cellActivationKnown(run.activation))
        return "unsupported activation";
    if (node.inputs.size() != kBidirectionalInputs)
        return "12 inputs expected";
    // The forward weights alone choose the mode for both directions, and the plan needs it before
    // it can settle the input widths that the two cells are checked against.
    const bool auxWeights = node.input(context, kForwardAuxWeights) != nullptr;
    if (const char* why =
            planBidirectional(context, node, kRnnAuxInput, auxWeights, o->time_major(), o->merge_outputs(), run.plan))
        return why;
    const cBidirectional& p = run.plan;
    // The directions' input widths may differ, while the auxiliary width is common to both.
    if (const char* why = bindRnnCell(context, node, kForwardFirst, kForwardAuxWeights, p.fwInputs, p.auxInputs,
                                      p.s.batch, run.forward))
        return why;
    return bindRnnCell(context, node, kBackwardFirst, kBackwardAuxWeights, p.bwInputs, p.auxInputs, p.s.batch,
                       run.backward);
}
} // namespace

bool prepareRnn(cKernelContext& context, cNode& node)
{
    return prepareRnnRun(context, node, false, "RNN");
}

void evalRnn(cKernelContext& context, const cNode& node)
{
    evalRnnRun(context, node, false);
}

bool prepareSequenceRnn(cKernelContext& context, cNode& node)
{
    return prepareRnnRun(context, node, true, "UNIDIRECTIONAL_SEQUENCE_RNN");
}

void evalSequenceRnn(cKernelContext& context, const cNode& node)
{
    evalRnnRun(context, node, true);
}

bool prepareBidirectionalRnn(cKernelContext& context, cNode& node)
{
    cBidirectionalRnnRun run;
    const char* why = bindBidirectionalRnn(context, node, run);
    // Work is the sum of both cells: with 3 inputs each and 4 and 6 units, 28 + 54 = 82 per batch
    // row and step. The reservation likewise adds both runs' bytes.
    return finishPrepare(context, node, kBidirectional, why, run.plan,
                         rnnStepWork(run.forward) + rnnStepWork(run.backward), run.forward.units, run.backward.units) &&
           reserveMemory(context, kBidirectional,
                         {rnnRunBytes(run.forward.inputs, run.forward.auxInputs, run.forward.units) +
                          rnnRunBytes(run.backward.inputs, run.backward.auxInputs, run.backward.units)});
}

void evalBidirectionalRnn(cKernelContext& context, const cNode& node)
{
    cBidirectionalRnnRun run;
    bindBidirectionalRnn(context, node, run);
    // The lambda is called forward first, then backward, and its flag picks both the cell and the
    // direction in time. Capturing run by reference is sound since both calls finish before this
    // function returns.
    runBidirectional(context, node, run.plan, run.forward.units, run.backward.units,
                     [&](bool backward, const float* input, const float* aux, float* output, size_t stride) {
                         runRnn(backward ? run.backward : run.forward, run.activation, run.asymmetric, run.plan.s,
                                input, aux, backward, output, stride);
                     });
}
} // namespace tflite

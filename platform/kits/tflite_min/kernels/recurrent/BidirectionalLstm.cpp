// BIDIRECTIONAL_SEQUENCE_LSTM in float32: two LSTM cells over one sequence, the backward one from its end, each
// with its own weights (the format's 48 inputs: peepholes, projection and an input gate optional per direction)
// and variable states; their outputs side by side in one tensor or one each. An auxiliary input is either read by
// both directions through auxiliary weights, or, without them, the backward direction's own input.

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/kernels/recurrent/Recurrence.h"

namespace tflite {
using namespace schema;

namespace {
constexpr const char* kBidirectionalLstm = "BIDIRECTIONAL_SEQUENCE_LSTM";
constexpr size_t kBidirectionalLstmInputs = 48;
constexpr size_t kBidirectionalLstmAux = 39;
// Forward and backward cells: weights, recurrent weights, peepholes, biases, projection and its bias, the output
// and cell states, no layer normalisation, auxiliary weights.
constexpr cLstmPlaces kForward{1, 5, 9, 12, 16, 17, 35, 36, kNoPlace, 40};
constexpr cLstmPlaces kBackward{18, 22, 26, 29, 33, 34, 37, 38, kNoPlace, 44};

struct cBidirectionalLstmRun
{
    cBidirectional plan;
    cCellOptions options;
    cLstmCell forward, backward;
};

const char* bindBidirectionalLstm(cKernelContext& context, const cNode& node, cBidirectionalLstmRun& run)
{
    const auto* o = node.op->builtin_options_as_BidirectionalSequenceLSTMOptions();
    if (o == nullptr)
        return "missing options";
    run.options = {o->fused_activation_function(), o->cell_clip(), o->proj_clip(), o->asymmetric_quantize_inputs()};
    if (!recurrentOptionsValid(run.options))
        return "unsupported options";
    if (node.inputs.size() != kBidirectionalLstmInputs)
        return "48 inputs expected";
    // The forget gate's auxiliary weights tell whether there are any (the input gate's may be absent).
    const bool auxWeights = node.input(context, kForward.auxWeights + 1) != nullptr;
    if (const char* why = planBidirectional(context, node, kBidirectionalLstmAux, auxWeights, o->time_major(),
                                            o->merge_outputs(), run.plan))
        return why;
    const cBidirectional& p = run.plan;
    if (const char* why = bindLstmCell(context, node, kForward, p.fwInputs, p.auxInputs, p.s.batch, run.forward))
        return why;
    return bindLstmCell(context, node, kBackward, p.bwInputs, p.auxInputs, p.s.batch, run.backward);
}
} // namespace

bool prepareBidirectionalLstm(cKernelContext& context, cNode& node)
{
    cBidirectionalLstmRun run;
    const char* why = bindBidirectionalLstm(context, node, run);
    return finishPrepare(context, node, kBidirectionalLstm, why, run.plan,
                         lstmStepWork(run.forward) + lstmStepWork(run.backward), run.forward.outputs,
                         run.backward.outputs) &&
           reserveMemory(context, kBidirectionalLstm, {lstmRunBytes(run.forward) + lstmRunBytes(run.backward)});
}

void evalBidirectionalLstm(cKernelContext& context, const cNode& node)
{
    cBidirectionalLstmRun run;
    bindBidirectionalLstm(context, node, run);
    runBidirectional(context, node, run.plan, run.forward.outputs, run.backward.outputs,
                     [&](bool backward, const float* input, const float* aux, float* output, size_t stride) {
                         runLstm(backward ? run.backward : run.forward, run.options, run.plan.s, input, aux, backward,
                                 output, stride);
                     });
}
} // namespace tflite

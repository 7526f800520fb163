// UNIDIRECTIONAL_SEQUENCE_LSTM and LSTM in float32. Both take the format's 20 inputs, or 24 with layer
// normalisation (optional input gate for the coupled input-forget form, optional peepholes and projection), with
// cell and projection clipping; the sequence operator takes time-major or batch-major sequences, LSTM one step of
// [batch, inputs]. Output and cell state are variable tensors, so a sequence carries on where the last Invoke
// ended. LSTM's basic kernel is the older single-matrix cell whose states are inputs and outputs of their own.

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/kernels/native/NativeEngines.h"
#include "platform/kits/tflite_min/kernels/recurrent/Recurrence.h"

#include <Eigen/Core>

namespace tflite {
using namespace schema;

namespace {
// The four gates' input weights [cells, inputs] from 1 and recurrent weights [cells, outputs] from 5 (input,
// forget, cell, output), the peepholes [cells] of the input, forget and output gates from 9, the gate biases
// [cells] from 12, projection weights and bias, the two states, then the gates' layer normalisation weights.
constexpr cLstmPlaces kLstmPlaces{1, 5, 9, 12, 16, 17, 18, 19, 20};
constexpr size_t kInputsPlain = 20;
constexpr size_t kInputsLayerNorm = 24;

// What a run of one operator needs: its sequence, options and cell.
struct cLstmRun
{
    cSequence s;
    cCellOptions options;
    cLstmCell cell;
};

// The options of UNIDIRECTIONAL_SEQUENCE_LSTM (sequence) or of LSTM's full kernel.
bool readLstmOptions(const cNode& node, bool sequence, cLstmRun& run)
{
    if (sequence) {
        const auto* o = node.op->builtin_options_as_UnidirectionalSequenceLSTMOptions();
        if (o == nullptr || o->diagonal_recurrent_tensors())
            return false;
        run.options = {o->fused_activation_function(), o->cell_clip(), o->proj_clip(), o->asymmetric_quantize_inputs()};
        run.s.timeMajor = o->time_major();
    } else {
        const auto* o = node.op->builtin_options_as_LSTMOptions();
        if (o == nullptr || o->kernel_type() != LSTMKernelType_FULL)
            return false;
        run.options = {o->fused_activation_function(), o->cell_clip(), o->proj_clip(), o->asymmetric_quantize_inputs()};
    }
    return recurrentOptionsValid(run.options);
}

const char* bindLstmRun(cKernelContext& context, const cNode& node, bool sequence, cLstmRun& run)
{
    if (!readLstmOptions(node, sequence, run))
        return "missing or unsupported options";
    if (node.inputs.size() != kInputsPlain && node.inputs.size() != kInputsLayerNorm)
        return "20 or 24 inputs expected";
    if (node.outputs.size() != 1)
        return "one output expected";
    const TfLiteTensor* input = node.input(context, 0);
    if (sequence) {
        if (!sequenceOf(input, run.s.timeMajor, run.s))
            return "a float32 input of rank 3 and weights of rank 2 expected";
    } else {
        if (!isFloat(input) || input->dims->size != 2)
            return "a float32 input [batch, inputs] expected";
        run.s = {input->dims->data[0], 1, false};
    }
    cLstmPlaces places = kLstmPlaces;
    if (node.inputs.size() == kInputsPlain)
        places.layerNorm = kNoPlace;
    return bindLstmCell(context, node, places, input->dims->data[input->dims->size - 1], 0, run.s.batch, run.cell);
}

bool prepareLstmRun(cKernelContext& context, cNode& node, bool sequence, const char* kernel)
{
    cLstmRun run;
    const char* why = bindLstmRun(context, node, sequence, run);
    if (!finishPrepare(context, node, kernel, why, run.s, lstmStepWork(run.cell), run.cell.outputs))
        return false;
    // oneDNN's LSTM is the plain float32 cell: tanh, all four gates, no peepholes, projection, layer normalisation,
    // auxiliary input or clipping.
    const cLstmCell& c = run.cell;
    if (sequence && !c.hybrid && !c.coupled && !c.peephole && !c.projection && !c.layerNorm && !c.aux &&
        run.options.activation == ActivationFunctionType_TANH && run.options.cellClip == 0.0f &&
        native::nativeCandidate(context, node, kLstmPlaces.outputState)) {
        native::cLstmShape shape{run.s.batch, run.s.time, c.inputs, c.cells, run.s.timeMajor};
        for (size_t g = 0; g < 4; ++g) {
            shape.inputWeights[g] = c.inputWeights[g].f;
            shape.recurrentWeights[g] = c.recurrentWeights[g].f;
            shape.bias[g] = c.biases[g];
        }
        native::adopt(node, native::floatLstm(shape));
    }
    return node.native != nullptr || reserveMemory(context, kernel, {lstmRunBytes(run.cell)});
}

void evalLstmRun(cKernelContext& context, const cNode& node, bool sequence)
{
    cLstmRun run;
    bindLstmRun(context, node, sequence, run);
    runLstm(run.cell, run.options, run.s, node.input(context, 0)->data.f, nullptr, false,
            node.output(context, 0)->data.f, static_cast<size_t>(run.cell.outputs));
}

bool basicFloat(cKernelContext& context, const cNode& node)
{
    for (size_t i = 0; i < kBasicLstmInputs; ++i)
        if (!isFloat(node.input(context, i)))
            return false;
    for (size_t i = 0; i < kBasicLstmOutputs; ++i)
        if (!isFloat(node.output(context, i)))
            return false;
    return true;
}

const char* basicShape(cKernelContext& context, const cNode& node, cBasicLstmShape& s)
{
    if (const char* why = basicLstmShape(context, node, s))
        return why;
    return basicFloat(context, node) ? nullptr : "float32 inputs and outputs expected";
}

bool prepareBasicLstm(cKernelContext& context, cNode& node)
{
    cBasicLstmShape s;
    if (const char* why = basicShape(context, node, s))
        return refuse(context, "LSTM", why);
    return basicLstmOutputs(context, node, s);
}

void evalBasicLstm(cKernelContext& context, const cNode& node)
{
    cBasicLstmShape s;
    basicShape(context, node, s);
    using tMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const auto data = [&](size_t i) { return node.input(context, i)->data.f; };
    const size_t units = static_cast<size_t>(s.units), inputs = static_cast<size_t>(s.inputs);
    const Eigen::Map<const tMatrix> weights(data(2), 4 * s.units, s.inputs + s.units);
    const Eigen::Map<const Eigen::VectorXf> bias(data(3), 4 * s.units);
    float* output = node.output(context, 0)->data.f;
    float* state = node.output(context, 1)->data.f;
    float* both = node.output(context, 2)->data.f;
    float* gates = node.output(context, 3)->data.f;
    const auto sigmoid = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
    for (size_t b = 0; b < static_cast<size_t>(s.batch); ++b) {
        float* x = both + b * (inputs + units);
        std::copy_n(data(0) + b * inputs, inputs, x);
        std::copy_n(data(1) + b * units, units, x + inputs);
        Eigen::Map<Eigen::VectorXf> g(gates + b * 4 * units, 4 * s.units);
        g.noalias() = weights * Eigen::Map<const Eigen::VectorXf>(x, s.inputs + s.units) + bias;
        // The gates in the kernel's order: input, new input, forget, output.
        for (size_t k = 0; k < units; ++k) {
            const float c =
                sigmoid(g[k]) * std::tanh(g[units + k]) + sigmoid(g[2 * units + k]) * data(4)[b * units + k];
            state[b * units + k] = c;
            output[b * units + k] = sigmoid(g[3 * units + k]) * std::tanh(c);
        }
    }
}
} // namespace

bool prepareSequenceLstm(cKernelContext& context, cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    if (input != nullptr && input->type == kTfLiteInt8)
        return prepareIntegerLstm(context, node);
    return prepareLstmRun(context, node, true, "UNIDIRECTIONAL_SEQUENCE_LSTM");
}

void evalSequenceLstm(cKernelContext& context, const cNode& node)
{
    evalLstmRun(context, node, true);
}

const char* basicLstmShape(cKernelContext& context, const cNode& node, cBasicLstmShape& s)
{
    const auto in = [&](size_t i) { return node.input(context, i); };
    const auto* o = node.op->builtin_options_as_LSTMOptions();
    // The kernel's cell is fixed, tanh without clipping: as in TensorFlow Lite's runtime, valid options of another
    // activation or clipping are read and left unused.
    if (o == nullptr || !recurrentOptionsValid({o->fused_activation_function(), o->cell_clip(), o->proj_clip()}))
        return "missing or unsupported options";
    if (node.inputs.size() != kBasicLstmInputs || node.outputs.size() != kBasicLstmOutputs)
        return "the basic kernel takes 5 inputs and gives 4 outputs";
    const TfLiteTensor* input = in(0);
    const TfLiteTensor* previous = in(1);
    if (input == nullptr || input->dims->size != 2 || previous == nullptr || previous->dims->size != 2)
        return "an input and previous output of rank 2 expected";
    s.batch = input->dims->data[0];
    s.inputs = input->dims->data[1];
    s.units = previous->dims->data[1];
    if (s.units <= 0 || previous->dims->data[0] != s.batch || int64_t{4} * s.units > INT32_MAX ||
        int64_t{s.inputs} + s.units > INT32_MAX)
        return "a previous output [batch, units] expected";
    if (!sameDims(in(2), {4 * s.units, s.inputs + s.units}) || !sameDims(in(3), {4 * s.units}) ||
        !sameDims(in(4), {s.batch, s.units}))
        return "weights [4 units, inputs + units], bias [4 units] and previous state [batch, units] expected";
    for (size_t i = 0; i < kBasicLstmOutputs; ++i)
        if (node.output(context, i) == nullptr)
            return "four outputs expected";
    return nullptr;
}

bool basicLstmOutputs(cKernelContext& context, const cNode& node, const cBasicLstmShape& s)
{
    const int both = s.inputs + s.units;
    return withinWorkBudget(context, "LSTM", {s.batch, 4 * s.units, both}) &&
           setChecked(context, node.outputs[0], {s.batch, s.units}, "LSTM") &&
           setChecked(context, node.outputs[1], {s.batch, s.units}, "LSTM") &&
           setChecked(context, node.outputs[2], {s.batch, both}, "LSTM") &&
           setChecked(context, node.outputs[3], {s.batch, 4 * s.units}, "LSTM");
}

bool prepareLstm(cKernelContext& context, cNode& node)
{
    const auto* o = node.op->builtin_options_as_LSTMOptions();
    if (o != nullptr && o->kernel_type() == LSTMKernelType_BASIC) {
        const TfLiteTensor* input = node.input(context, 0);
        if (input != nullptr && input->type == kTfLiteUInt8)
            return prepareQuantizedBasicLstm(context, node);
        node.eval = evalBasicLstm;
        return prepareBasicLstm(context, node);
    }
    return prepareLstmRun(context, node, false, "LSTM");
}

void evalLstm(cKernelContext& context, const cNode& node)
{
    evalLstmRun(context, node, false);
}
} // namespace tflite

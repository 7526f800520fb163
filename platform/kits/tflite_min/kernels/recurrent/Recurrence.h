#pragma once
// What the recurrent kernels share: how a sequence lies in memory, and the LSTM and plain RNN cells that the
// single-step, sequence and bidirectional operators run forwards or backwards over it. A cell's states are the
// operator's variable tensors: each batch row carries on from where the last Invoke left it. A cell is float32, or
// hybrid: int8 weight matrices (and peepholes) of one scale each with float32 activations and states, each vector
// quantised per batch row before its product with them.

#include "platform/kits/tflite_min/KernelUtil.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tflite {
// [time, batch, n] or [batch, time, n]; a single-step operator is a sequence of one step.
struct cSequence
{
    int batch = 0, time = 0;
    bool timeMajor = false;

    size_t row(int b, int t) const
    {
        return timeMajor ? static_cast<size_t>(t) * batch + b : static_cast<size_t>(b) * time + t;
    }
};

// Batch and time of a float32 input of rank 3 (time_major telling which is which); false for any other input.
bool sequenceOf(const TfLiteTensor* input, bool timeMajor, cSequence& s);

// A tensor of exactly these dimensions.
bool sameDims(const TfLiteTensor* t, std::initializer_list<int> dims);

// A float32 tensor of exactly these dimensions.
bool hasShape(const TfLiteTensor* t, std::initializer_list<int> dims);

// A variable float32 state of batch * width elements.
bool isState(const TfLiteTensor* t, int batch, int width);

// The options every recurrent cell reads; checked by recurrentOptionsValid. asymmetric: a hybrid cell quantises
// its vectors with a zero point rather than symmetrically.
struct cCellOptions
{
    schema::ActivationFunctionType activation = schema::ActivationFunctionType_TANH;
    float cellClip = 0.0f, projClip = 0.0f;
    bool asymmetric = false;
};

// A weight matrix [rows, columns] (or vector) of a cell: float32, or int8 codes of one scale (hybrid).
struct cWeights
{
    const float* f = nullptr;
    const int8_t* q = nullptr;
    float scale = 0.0f;

    bool present() const { return f != nullptr || q != nullptr; }
};

// A float32 vector as a hybrid product reads it: int8 codes (held minus their zero point, so a product needs no
// correction) and their scale.
struct cQuantisedVector
{
    std::vector<int16_t> codes;
    float scale = 1.0f;

    void quantise(const float* x, size_t n, bool asymmetric);
};

// out[r] += row r of weights [rows, columns] times x: float32 weights with x as it is, int8 ones with qx, x's
// quantised form (their integer dot product times both scales).
void addProduct(const cWeights& weights, size_t rows, size_t columns, const float* x, const cQuantisedVector& qx,
                float* out);

bool recurrentOptionsValid(const cCellOptions& o);

// Output shape of a sequence operator: the input's with its last dimension replaced.
bool setSequenceOutput(cKernelContext& context, const cNode& node, size_t output, const TfLiteTensor* input, int width,
                       const char* kernel);

constexpr size_t kNoPlace = SIZE_MAX;

// Where an LSTM cell's tensors sit among its operator's inputs: four gates (input, forget, cell, output) from the
// first weights, recurrent weights, biases, layer-norm weights and auxiliary weights; three peepholes (input,
// forget, output). kNoPlace for what the operator does not have.
struct cLstmPlaces
{
    size_t inputWeights, recurrentWeights, peepholes, biases, projectionWeights, projectionBias;
    size_t outputState, cellState;
    size_t layerNorm = kNoPlace;
    size_t auxWeights = kNoPlace;
};

// A checked LSTM cell: its sizes, what it has and its tensors' data.
struct cLstmCell
{
    int inputs = 0, auxInputs = 0, cells = 0, outputs = 0;
    bool coupled = false; // no input gate: it is 1 - forget
    bool peephole = false, projection = false, layerNorm = false, aux = false;
    bool hybrid = false; // int8 weights and peepholes; biases and layer normalisation weights stay float32
    cWeights inputWeights[4] = {};
    cWeights recurrentWeights[4] = {};
    const float* biases[4] = {};
    const float* peepholes[3] = {}; // a hybrid cell's dequantised into dequantisedPeepholes
    const float* layerNormWeights[4] = {};
    cWeights auxWeights[4] = {};
    cWeights projectionWeights;
    const float* projectionBias = nullptr;
    std::vector<float> dequantisedPeepholes[3];
    float* outputState = nullptr;
    float* cellState = nullptr;
};

// Checks every tensor of the cell at places against inputs (and auxInputs, 0 without an auxiliary input) and the
// batch, and binds them; the why of a refusal, or null.
const char* bindLstmCell(cKernelContext& context, const cNode& node, const cLstmPlaces& places, int inputs,
                         int auxInputs, int batch, cLstmCell& cell);

// Multiply-adds of one step of one batch row.
int64_t lstmStepWork(const cLstmCell& cell);

// Bytes a run of a bound cell allocates (a chunk of steps, as floats and quantised, and their products; the gates;
// the quantised state; the dequantised peepholes), for its prepare to reserve.
int64_t lstmRunBytes(const cLstmCell& cell);
int64_t rnnRunBytes(int inputs, int auxInputs, int units);

// Runs the cell over every batch row of a sequence, backwards in time when asked. Step row r reads
// input[r * cell.inputs] (and auxInput[r * cell.auxInputs]) and writes its outputs to output[r * stride].
void runLstm(const cLstmCell& cell, const cCellOptions& options, const cSequence& s, const float* input,
             const float* auxInput, bool backwards, float* output, size_t stride);

// A plain RNN cell: h = activation(W x + W_aux aux + R h + bias), its weights, recurrent weights, bias and hidden
// state at four consecutive places from first.
struct cRnnCell
{
    int inputs = 0, auxInputs = 0, units = 0;
    bool hybrid = false;
    cWeights weights, recurrentWeights, auxWeights;
    const float* bias = nullptr;
    float* hidden = nullptr;
};

const char* bindRnnCell(cKernelContext& context, const cNode& node, size_t first, size_t auxWeights, int inputs,
                        int auxInputs, int batch, cRnnCell& cell);

// asymmetric: as cCellOptions has it.
void runRnn(const cRnnCell& cell, schema::ActivationFunctionType activation, bool asymmetric, const cSequence& s,
            const float* input, const float* auxInput, bool backwards, float* output, size_t stride);

// UNIDIRECTIONAL_SEQUENCE_LSTM's integer form (int8 input): checks every quantisation record and sets its eval.
bool prepareIntegerLstm(cKernelContext& context, cNode& node);

// LSTM's basic kernel: input [batch, inputs], previous output [batch, units], weights [4 units, inputs + units] over
// the two side by side, bias [4 units] and previous state [batch, units]; outputs the new output, the new state,
// the concatenation and the gates before their activations.
constexpr size_t kBasicLstmInputs = 5;
constexpr size_t kBasicLstmOutputs = 4;

struct cBasicLstmShape
{
    int batch = 0, inputs = 0, units = 0;
};

// Its options, tensor counts and shapes (not their types), or why not.
const char* basicLstmShape(cKernelContext& context, const cNode& node, cBasicLstmShape& s);

// The four outputs' shapes and the kernel's work.
bool basicLstmOutputs(cKernelContext& context, const cNode& node, const cBasicLstmShape& s);

// The basic kernel in uint8 (activations of 1/128 around 128, int16 state of 2^-11): checks and sets its eval.
bool prepareQuantizedBasicLstm(cKernelContext& context, cNode& node);

// What the two directions of a bidirectional operator read. An auxiliary input without auxiliary weights is the
// backward direction's own input (layers stacked without cross links); with them, both directions read it beside
// the input.
struct cBidirectional
{
    cSequence s;
    const TfLiteTensor* bwInput = nullptr;
    const TfLiteTensor* auxInput = nullptr; // read beside the input, or null
    int fwInputs = 0, bwInputs = 0, auxInputs = 0;
    bool merge = false; // one output of both directions side by side, or one output each
};

const char* planBidirectional(cKernelContext& context, const cNode& node, size_t auxInput, bool auxWeights,
                              bool timeMajor, bool merge, cBidirectional& plan);

// The outputs' shapes for directions of fwWidth and bwWidth.
bool setBidirectionalOutputs(cKernelContext& context, const cNode& node, const cBidirectional& plan, int fwWidth,
                             int bwWidth, const char* kernel);

// Where a direction writes: its output's first row and the distance between rows.
struct cDirectionOutput
{
    float* data;
    size_t stride;
};

cDirectionOutput directionOutput(cKernelContext& context, const cNode& node, const cBidirectional& plan, bool backward,
                                 int fwWidth, int bwWidth);

// The end of every prepare once its cells are bound, or why not: the refusal, or the work budget of the steps and
// the output shapes (one output of width, or the two directions' of a bidirectional plan).
bool finishPrepare(cKernelContext& context, const cNode& node, const char* kernel, const char* why, const cSequence& s,
                   int64_t stepWork, int width);
bool finishPrepare(cKernelContext& context, const cNode& node, const char* kernel, const char* why,
                   const cBidirectional& plan, int64_t stepWork, int fwWidth, int bwWidth);

// Runs both directions of a plan: run(backward, input, auxInput, output, stride).
template <class Run>
void runBidirectional(cKernelContext& context, const cNode& node, const cBidirectional& plan, int fwWidth, int bwWidth,
                      Run run)
{
    const float* aux = plan.auxInput != nullptr ? plan.auxInput->data.f : nullptr;
    for (const bool backward : {false, true}) {
        const cDirectionOutput out = directionOutput(context, node, plan, backward, fwWidth, bwWidth);
        run(backward, backward ? plan.bwInput->data.f : node.input(context, 0)->data.f, aux, out.data, out.stride);
    }
}
} // namespace tflite

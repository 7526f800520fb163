/*
 * Runs float32 LSTM and plain recurrent cells over batches of sequences, with weights kept as
 * float32 or as 8-bit codes, and checks beforehand that a node's tensors fit. The bind functions
 * turn tensors into a cell of pointers, sizes and flags, returning a message on a misfit and null
 * on success; the run functions trust that cell and check nothing again. A run multiplies the
 * input with the weights in chunks ahead of the recurrence, then each step adds the recurrent
 * product and bias, activates, and writes the state in place in the node's variable tensors, where
 * the next step reads it. For two directions, a plan settles which input each one reads, and a
 * pointer with a stride tells it where to write. The finishing functions refuse the node or check
 * its work and size its outputs.
 */
#include "platform/kits/tflite_min/kernels/recurrent/Recurrence.h"

#include "platform/kits/tflite_min/QuantizedKernels.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Core>

namespace tflite {
using namespace schema;

namespace {
using tMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using tConstMatrix = Eigen::Map<const tMatrix>;
using tConstVector = Eigen::Map<const Eigen::VectorXf>;

// These double as offsets from a group's first place among the node's inputs and as indices into
// the cell's arrays and the product blocks, so changing one binds other tensors. The input gate
// must stay 0: a coupled cell skips it by starting its loops at 1.
constexpr size_t kGateInput = 0;
constexpr size_t kGateForget = 1;
constexpr size_t kGateCell = 2;
constexpr size_t kGateOutput = 3;

// The variance's floor of the layer-normalised gates, as TensorFlow Lite's float kernel has it.
constexpr float kLayerNormEpsilon = 1e-8f;

// The cell activation over a vector: tanh in Eigen's vectorised form, the others element by element.
template <class Out> void activate(ActivationFunctionType a, const Eigen::VectorXf& in, Out&& out)
{
    // Both branches work element by element, so out may be the same vector as in. The loop does
    // not resize out, which must already have the right length.
    if (a == ActivationFunctionType_TANH)
        out = in.array().tanh().matrix();
    else
        for (Eigen::Index i = 0; i < in.size(); ++i)
            out[i] = cellActivation(a, in[i]);
}

// A clip of 0 means no clipping. With a clip of 3, -4.5 becomes -3 and 2 stays as it is.
void clipTo(float* v, size_t n, float clip)
{
    if (clip > 0.0f)
        for (size_t i = 0; i < n; ++i)
            v[i] = std::clamp(v[i], -clip, clip);
}

// Present tensors of gates [first, 4) at places from `at`: all of them, or none (false for a mix).
bool allOrNone(cKernelContext& context, const cNode& node, size_t at, size_t first, size_t count, bool& any)
{
    // Set before the early return, so that a node kind without such tensors reports none present.
    any = false;
    bool all = true;
    if (at == kNoPlace)
        return true;
    // For a coupled cell first is 1: a tensor at gate 0 fails at once, gates 1 to 3 all present
    // give any = true, and only one or two of them present make the final test fail.
    for (size_t g = 0; g < count; ++g) {
        const bool present = node.input(context, at + g) != nullptr;
        if (g >= first) {
            any = any || present;
            all = all && present;
        } else if (present) {
            return false;
        }
    }
    return !any || all;
}

// Zero mean and unit variance over the cells, then the gate's scale and bias.
void normalise(Eigen::VectorXf& gate, const float* weights, const float* bias)
{
    // A gate of [1, 3] has mean 2 and variance 1 and becomes about [-1, 1] before weights and
    // bias. Equal cells give variance 0; the epsilon then keeps the scale finite at about 10000,
    // the differences are 0 and the result is the bias alone. The gate must not be empty, since n
    // divides; binding refuses cells of size 0.
    const Eigen::Index n = gate.size();
    const float mean = gate.sum() / static_cast<float>(n);
    const float variance = (gate.array() - mean).square().sum() / static_cast<float>(n);
    const float scale = 1.0f / std::sqrt(variance + kLayerNormEpsilon);
    gate = ((gate.array() - mean) * scale) * tConstVector(weights, n).array() + tConstVector(bias, n).array();
}

// The input's products with a cell's weight matrices, a chunk of steps of one batch row at a time: one matrix
// product per matrix and chunk instead of a vector product per step, the larger part of a step's work done where
// the recurrence does not wait for it.
class cStepInputs
{
public:
    // Also sizes the memory estimate in chunkBytes, which therefore follows a change here.
    static constexpr int kChunk = 32;

    // asymmetric: how a hybrid matrix's product quantises the steps.
    cStepInputs(const cSequence& s, bool backwards, bool asymmetric)
        : fS(s), fBackwards(backwards), fAsymmetric(asymmetric)
    {}

    // Maps running order to time: with 5 steps backwards, k = 0 reads time 4 and k = 4 reads time
    // 0. The products are stored by k, so only reading input and writing output need the time.
    int timeOf(int k) const { return fBackwards ? fS.time - 1 - k : k; }
    bool chunkStarts(int k) const { return k % kChunk == 0; }

    // Products of steps k .. k + kChunk - 1 (in the order they run) with the `count` matrices [rows, width] of
    // weights (an absent one left out), added to the last ones when accumulate. A hybrid matrix's products are the
    // steps' one at a time, each step quantised once for all the matrices.
    void multiply(int b, int k, const float* input, int width, const cWeights* weights, size_t count, Eigen::Index rows,
                  bool accumulate)
    {
        // The last chunk may be shorter: 70 steps run as 32, 32 and 6.
        const int n = std::min(kChunk, fS.time - k);
        fSteps.resize(n, width);
        for (int j = 0; j < n; ++j)
            fSteps.row(j) = Eigen::Map<const Eigen::RowVectorXf>(input + fS.row(b, timeOf(k + j)) * width, width);
        // An accumulating call relies on the shape left by a plain call just before it with the
        // same k, count and rows. Resizing does not clear, so the columns of an absent matrix hold
        // no meaningful values and must not be read; runLstm skips them by starting at its first
        // gate.
        if (!accumulate)
            fProducts.resize(n, static_cast<Eigen::Index>(count) * rows);
        const bool hybrid = std::any_of(weights, weights + count, [](const cWeights& w) { return w.q != nullptr; });
        if (hybrid) {
            fQuantised.resize(static_cast<size_t>(n));
            for (int j = 0; j < n; ++j)
                fQuantised[static_cast<size_t>(j)].quantise(fSteps.row(j).data(), static_cast<size_t>(width),
                                                            fAsymmetric);
        }
        for (size_t m = 0; m < count; ++m) {
            if (!weights[m].present())
                continue;
            // Each matrix owns a band of rows columns: with 8 rows, matrix 2 fills columns 16 to
            // 23, one row per step.
            auto block = fProducts.middleCols(static_cast<Eigen::Index>(m) * rows, rows);
            if (weights[m].q != nullptr) {
                // addProduct only adds, so a fresh block has to start from zero.
                if (!accumulate)
                    block.setZero();
                // The address of a row's first element serves as a plain array of rows floats.
                // That holds because tMatrix is row-major; in column-major storage the results
                // would land in other steps' rows.
                for (int j = 0; j < n; ++j)
                    addProduct(weights[m], static_cast<size_t>(rows), static_cast<size_t>(width), fSteps.row(j).data(),
                               fQuantised[static_cast<size_t>(j)], &block(j, 0));
                continue;
            }
            // Steps [n, width] times transposed weights [width, rows] give [n, rows]. This is an
            // unevaluated expression, computed on assignment; noalias lets it write straight into
            // the block, which shares no storage with either factor.
            const auto product = fSteps * tConstMatrix(weights[m].f, rows, width).transpose();
            if (accumulate)
                block.noalias() += product;
            else
                block.noalias() = product;
        }
    }

    // Step k's product with matrix m.
    auto product(int k, size_t m, Eigen::Index rows) const
    {
        // Returns a view into fProducts, not a copy, so it must be used before the next multiply
        // overwrites it. k must lie in the chunk multiplied last: k = 37 reads row 5 of the chunk
        // that started at 32.
        return fProducts.row(k % kChunk).segment(static_cast<Eigen::Index>(m) * rows, rows).transpose();
    }

private:
    // Held by reference, so the sequence must outlive this object.
    const cSequence& fS;
    bool fBackwards, fAsymmetric;
    tMatrix fSteps, fProducts;
    std::vector<cQuantisedVector> fQuantised;
};

bool weightType(const TfLiteTensor* t)
{
    // Looks at the type alone; scale and zero point are tested when bindWeights calls
    // hybridWeights.
    return isFloat(t) || (t != nullptr && (t->type == kTfLiteInt8 || t->type == kTfLiteUInt8));
}

// Hybrid weights: int8 of one positive finite scale and zero point 0 (the reference reads one scale per tensor and
// no zero point: it gives the bias alone for weights quantised per row). It reads uint8 weights' bytes as int8
// codes, and so does this.
bool hybridWeights(const TfLiteTensor* t)
{
    const TfLiteAffineQuantization* a = affineOf(t);
    return t != nullptr && (t->type == kTfLiteInt8 || t->type == kTfLiteUInt8) && a != nullptr && a->scale->size == 1 &&
           a->scale->data[0] > 0.0f && std::isfinite(a->scale->data[0]) && a->zero_point->data[0] == 0;
}

// Weights of exactly dims in the cell's form: float32, or hybrid.
bool bindWeights(const TfLiteTensor* t, std::initializer_list<int> dims, bool hybrid, cWeights& w)
{
    // The caller's hybrid flag, taken from one weight tensor, decides what is accepted for the
    // others, so a cell cannot mix float32 and 8-bit matrices. On failure w is left as it was.
    if (!(hybrid ? sameDims(t, dims) && hybridWeights(t) : hasShape(t, dims)))
        return false;
    // The form is later told by which pointer is set: q marks codes to be scaled, f marks floats.
    if (hybrid)
        w = {nullptr, t->data.int8, channelScale(*t, 0)};
    else
        w = {t->data.f, nullptr, 0.0f};
    return true;
}

constexpr const char* kHybridWeights = "hybrid weights: int8 (or uint8, read as int8) of the float32 form's shapes, "
                                       "each of one positive finite scale and zero point 0, expected";
} // namespace

// Callers keep one object across steps, so the buffer is reused. addProduct applies the scale but
// no zero point, so the codes must already be free of an offset in either mode.
void cQuantisedVector::quantise(const float* x, size_t n, bool asymmetric)
{
    codes.resize(n);
    scale = asymmetric ? asymmetricQuantise(x, n, codes.data()) : symmetricQuantise(x, n, codes.data());
}

// Adds to out without clearing it, so out must hold a start value: the input products, a bias or
// zeros. Float weights read x and ignore qx, which is why the runs quantise for hybrid cells only;
// hybrid weights read qx and ignore x.
void addProduct(const cWeights& weights, size_t rows, size_t columns, const float* x, const cQuantisedVector& qx,
                float* out)
{
    const auto r = static_cast<Eigen::Index>(rows), c = static_cast<Eigen::Index>(columns);
    if (weights.f != nullptr) {
        // noalias requires that out and x do not overlap, which is why results go to a gate or
        // scratch vector and not straight into the state being read.
        Eigen::Map<Eigen::VectorXf>(out, r).noalias() += tConstMatrix(weights.f, r, c) * tConstVector(x, c);
        return;
    }
    // The scales' product first, then the sum converted to float and scaled, as the reference kernels round.
    const float scale = qx.scale * weights.scale;
    const int16_t* codes = qx.codes.data();
    for (size_t i = 0; i < rows; ++i) {
        const int8_t* row = weights.q + i * columns;
        // One product reaches at most 128 * 32768 = 2^22 in magnitude, which fits int32, but 512
        // of those already reach 2^31, so the sum is kept in 64 bits.
        int64_t sum = 0;
        for (size_t j = 0; j < columns; ++j)
            sum += int32_t{row[j]} * codes[j];
        // With weight codes [10, 4], step codes [-3, 5] and scales 0.5 and 0.1, the sum is -10 and
        // the row gains -10 * 0.05 = -0.5.
        out[i] += static_cast<float>(sum) * scale;
    }
}

// A shape of [2, 7, 3] means batch 2 and time 7, or time 2 and batch 7 when time comes first. On
// failure s is not touched. A time of 0 is accepted, and the runs then do no steps.
bool sequenceOf(const TfLiteTensor* input, bool timeMajor, cSequence& s)
{
    if (!isFloat(input) || input->dims->size != 3)
        return false;
    s.timeMajor = timeMajor;
    s.time = input->dims->data[timeMajor ? 0 : 1];
    s.batch = input->dims->data[timeMajor ? 1 : 0];
    return true;
}

// The rank must match too: [1, 8] does not pass for [8].
bool sameDims(const TfLiteTensor* t, std::initializer_list<int> dims)
{
    if (t == nullptr)
        return false;
    const auto d = dimsOf(*t);
    return d.size() == dims.size() && std::equal(d.begin(), d.end(), dims.begin());
}

bool hasShape(const TfLiteTensor* t, std::initializer_list<int> dims)
{
    return isFloat(t) && sameDims(t, dims);
}

// Compares the element count and not the shape, so a flat state of batch * width values passes as
// well. It must be a variable tensor because the runs write the new state into it.
bool isState(const TfLiteTensor* t, int batch, int width)
{
    return isFloat(t) && t->is_variable && countOf(*t) == static_cast<size_t>(batch) * static_cast<size_t>(width);
}

// A clip of 0 is valid and turns clipping off; negative, infinite and NaN clips are refused.
bool recurrentOptionsValid(const cCellOptions& o)
{
    return cellActivationKnown(o.activation) && std::isfinite(o.cellClip) && o.cellClip >= 0.0f &&
           std::isfinite(o.projClip) && o.projClip >= 0.0f;
}

// Keeps the input's leading dimensions in their order and replaces the last: an input of [2, 7, 3]
// with width 16 gives [2, 7, 16], whichever of the two is time.
bool setSequenceOutput(cKernelContext& context, const cNode& node, size_t output, const TfLiteTensor* input, int width,
                       const char* kernel)
{
    if (!isFloat(node.output(context, output)))
        return refuse(context, kernel, "float32 outputs expected");
    const auto in = dimsOf(*input);
    std::vector<int> dims(in.begin(), in.end());
    dims.back() = width;
    return setChecked(context, node.outputs[output], std::move(dims), kernel);
}

const char* bindLstmCell(cKernelContext& context, const cNode& node, const cLstmPlaces& places, int inputs,
                         int auxInputs, int batch, cLstmCell& cell)
{
    // Places the node kind does not have read as null, just like optional inputs left out, so the
    // checks below need one test for both.
    const auto in = [&](size_t i) { return i == kNoPlace ? nullptr : node.input(context, i); };
    // Clears what an earlier bind left, so absent tensors keep null pointers and their flags stay
    // false.
    cell = {};
    cell.inputs = inputs;
    cell.auxInputs = auxInputs;
    // Sizes and form come from these two because a coupled cell has them as well, whereas the
    // input gate's tensors may be absent.
    const TfLiteTensor* forgetWeights = in(places.inputWeights + kGateForget);
    const TfLiteTensor* outputRecurrent = in(places.recurrentWeights + kGateOutput);
    if (!weightType(forgetWeights) || forgetWeights->dims->size != 2 || !weightType(outputRecurrent) ||
        outputRecurrent->dims->size != 2)
        return "float32, int8 or uint8 weights of rank 2 expected";
    cell.hybrid = !isFloat(forgetWeights);
    const bool hybrid = cell.hybrid;
    cell.cells = forgetWeights->dims->data[0];
    cell.outputs = outputRecurrent->dims->data[1];
    const int cells = cell.cells, outputs = cell.outputs;
    if (cells <= 0 || outputs <= 0)
        return "empty weights";
    // Without an input gate the cell is coupled: what the forget gate drops is replaced by new
    // input, as 1 - forget. Weights, recurrent weights and bias must agree on this.
    cell.coupled = in(places.inputWeights) == nullptr;
    if (cell.coupled != (in(places.recurrentWeights) == nullptr) || cell.coupled != (in(places.biases) == nullptr))
        return "the input gate's weights and bias must be all present or all absent";
    const size_t firstGate = cell.coupled ? kGateForget : kGateInput;
    for (size_t g = firstGate; g <= kGateOutput; ++g) {
        if (!bindWeights(in(places.inputWeights + g), {cells, inputs}, hybrid, cell.inputWeights[g]) ||
            !bindWeights(in(places.recurrentWeights + g), {cells, outputs}, hybrid, cell.recurrentWeights[g]) ||
            !hasShape(in(places.biases + g), {cells}))
            return hybrid ? kHybridWeights
                          : "gate weights [cells, inputs], recurrent weights [cells, outputs] and biases [cells] "
                            "expected";
        cell.biases[g] = in(places.biases + g)->data.f;
    }
    // Peepholes: none, or one per gate (the input gate's only when there is an input gate).
    cell.peephole =
        in(places.peepholes) != nullptr || in(places.peepholes + 1) != nullptr || in(places.peepholes + 2) != nullptr;
    if (cell.peephole) {
        // Refuses both misfits: a coupled cell with an input peephole (true == true) and an
        // uncoupled cell without one (false == false).
        if ((in(places.peepholes) != nullptr) == cell.coupled)
            return "an input peephole goes with an input gate";
        for (size_t p = cell.coupled ? 1 : 0; p < 3; ++p) {
            cWeights w;
            if (!bindWeights(in(places.peepholes + p), {cells}, hybrid, w))
                return hybrid ? kHybridWeights : "peepholes [cells] for every gate expected";
            // The reference scales a hybrid cell's peepholes back to float32 before it weighs the cell state. Peepholes
            // the graph computes hold their codes only when the eval binds the cell again.
            if (hybrid && w.q != nullptr) {
                // The peephole pointer then refers to a buffer the cell itself owns, so a copied
                // cell would still point into the original's buffer.
                cell.dequantisedPeepholes[p].resize(static_cast<size_t>(cells));
                for (size_t i = 0; i < static_cast<size_t>(cells); ++i)
                    cell.dequantisedPeepholes[p][i] = w.scale * static_cast<float>(w.q[i]);
                w.f = cell.dequantisedPeepholes[p].data();
            }
            cell.peepholes[p] = w.f;
        }
    }
    if (!allOrNone(context, node, places.layerNorm, firstGate, 4, cell.layerNorm))
        return "layer normalisation weights for every gate there is, or none";
    for (size_t g = firstGate; cell.layerNorm && g <= kGateOutput; ++g) {
        if (!hasShape(in(places.layerNorm + g), {cells}))
            return "layer normalisation weights [cells] expected";
        cell.layerNormWeights[g] = in(places.layerNorm + g)->data.f;
    }
    // The second test works both ways: weights without an auxiliary input are refused, and so is
    // an auxiliary input without weights.
    if (!allOrNone(context, node, places.auxWeights, firstGate, 4, cell.aux) || cell.aux != (auxInputs > 0))
        return "auxiliary weights for every gate there is go with an auxiliary input";
    for (size_t g = firstGate; cell.aux && g <= kGateOutput; ++g)
        if (!bindWeights(in(places.auxWeights + g), {cells, auxInputs}, hybrid, cell.auxWeights[g]))
            return hybrid ? kHybridWeights : "auxiliary weights [cells, auxiliary inputs] expected";
    cell.projection = in(places.projectionWeights) != nullptr;
    if (cell.projection) {
        if (!bindWeights(in(places.projectionWeights), {outputs, cells}, hybrid, cell.projectionWeights) ||
            (in(places.projectionBias) != nullptr && !hasShape(in(places.projectionBias), {outputs})))
            return hybrid ? kHybridWeights : "projection weights [outputs, cells] and bias [outputs] expected";
        if (in(places.projectionBias) != nullptr)
            cell.projectionBias = in(places.projectionBias)->data.f;
    } else if (in(places.projectionBias) != nullptr || outputs != cells) {
        // runLstm copies the cells' result straight into the output state in this case, so the two
        // widths have to be equal.
        return "without projection the outputs equal the cells and there is no projection bias";
    }
    const TfLiteTensor* outputState = in(places.outputState);
    const TfLiteTensor* cellState = in(places.cellState);
    if (!isState(outputState, batch, outputs) || !isState(cellState, batch, cells))
        return "variable float32 output and cell states of a batch of outputs and cells expected";
    // These point at the tensors' own storage, so a run updates the node's state directly.
    cell.outputState = outputState->data.f;
    cell.cellState = cellState->data.f;
    return nullptr;
}

// Counts a step's multiplications for one batch row: 8 cells, 5 inputs, 4 outputs and a projection
// give 4 * 8 * (5 + 4) + 4 * 8 = 320. A coupled cell is counted with four gates as well, which
// errs on the high side. Starting from int64 keeps large sizes from overflowing int.
int64_t lstmStepWork(const cLstmCell& cell)
{
    return int64_t{4} * cell.cells * (int64_t{cell.inputs} + cell.auxInputs + cell.outputs) +
           (cell.projection ? int64_t{cell.outputs} * cell.cells : 0);
}

namespace {
// products is the number of product floats a step keeps. With 10 inputs, no auxiliary ones and 32
// products this is 32 * (20 + 32) * 4 = 6656 bytes. The larger input width suffices because both
// inputs pass through the same step buffer in turn.
int64_t chunkBytes(int inputs, int auxInputs, int64_t products)
{
    // The steps as floats and as int16 codes: within two floats a value.
    return int64_t{cStepInputs::kChunk} * (2 * int64_t{std::max(inputs, auxInputs)} + products) * 4;
}
} // namespace

// Reads sizes only, so cells with and without peepholes or an input gate get the same figure. With
// 10 inputs, 8 cells and 8 outputs: 6656 + (72 + 8) * 4 = 6976 bytes.
int64_t lstmRunBytes(const cLstmCell& cell)
{
    return chunkBytes(cell.inputs, cell.auxInputs, int64_t{4} * cell.cells) +
           (int64_t{4 + 1 + 3 + 1} * cell.cells + cell.outputs) * 4;
}

// One product block in the chunk plus two vectors of units: 10 inputs and 8 units give 3584 + 64 =
// 3648 bytes.
int64_t rnnRunBytes(int inputs, int auxInputs, int units)
{
    return chunkBytes(inputs, auxInputs, units) + int64_t{2} * units * 4;
}

// Consecutive output rows lie stride floats apart, of which a run fills the first cell.outputs, so
// two directions can share one tensor side by side.
void runLstm(const cLstmCell& cell, const cCellOptions& options, const cSequence& s, const float* input,
             const float* auxInput, bool backwards, float* output, size_t stride)
{
    const Eigen::Index cells = cell.cells, outputs = cell.outputs;
    const size_t firstGate = cell.coupled ? kGateForget : kGateInput;
    // Reads the cell state as it stands at the call, so the place of each call matters: the input
    // and forget gates see the previous step's state.
    const auto peephole = [&](Eigen::VectorXf& gate, size_t p, const Eigen::Map<Eigen::VectorXf>& c) {
        if (cell.peephole)
            gate.array() += tConstVector(cell.peepholes[p], cells).array() * c.array();
    };
    const auto finish = [&](Eigen::VectorXf& gate, size_t g) {
        if (cell.layerNorm)
            normalise(gate, cell.layerNormWeights[g], cell.biases[g]);
    };
    // Scratch space is set up once, outside the loops, and reused for each batch row and step.
    Eigen::VectorXf gate[4];
    for (auto& g : gate)
        g.resize(cells);
    Eigen::VectorXf hidden(cells);
    cQuantisedVector quantisedState, quantisedHidden; // what the hybrid products read
    cStepInputs steps(s, backwards, options.asymmetric);
    for (int b = 0; b < s.batch; ++b) {
        Eigen::Map<Eigen::VectorXf> h(cell.outputState + static_cast<size_t>(b) * outputs, outputs);
        Eigen::Map<Eigen::VectorXf> c(cell.cellState + static_cast<size_t>(b) * cells, cells);
        for (int k = 0; k < s.time; ++k) {
            // True at k = 0 too, so each batch row begins with products of its own instead of the
            // previous row's.
            if (steps.chunkStarts(k)) {
                // The plain call has to come before the auxiliary one, which adds to its products.
                // A coupled cell's absent input matrix is skipped.
                steps.multiply(b, k, input, cell.inputs, cell.inputWeights, 4, cells, false);
                if (cell.aux)
                    steps.multiply(b, k, auxInput, cell.auxInputs, cell.auxWeights, 4, cells, true);
            }
            const size_t row = s.row(b, steps.timeOf(k));
            // Once per step and before the gates, since they all multiply the same previous
            // output; h is overwritten only at the end of the step.
            if (cell.hybrid)
                quantisedState.quantise(h.data(), static_cast<size_t>(outputs), options.asymmetric);
            // Without layer normalisation the bias joins the sum; with it, it follows the normalisation.
            for (size_t g = firstGate; g <= kGateOutput; ++g) {
                gate[g] = steps.product(k, g, cells);
                addProduct(cell.recurrentWeights[g], static_cast<size_t>(cells), static_cast<size_t>(outputs), h.data(),
                           quantisedState, gate[g].data());
                if (!cell.layerNorm)
                    gate[g] += tConstVector(cell.biases[g], cells);
            }
            if (!cell.coupled) {
                peephole(gate[kGateInput], 0, c);
                finish(gate[kGateInput], kGateInput);
            }
            peephole(gate[kGateForget], 1, c);
            finish(gate[kGateForget], kGateForget);
            // The candidate has no peephole, but it is normalised like the gates.
            finish(gate[kGateCell], kGateCell);
            // An unevaluated expression over the forget gate's vector: it is computed where it is
            // used, so that vector must not change before the state update below.
            const auto forget = gate[kGateForget].array().logistic();
            activate(options.activation, gate[kGateCell], gate[kGateCell]);
            // With forget 0.75, state 2 and candidate -1 the coupled state becomes 0.75 * 2 + 0.25
            // * -1 = 1.25. The update is element by element, so each old value is read before it
            // is replaced.
            if (cell.coupled)
                c.array() = forget * c.array() + (1.0f - forget) * gate[kGateCell].array();
            else
                c.array() = forget * c.array() + gate[kGateInput].array().logistic() * gate[kGateCell].array();
            // Clipped before the output gate and the hidden values read it, so they see the same
            // state the next step will.
            clipTo(c.data(), static_cast<size_t>(cells), options.cellClip);
            // The output gate looks at the cell state just updated.
            peephole(gate[kGateOutput], 2, c);
            finish(gate[kGateOutput], kGateOutput);
            // The activated copy goes to hidden; c itself is carried to the next step without
            // activation.
            activate(options.activation, c, hidden);
            hidden.array() *= gate[kGateOutput].array().logistic();
            if (cell.projection && cell.hybrid) {
                // The reference's hybrid projection starts from the bias.
                if (cell.projectionBias != nullptr)
                    h = tConstVector(cell.projectionBias, outputs);
                else
                    h.setZero();
                // The projection multiplies the cells' hidden values and not the state, so they
                // need codes and a scale of their own.
                quantisedHidden.quantise(hidden.data(), static_cast<size_t>(cells), options.asymmetric);
                addProduct(cell.projectionWeights, static_cast<size_t>(outputs), static_cast<size_t>(cells),
                           hidden.data(), quantisedHidden, h.data());
                clipTo(h.data(), static_cast<size_t>(outputs), options.projClip);
            } else if (cell.projection) {
                h.noalias() = tConstMatrix(cell.projectionWeights.f, outputs, cells) * hidden;
                if (cell.projectionBias != nullptr)
                    h += tConstVector(cell.projectionBias, outputs);
                clipTo(h.data(), static_cast<size_t>(outputs), options.projClip);
            } else {
                // The projection clip has no effect without a projection.
                h = hidden;
            }
            // The row comes from the step's time and not its running order, so a backwards run's
            // result lands at the time whose input it read.
            std::copy_n(h.data(), outputs, output + row * stride);
        }
    }
}

// Expects four consecutive inputs from first on: weights, recurrent weights, bias and hidden
// state. The auxiliary weights have a separate place, which may be kNoPlace.
const char* bindRnnCell(cKernelContext& context, const cNode& node, size_t first, size_t auxWeights, int inputs,
                        int auxInputs, int batch, cRnnCell& cell)
{
    const auto in = [&](size_t i) { return i == kNoPlace ? nullptr : node.input(context, i); };
    cell = {};
    cell.inputs = inputs;
    cell.auxInputs = auxInputs;
    const TfLiteTensor* weights = in(first);
    if (!weightType(weights) || weights->dims->size != 2 || weights->dims->data[0] <= 0)
        return "float32, int8 or uint8 weights [units, inputs] expected";
    // The first matrix fixes the form and the number of units that the remaining tensors have to
    // match.
    const bool hybrid = cell.hybrid = !isFloat(weights);
    const int units = cell.units = weights->dims->data[0];
    if (!bindWeights(weights, {units, inputs}, hybrid, cell.weights) ||
        !bindWeights(in(first + 1), {units, units}, hybrid, cell.recurrentWeights) || !hasShape(in(first + 2), {units}))
        return hybrid ? kHybridWeights
                      : "weights [units, inputs], recurrent weights [units, units] and a bias [units] expected";
    // Presence of the weights and of an auxiliary input must agree, and only then are the weights'
    // shape and form tested.
    if ((in(auxWeights) != nullptr) != (auxInputs > 0) ||
        (auxInputs > 0 && !bindWeights(in(auxWeights), {units, auxInputs}, hybrid, cell.auxWeights)))
        return "auxiliary weights [units, auxiliary inputs] of the cell's form go with an auxiliary input";
    if (!isState(in(first + 3), batch, units))
        return "a variable float32 hidden state of a batch of units expected";
    cell.bias = in(first + 2)->data.f;
    cell.hidden = in(first + 3)->data.f;
    return nullptr;
}

void runRnn(const cRnnCell& cell, ActivationFunctionType activation, bool asymmetric, const cSequence& s,
            const float* input, const float* auxInput, bool backwards, float* output, size_t stride)
{
    const Eigen::Index units = cell.units;
    Eigen::VectorXf next(units);
    cQuantisedVector quantisedState;
    cStepInputs steps(s, backwards, asymmetric);
    for (int b = 0; b < s.batch; ++b) {
        Eigen::Map<Eigen::VectorXf> h(cell.hidden + static_cast<size_t>(b) * units, units);
        for (int k = 0; k < s.time; ++k) {
            if (steps.chunkStarts(k)) {
                // The single matrix is passed as an array of one, so its products are block 0.
                steps.multiply(b, k, input, cell.inputs, &cell.weights, 1, units, false);
                if (cell.auxWeights.present())
                    steps.multiply(b, k, auxInput, cell.auxInputs, &cell.auxWeights, 1, units, true);
            }
            if (cell.hybrid)
                quantisedState.quantise(h.data(), static_cast<size_t>(units), asymmetric);
            // The sum is built in a separate vector because the recurrent product reads the whole
            // of h; writing into h directly would mix new values into it.
            next = steps.product(k, 0, units);
            addProduct(cell.recurrentWeights, static_cast<size_t>(units), static_cast<size_t>(units), h.data(),
                       quantisedState, next.data());
            next += tConstVector(cell.bias, units);
            // From here on h is the new state, which is both the step's output and what the next
            // step quantises and multiplies.
            activate(activation, next, h);
            std::copy_n(h.data(), units, output + s.row(b, steps.timeOf(k)) * stride);
        }
    }
}

// Tells three layouts apart. With input width 10 and a second input of width 6: given auxiliary
// weights, both directions read the 10 and also the 6 as auxiliary input; without such weights,
// the forward direction reads the 10 and the backward one the 6. With no second input both read
// the first.
const char* planBidirectional(cKernelContext& context, const cNode& node, size_t auxInput, bool auxWeights,
                              bool timeMajor, bool merge, cBidirectional& plan)
{
    plan = {};
    plan.merge = merge;
    const TfLiteTensor* input = node.input(context, 0);
    if (!sequenceOf(input, timeMajor, plan.s))
        return "a float32 input of rank 3 expected";
    if (node.outputs.size() != (merge ? 1u : 2u))
        return "one output with merged outputs, two without";
    plan.fwInputs = plan.bwInputs = input->dims->data[2];
    plan.bwInput = input;
    const TfLiteTensor* aux = node.input(context, auxInput);
    if (aux == nullptr)
        return auxWeights ? "auxiliary weights without an auxiliary input" : nullptr;
    // Only batch and time have to match; the width may differ.
    cSequence auxSequence;
    if (!sequenceOf(aux, timeMajor, auxSequence) || auxSequence.batch != plan.s.batch ||
        auxSequence.time != plan.s.time)
        return "an auxiliary input of the input's batch and time expected";
    if (auxWeights) {
        plan.auxInput = aux;
        plan.auxInputs = aux->dims->data[2];
    } else {
        plan.bwInput = aux;
    }
    plan.bwInputs = plan.bwInput->dims->data[2];
    return nullptr;
}

bool setBidirectionalOutputs(cKernelContext& context, const cNode& node, const cBidirectional& plan, int fwWidth,
                             int bwWidth, const char* kernel)
{
    const TfLiteTensor* input = node.input(context, 0);
    if (plan.merge)
        return setSequenceOutput(context, node, 0, input, fwWidth + bwWidth, kernel);
    return setSequenceOutput(context, node, 0, input, fwWidth, kernel) &&
           setSequenceOutput(context, node, 1, input, bwWidth, kernel);
}

cDirectionOutput directionOutput(cKernelContext& context, const cNode& node, const cBidirectional& plan, bool backward,
                                 int fwWidth, int bwWidth)
{
    if (plan.merge) {
        // A sequence of no steps has no storage to step into.
        float* merged = node.output(context, 0)->data.f;
        // With widths 4 and 3 both directions step by 7 floats; the forward one fills places 0 to
        // 3 of each row and the backward one, starting 4 further on, places 4 to 6.
        return {backward && merged != nullptr ? merged + fwWidth : merged, static_cast<size_t>(fwWidth + bwWidth)};
    }
    return {node.output(context, backward ? 1 : 0)->data.f, static_cast<size_t>(backward ? bwWidth : fwWidth)};
}

// Takes the bind's message directly, so a kernel can end its preparation with one call. The
// message is tested first because a failed bind may leave sizes unset, and outputs are sized only
// once the work is within budget.
bool finishPrepare(cKernelContext& context, const cNode& node, const char* kernel, const char* why, const cSequence& s,
                   int64_t stepWork, int width)
{
    if (why != nullptr)
        return refuse(context, kernel, why);
    return withinWorkBudget(context, kernel, {s.batch, s.time, stepWork}) &&
           setSequenceOutput(context, node, 0, node.input(context, 0), width, kernel);
}

// The two-direction form; stepWork has to cover both directions, as it is multiplied by batch and
// time just once.
bool finishPrepare(cKernelContext& context, const cNode& node, const char* kernel, const char* why,
                   const cBidirectional& plan, int64_t stepWork, int fwWidth, int bwWidth)
{
    if (why != nullptr)
        return refuse(context, kernel, why);
    return withinWorkBudget(context, kernel, {plan.s.batch, plan.s.time, stepWork}) &&
           setBidirectionalOutputs(context, node, plan, fwWidth, bwWidth, kernel);
}
} // namespace tflite

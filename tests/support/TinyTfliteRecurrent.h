#pragma once
// Recurrent models made at test time with seeded weights, and their references in double precision: LSTM cells
// (coupled gates, peepholes, projection, layer normalisation, auxiliary input) run alone or in LSTM,
// UNIDIRECTIONAL_SEQUENCE_LSTM and BIDIRECTIONAL_SEQUENCE_LSTM, plain RNN cells in RNN, UNIDIRECTIONAL_SEQUENCE_RNN
// and BIDIRECTIONAL_SEQUENCE_RNN, and SVDF. The references follow the cell equations written out, not the kernels.

#include "tests/support/TinyTfliteModel.h"
#include "tests/support/TinyTfliteNetworks.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace TinyTflite {
namespace tfr = tflite::schema;

inline double referenceActivation(tfr::ActivationFunctionType a, double v)
{
    switch (a) {
    case tfr::ActivationFunctionType_RELU:
        return std::max(v, 0.0);
    case tfr::ActivationFunctionType_RELU_N1_TO_1:
        return std::clamp(v, -1.0, 1.0);
    case tfr::ActivationFunctionType_RELU6:
        return std::clamp(v, 0.0, 6.0);
    case tfr::ActivationFunctionType_TANH:
        return std::tanh(v);
    case tfr::ActivationFunctionType_SIGN_BIT:
        return std::signbit(v) ? 1.0 : 0.0;
    default:
        return v;
    }
}

// What a hybrid cell (int8 weights) makes of a vector before its product with the weights: quantised as one batch
// row and dequantised again, in place. Empty for a float32 cell.
using tRowQuantiser = std::function<void(std::vector<double>&)>;

// A row of n values from x, through quantise when given.
inline std::vector<double> productRow(const float* x, size_t n, const tRowQuantiser& quantise)
{
    std::vector<double> v(x, x + n);
    if (quantise)
        quantise(v);
    return v;
}

// Where the steps of a [time, batch, n] or [batch, time, n] sequence lie.
struct cSteps
{
    int batch = 1, time = 1;
    bool timeMajor = false;
    size_t row(int b, int t) const
    {
        return timeMajor ? static_cast<size_t>(t) * batch + b : static_cast<size_t>(b) * time + t;
    }
    std::vector<int> shape(int width) const
    {
        return timeMajor ? std::vector<int>{time, batch, width} : std::vector<int>{batch, time, width};
    }
};

// ---- LSTM cells.

struct cLstmSpec
{
    int cells = 2;
    int outputs = 0; // with projection; otherwise the cells
    bool coupled = false, peephole = false, projectionBias = false, layerNorm = false;
};

struct cLstmCellOptions
{
    tfr::ActivationFunctionType activation = tfr::ActivationFunctionType_TANH;
    float cellClip = 0.0f, projClip = 0.0f;
};

// A cell's weights: per gate (input, forget, cell, output) input, recurrent, auxiliary and layer-norm weights and
// bias; peepholes of the input, forget and output gates; projection. Empty where the cell has none.
struct cLstmWeights
{
    int inputs = 0, auxInputs = 0, cells = 0, outputs = 0;
    std::vector<float> w[4], r[4], aux[4], bias[4], layerNorm[4], peephole[3], projection, projectionBias;
};

inline cLstmWeights lstmWeights(const cLstmSpec& s, int inputs, int auxInputs, uint32_t seed)
{
    cLstmWeights c;
    c.inputs = inputs;
    c.auxInputs = auxInputs;
    c.cells = s.cells;
    c.outputs = s.outputs > 0 ? s.outputs : s.cells;
    const size_t cells = static_cast<size_t>(c.cells);
    for (uint32_t g = s.coupled ? 1 : 0; g < 4; ++g) {
        c.w[g] = seededWeights(cells * static_cast<size_t>(inputs), seed + g, 0.6f);
        c.r[g] = seededWeights(cells * static_cast<size_t>(c.outputs), seed + 10 + g, 0.5f);
        c.bias[g] = seededWeights(cells, seed + 20 + g, 0.4f);
        if (auxInputs > 0)
            c.aux[g] = seededWeights(cells * static_cast<size_t>(auxInputs), seed + 30 + g, 0.5f);
        if (s.layerNorm) {
            c.layerNorm[g] = seededWeights(cells, seed + 40 + g, 0.3f);
            for (float& v : c.layerNorm[g])
                v += 1.0f;
        }
    }
    for (uint32_t p = s.coupled ? 1 : 0; s.peephole && p < 3; ++p)
        c.peephole[p] = seededWeights(cells, seed + 50 + p, 0.5f);
    if (s.outputs > 0) {
        c.projection = seededWeights(static_cast<size_t>(c.outputs) * cells, seed + 60, 0.6f);
        if (s.projectionBias)
            c.projectionBias = seededWeights(static_cast<size_t>(c.outputs), seed + 61, 0.3f);
    }
    return c;
}

// The format's input positions of one cell: gates' input weights, recurrent weights, peepholes, biases, projection
// and its bias, states, layer norm and auxiliary weights (-1: the operator has none).
struct cLstmPositions
{
    int w, r, peephole, bias, projection, projectionBias, outputState, cellState, layerNorm, aux;
};

constexpr cLstmPositions kLstmPositions{1, 5, 9, 12, 16, 17, 18, 19, 20, -1};
constexpr cLstmPositions kForwardLstmPositions{1, 5, 9, 12, 16, 17, 35, 36, -1, 40};
constexpr cLstmPositions kBackwardLstmPositions{18, 22, 26, 29, 33, 34, 37, 38, -1, 44};

// Adds a cell's tensors at their positions among inputs; its states are variable tensors of `batch` rows.
inline void placeLstm(cModelBuilder& b, std::vector<int>& inputs, const cLstmWeights& c, const cLstmPositions& at,
                      int batch, const std::string& name)
{
    const auto put = [&](int position, const std::string& what, std::vector<int> shape, const std::vector<float>& v) {
        if (!v.empty() && position >= 0)
            inputs[static_cast<size_t>(position)] = b.floats(name + what, std::move(shape), v);
    };
    for (int g = 0; g < 4; ++g) {
        const std::string gate = std::to_string(g);
        put(at.w + g, "_w" + gate, {c.cells, c.inputs}, c.w[g]);
        put(at.r + g, "_r" + gate, {c.cells, c.outputs}, c.r[g]);
        put(at.bias + g, "_b" + gate, {c.cells}, c.bias[g]);
        put(at.layerNorm < 0 ? -1 : at.layerNorm + g, "_ln" + gate, {c.cells}, c.layerNorm[g]);
        put(at.aux < 0 ? -1 : at.aux + g, "_aux" + gate, {c.cells, c.auxInputs}, c.aux[g]);
        if (g < 3)
            put(at.peephole + g, "_p" + gate, {c.cells}, c.peephole[g]);
    }
    put(at.projection, "_proj", {c.outputs, c.cells}, c.projection);
    put(at.projectionBias, "_proj_bias", {c.outputs}, c.projectionBias);
    inputs[static_cast<size_t>(at.outputState)] =
        b.variable(name + "_output_state", tfr::TensorType_FLOAT32, {batch, c.outputs});
    inputs[static_cast<size_t>(at.cellState)] =
        b.variable(name + "_cell_state", tfr::TensorType_FLOAT32, {batch, c.cells});
}

// The cell over every batch row of a sequence from zero states, `rounds` times over (the states carrying over),
// backwards in time when asked; step row r's output goes to out[r * stride + offset]. quantise: what a hybrid cell's
// input, auxiliary input, output state and projected values go through before their products.
inline void lstmReferenceRun(const cLstmWeights& c, const cLstmCellOptions& o, const cSteps& s, const float* x,
                             const float* aux, bool backwards, int rounds, std::vector<double>& out, size_t stride,
                             size_t offset, const tRowQuantiser& quantise = {})
{
    const size_t cells = static_cast<size_t>(c.cells), outputs = static_cast<size_t>(c.outputs);
    const size_t inputs = static_cast<size_t>(c.inputs), auxInputs = static_cast<size_t>(c.auxInputs);
    const auto sigmoid = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
    const auto clip = [](double v, float limit) {
        return limit > 0 ? std::clamp(v, -double{limit}, double{limit}) : v;
    };
    const bool coupled = c.w[0].empty(), layerNorm = !c.layerNorm[1].empty();
    for (int b = 0; b < s.batch; ++b) {
        std::vector<double> h(outputs, 0.0), cell(cells, 0.0);
        for (int round = 0; round < rounds; ++round)
            for (int k = 0; k < s.time; ++k) {
                const size_t row = s.row(b, backwards ? s.time - 1 - k : k);
                const auto xs = productRow(x + row * inputs, inputs, quantise);
                const auto as = productRow(aux == nullptr ? nullptr : aux + row * auxInputs, auxInputs, quantise);
                auto hs = h;
                if (quantise)
                    quantise(hs);
                // Gate g before its activation; peephole p on the cell state given.
                const auto gate = [&](size_t g, int p, const std::vector<double>& state) {
                    std::vector<double> v(cells);
                    for (size_t j = 0; j < cells; ++j) {
                        double sum = layerNorm ? 0.0 : c.bias[g][j];
                        for (size_t i = 0; i < inputs; ++i)
                            sum += double{c.w[g][j * inputs + i]} * xs[i];
                        for (size_t i = 0; i < auxInputs; ++i)
                            sum += double{c.aux[g][j * auxInputs + i]} * as[i];
                        for (size_t i = 0; i < outputs; ++i)
                            sum += double{c.r[g][j * outputs + i]} * hs[i];
                        if (p >= 0 && !c.peephole[static_cast<size_t>(p)].empty())
                            sum += double{c.peephole[static_cast<size_t>(p)][j]} * state[j];
                        v[j] = sum;
                    }
                    if (layerNorm) {
                        double mean = 0.0, variance = 0.0;
                        for (const double e : v)
                            mean += e / static_cast<double>(cells);
                        for (const double e : v)
                            variance += (e - mean) * (e - mean) / static_cast<double>(cells);
                        for (size_t j = 0; j < cells; ++j)
                            v[j] = (v[j] - mean) / std::sqrt(variance + 1e-8) * c.layerNorm[g][j] + c.bias[g][j];
                    }
                    return v;
                };
                const auto forget = gate(1, 1, cell);
                const auto input = coupled ? std::vector<double>() : gate(0, 0, cell);
                const auto update = gate(2, -1, cell);
                for (size_t j = 0; j < cells; ++j) {
                    const double f = sigmoid(forget[j]);
                    const double i = coupled ? 1.0 - f : sigmoid(input[j]);
                    cell[j] = clip(f * cell[j] + i * referenceActivation(o.activation, update[j]), o.cellClip);
                }
                const auto output = gate(3, 2, cell);
                std::vector<double> m(cells);
                for (size_t j = 0; j < cells; ++j)
                    m[j] = sigmoid(output[j]) * referenceActivation(o.activation, cell[j]);
                if (!c.projection.empty()) {
                    if (quantise)
                        quantise(m);
                    for (size_t i = 0; i < outputs; ++i) {
                        double sum = c.projectionBias.empty() ? 0.0 : c.projectionBias[i];
                        for (size_t j = 0; j < cells; ++j)
                            sum += double{c.projection[i * cells + j]} * m[j];
                        h[i] = clip(sum, o.projClip);
                    }
                } else {
                    h = m;
                }
                std::copy(h.begin(), h.end(), out.begin() + static_cast<std::ptrdiff_t>(row * stride + offset));
            }
    }
}

// ---- Plain RNN cells: h = activation(W x + W_aux aux + R h + bias).

struct cRnnWeights
{
    int inputs = 0, auxInputs = 0, units = 0;
    std::vector<float> w, r, bias, aux;
};

inline cRnnWeights rnnWeights(int units, int inputs, int auxInputs, uint32_t seed)
{
    cRnnWeights c{inputs, auxInputs, units};
    c.w = seededWeights(static_cast<size_t>(units * inputs), seed, 0.6f);
    c.r = seededWeights(static_cast<size_t>(units * units), seed + 1, 0.5f);
    c.bias = seededWeights(static_cast<size_t>(units), seed + 2, 0.4f);
    if (auxInputs > 0)
        c.aux = seededWeights(static_cast<size_t>(units * auxInputs), seed + 3, 0.5f);
    return c;
}

// Weights, recurrent weights, bias and the variable hidden state from position `first`; auxiliary weights at aux.
inline void placeRnn(cModelBuilder& b, std::vector<int>& inputs, const cRnnWeights& c, size_t first, int aux, int batch,
                     const std::string& name)
{
    inputs[first] = b.floats(name + "_w", {c.units, c.inputs}, c.w);
    inputs[first + 1] = b.floats(name + "_r", {c.units, c.units}, c.r);
    inputs[first + 2] = b.floats(name + "_b", {c.units}, c.bias);
    inputs[first + 3] = b.variable(name + "_hidden", tfr::TensorType_FLOAT32, {batch, c.units});
    if (aux >= 0 && !c.aux.empty())
        inputs[static_cast<size_t>(aux)] = b.floats(name + "_aux", {c.units, c.auxInputs}, c.aux);
}

inline void rnnReferenceRun(const cRnnWeights& c, tfr::ActivationFunctionType activation, const cSteps& s,
                            const float* x, const float* aux, bool backwards, int rounds, std::vector<double>& out,
                            size_t stride, size_t offset, const tRowQuantiser& quantise = {})
{
    const size_t units = static_cast<size_t>(c.units), inputs = static_cast<size_t>(c.inputs);
    const size_t auxInputs = static_cast<size_t>(c.auxInputs);
    for (int b = 0; b < s.batch; ++b) {
        std::vector<double> h(units, 0.0);
        for (int round = 0; round < rounds; ++round)
            for (int k = 0; k < s.time; ++k) {
                const size_t row = s.row(b, backwards ? s.time - 1 - k : k);
                const auto xs = productRow(x + row * inputs, inputs, quantise);
                const auto as = productRow(aux == nullptr ? nullptr : aux + row * auxInputs, auxInputs, quantise);
                auto hs = h;
                if (quantise)
                    quantise(hs);
                std::vector<double> next(units);
                for (size_t j = 0; j < units; ++j) {
                    double sum = c.bias[j];
                    for (size_t i = 0; i < inputs; ++i)
                        sum += double{c.w[j * inputs + i]} * xs[i];
                    for (size_t i = 0; i < auxInputs; ++i)
                        sum += double{c.aux[j * auxInputs + i]} * as[i];
                    for (size_t i = 0; i < units; ++i)
                        sum += double{c.r[j * units + i]} * hs[i];
                    next[j] = referenceActivation(activation, sum);
                }
                h = next;
                std::copy(h.begin(), h.end(), out.begin() + static_cast<std::ptrdiff_t>(row * stride + offset));
            }
    }
}

// ---- A groove auto-encoder with recurrent layers. Encoder: the groove {1, 16, 4} through a
// BIDIRECTIONAL_SEQUENCE_LSTM (batch-major, outputs merged), flattened, FULLY_CONNECTED to the latent {1, L}.
// Decoder: the latent through FULLY_CONNECTED to 16 steps of `hidden` values, an UNIDIRECTIONAL_SEQUENCE_LSTM,
// flattened, FULLY_CONNECTED to the 64 groove values {1, 16, 4}.

struct cRecurrentAutoencoder
{
    static constexpr int kSteps = 16, kLanes = 4;
    int latent = 0, hidden = 0;
    cLstmWeights forward, backward, decoder;
    std::vector<float> toLatent, fromLatent, toGroove; // FULLY_CONNECTED weights [outputs, inputs]
};

inline cRecurrentAutoencoder recurrentAutoencoder(int latent, int hidden, uint32_t seed)
{
    using c = cRecurrentAutoencoder;
    cRecurrentAutoencoder n;
    n.latent = latent;
    n.hidden = hidden;
    n.forward = lstmWeights({hidden, 0, false, true}, c::kLanes, 0, seed);
    n.backward = lstmWeights({hidden}, c::kLanes, 0, seed + 100);
    n.decoder = lstmWeights({hidden}, hidden, 0, seed + 200);
    n.toLatent = seededWeights(static_cast<size_t>(latent * c::kSteps * 2 * hidden), seed + 300, 0.2f);
    n.fromLatent = seededWeights(static_cast<size_t>(c::kSteps * hidden * latent), seed + 301, 0.5f);
    n.toGroove = seededWeights(static_cast<size_t>(c::kSteps * c::kLanes * c::kSteps * hidden), seed + 302, 0.2f);
    return n;
}

inline cAutoencoderModels recurrentAutoencoderModels(const cRecurrentAutoencoder& n)
{
    using c = cRecurrentAutoencoder;
    const auto f32 = tfr::TensorType_FLOAT32;
    const int width = c::kSteps * n.hidden;
    cAutoencoderModels models;
    {
        cModelBuilder b;
        const int groove = b.tensor("groove", f32, {1, c::kSteps, c::kLanes});
        std::vector<int> inputs(48, -1);
        inputs[0] = groove;
        placeLstm(b, inputs, n.forward, kForwardLstmPositions, 1, "fw");
        placeLstm(b, inputs, n.backward, kBackwardLstmPositions, 1, "bw");
        const int both = b.tensor("both", f32, {1, c::kSteps, 2 * n.hidden});
        tfr::BidirectionalSequenceLSTMOptionsT o;
        o.fused_activation_function = tfr::ActivationFunctionType_TANH;
        o.merge_outputs = true;
        o.time_major = false;
        b.op(tfr::BuiltinOperator_BIDIRECTIONAL_SEQUENCE_LSTM, inputs, {both}, options(o));
        const int flat = b.tensor("flat", f32, {1, 2 * width});
        b.op(tfr::BuiltinOperator_RESHAPE, {both}, {flat}, reshapeOptions({1, 2 * width}));
        const int latent = b.tensor("latent", f32, {1, n.latent});
        b.op(tfr::BuiltinOperator_FULLY_CONNECTED, {flat, b.floats("to_latent", {n.latent, 2 * width}, n.toLatent)},
             {latent}, fcOptions(tfr::ActivationFunctionType_NONE));
        b.io({groove}, {latent});
        models.encoder = b.finish();
    }
    {
        cModelBuilder b;
        const int latent = b.tensor("latent", f32, {1, n.latent});
        const int flat = b.tensor("flat", f32, {1, width});
        b.op(tfr::BuiltinOperator_FULLY_CONNECTED, {latent, b.floats("from_latent", {width, n.latent}, n.fromLatent)},
             {flat}, fcOptions(tfr::ActivationFunctionType_NONE));
        const int steps = b.tensor("steps", f32, {1, c::kSteps, n.hidden});
        b.op(tfr::BuiltinOperator_RESHAPE, {flat}, {steps}, reshapeOptions({1, c::kSteps, n.hidden}));
        std::vector<int> inputs(20, -1);
        inputs[0] = steps;
        placeLstm(b, inputs, n.decoder, kLstmPositions, 1, "decoder");
        const int sequence = b.tensor("sequence", f32, {1, c::kSteps, n.hidden});
        b.op(tfr::BuiltinOperator_UNIDIRECTIONAL_SEQUENCE_LSTM, inputs, {sequence}, lstmOptions(false));
        const int features = b.tensor("features", f32, {1, width});
        b.op(tfr::BuiltinOperator_RESHAPE, {sequence}, {features}, reshapeOptions({1, width}));
        const int values = b.tensor("values", f32, {1, c::kSteps * c::kLanes});
        b.op(tfr::BuiltinOperator_FULLY_CONNECTED,
             {features, b.floats("to_groove", {c::kSteps * c::kLanes, width}, n.toGroove)}, {values},
             fcOptions(tfr::ActivationFunctionType_NONE));
        const int groove = b.tensor("groove", f32, {1, c::kSteps, c::kLanes});
        b.op(tfr::BuiltinOperator_RESHAPE, {values}, {groove}, reshapeOptions({1, c::kSteps, c::kLanes}));
        b.io({latent}, {groove});
        models.decoder = b.finish();
    }
    return models;
}

// w [outputs, x.size()] times x.
inline std::vector<double> weighed(const std::vector<float>& w, const std::vector<double>& x)
{
    std::vector<double> y(w.size() / x.size(), 0.0);
    for (size_t o = 0; o < y.size(); ++o)
        for (size_t i = 0; i < x.size(); ++i)
            y[o] += double{w[o * x.size() + i]} * x[i];
    return y;
}

// The latent of a groove given step by step ({16, 4}, step-major), from zero states.
inline std::vector<double> recurrentEncoded(const cRecurrentAutoencoder& n, const std::vector<float>& groove)
{
    using c = cRecurrentAutoencoder;
    const size_t width = static_cast<size_t>(2 * n.hidden);
    std::vector<double> both(c::kSteps * width);
    const cSteps s{1, c::kSteps, false};
    lstmReferenceRun(n.forward, {}, s, groove.data(), nullptr, false, 1, both, width, 0);
    lstmReferenceRun(n.backward, {}, s, groove.data(), nullptr, true, 1, both, width, width / 2);
    return weighed(n.toLatent, both);
}

// The groove values ({16, 4}, step-major) a latent decodes to, from zero states.
inline std::vector<double> recurrentDecoded(const cRecurrentAutoencoder& n, const std::vector<float>& latent)
{
    using c = cRecurrentAutoencoder;
    const std::vector<double> steps = weighed(n.fromLatent, std::vector<double>(latent.begin(), latent.end()));
    const std::vector<float> stepsIn(steps.begin(), steps.end());
    std::vector<double> sequence(steps.size());
    lstmReferenceRun(n.decoder, {}, {1, c::kSteps, false}, stepsIn.data(), nullptr, false, 1, sequence,
                     static_cast<size_t>(n.hidden), 0);
    return weighed(n.toGroove, sequence);
}
} // namespace TinyTflite

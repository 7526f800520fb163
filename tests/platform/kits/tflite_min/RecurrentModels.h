#pragma once
// The recurrent operators' variants as small models made at test time (LSTM, UNIDIRECTIONAL_SEQUENCE_LSTM,
// BIDIRECTIONAL_SEQUENCE_LSTM, RNN, UNIDIRECTIONAL_SEQUENCE_RNN, BIDIRECTIONAL_SEQUENCE_RNN), their references
// from the cell equations (TinyTfliteRecurrent.h), and the runner that checks a case over two runs and a reset.
// A hybrid reference sees the cells' weights dequantised and each vector through the quantiser it is given.

#include "tests/platform/kits/tflite_min/KernelRunners.h"
#include "tests/support/TinyTfliteRecurrent.h"

#include <cctype>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

namespace recurrentModels {
using namespace TinyTflite;
namespace fb = tflite::schema;

using tMutate = std::function<void(fb::ModelT&)>;
using tValues = std::vector<std::vector<float>>;
// The outputs a case's inputs give after `rounds` runs of them from zero states.
using tReference = std::function<std::vector<std::vector<double>>(const tValues& inputs, int rounds)>;

inline tBytes finished(cModelBuilder& b, const tMutate& mutate)
{
    if (mutate)
        mutate(b.model());
    return b.finish();
}

// Runs the model on seeded inputs: the first run against the reference (and recorded), a second one against two
// rounds (the states carried over), and one after ResetVariableTensors against one round again.
inline void expectRecurrent(const std::string& label, const tBytes& model, const tReference& reference,
                            bool record = true)
{
    SCOPED_TRACE(label);
    cCollectingReporter reporter;
    auto loaded = load(model, &reporter);
    ASSERT_NE(loaded->interpreter, nullptr) << reporter.fLast;
    tflite::Interpreter& interpreter = *loaded->interpreter;
    ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk) << reporter.fLast;
    tValues inputs;
    for (size_t i = 0; i < interpreter.inputs().size(); ++i) {
        TfLiteTensor* t = interpreter.input_tensor(i);
        inputs.push_back(seededWeights(t->bytes / sizeof(float), 7 + static_cast<uint32_t>(i), 1.5f));
        std::copy(inputs.back().begin(), inputs.back().end(), t->data.f);
    }
    const auto compare = [&](int rounds) {
        SCOPED_TRACE(rounds);
        const auto want = reference(inputs, rounds);
        ASSERT_EQ(interpreter.outputs().size(), want.size());
        for (size_t o = 0; o < want.size(); ++o) {
            const TfLiteTensor* t = interpreter.output_tensor(o);
            ASSERT_EQ(t->bytes, want[o].size() * sizeof(float)) << "output " << o;
            for (size_t k = 0; k < want[o].size(); ++k)
                EXPECT_NEAR(t->data.f[k], want[o][k], 1e-5 * std::max(1.0, std::fabs(want[o][k])))
                    << "output " << o << " element " << k;
        }
    };
    ASSERT_EQ(interpreter.Invoke(), kTfLiteOk);
    if (record)
        recordCase(*loaded, label);
    compare(1);
    ASSERT_EQ(interpreter.Invoke(), kTfLiteOk);
    compare(2);
    ASSERT_EQ(interpreter.ResetVariableTensors(), kTfLiteOk);
    ASSERT_EQ(interpreter.Invoke(), kTfLiteOk);
    compare(1);
}

// A model the builder takes and whose allocation fails with a reporter message.
inline void expectRefusedAtAllocation(const char* label, const tBytes& model)
{
    SCOPED_TRACE(label);
    cCollectingReporter reporter;
    auto loaded = load(model, &reporter);
    ASSERT_NE(loaded->interpreter, nullptr) << reporter.fLast;
    EXPECT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteError);
    EXPECT_FALSE(reporter.fLast.empty());
}

// ---- Hybrid cells: int8 weights of one scale each, float32 activations.

// Weights quantised symmetrically to int8 codes of one scale, as a converter writes a hybrid model's.
struct cWeightCodes
{
    std::vector<int8_t> codes;
    float scale = 1.0f;
};

inline cWeightCodes weightCodes(const float* v, size_t n)
{
    float range = 0.0f;
    for (size_t i = 0; i < n; ++i)
        range = std::max(range, std::fabs(v[i]));
    cWeightCodes c;
    c.scale = range > 0.0f ? range / 127.0f : 1.0f;
    for (size_t i = 0; i < n; ++i)
        c.codes.push_back(static_cast<int8_t>(std::clamp(std::lround(v[i] / c.scale), -127L, 127L)));
    return c;
}

// The values a hybrid kernel computes with: each code times its scale.
inline void dequantise(std::vector<float>& v)
{
    const cWeightCodes c = weightCodes(v.data(), v.size());
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(c.codes[i]) * c.scale;
}

inline void dequantiseWeights(cLstmWeights& c)
{
    for (int g = 0; g < 4; ++g) {
        dequantise(c.w[g]);
        dequantise(c.r[g]);
        dequantise(c.aux[g]);
        if (g < 3)
            dequantise(c.peephole[g]);
    }
    dequantise(c.projection);
}

inline void dequantiseWeights(cRnnWeights& c)
{
    dequantise(c.w);
    dequantise(c.r);
    dequantise(c.aux);
}

// Both directions' cells, as the reference of a hybrid model (quantise given) sees them.
template <class Cell> std::pair<Cell, Cell> productCells(std::pair<Cell, Cell> cells, const tRowQuantiser& quantise)
{
    if (quantise) {
        dequantiseWeights(cells.first);
        dequantiseWeights(cells.second);
    }
    return cells;
}

// How the hybrid kernels quantise a vector, one batch row at a time: symmetrically to [-127, 127] by its largest
// magnitude, or (asymmetric) to [-128, 127] over its range widened to hold 0, the zero point taken from the end
// that errs less; the values given back as code minus zero point times scale. An all-zero row stays zero.
inline tRowQuantiser rowQuantiser(bool asymmetric)
{
    return [asymmetric](std::vector<double>& v) {
        const std::vector<float> f(v.begin(), v.end());
        float low = 0.0f, high = 0.0f, range = 0.0f;
        for (const float x : f) {
            low = std::min(low, x);
            high = std::max(high, x);
            range = std::max(range, std::fabs(x));
        }
        if (range == 0.0f) {
            std::fill(v.begin(), v.end(), 0.0);
            return;
        }
        float scale = range / 127.0f, inverse = 127.0f / range, zero = 0.0f, lo = -127.0f, hi = 127.0f;
        if (asymmetric) {
            const double wide = (double{high} - double{low}) / 255.0;
            const bool fromMin = 128.0 + std::fabs(low / wide) < 127.0 + std::fabs(high / wide);
            const double z = fromMin ? -128.0 - low / wide : 127.0 - high / wide;
            zero = z <= -128.0 ? -128.0f : z >= 127.0 ? 127.0f : static_cast<float>(std::round(z));
            scale = static_cast<float>(wide);
            inverse = 1.0f / scale;
            lo = -128.0f;
        }
        for (size_t i = 0; i < f.size(); ++i)
            v[i] = (double{std::clamp(std::round(zero + f[i] * inverse), lo, hi)} - zero) * scale;
    };
}

// A mutation making a model's recurrent operator hybrid: its weight matrices and peepholes (the tensors the cell
// builders name _w, _r, _aux, _p with a gate number, and _proj) int8 codes of one scale, in tensors of `type` (int8,
// or uint8 as the reference also reads them), and the operator's asymmetric_quantize_inputs set as asked.
inline tMutate hybridised(bool asymmetric, fb::TensorType type = fb::TensorType_INT8)
{
    return [asymmetric, type](fb::ModelT& m) {
        auto& graph = *m.subgraphs[0];
        auto& op = *graph.operators[0];
        for (const int index : op.inputs) {
            if (index < 0)
                continue;
            auto& t = *graph.tensors[static_cast<size_t>(index)];
            std::string last = t.name.substr(t.name.rfind('_') + 1);
            if (!last.empty() && std::isdigit(static_cast<unsigned char>(last.back())))
                last.pop_back();
            if (t.buffer == 0 || (last != "w" && last != "r" && last != "aux" && last != "p" && last != "proj"))
                continue;
            auto& data = m.buffers[t.buffer]->data;
            std::vector<float> v(data.size() / sizeof(float));
            std::memcpy(v.data(), data.data(), data.size());
            const cWeightCodes c = weightCodes(v.data(), v.size());
            data.assign(reinterpret_cast<const uint8_t*>(c.codes.data()),
                        reinterpret_cast<const uint8_t*>(c.codes.data()) + c.codes.size());
            t.type = type;
            t.quantization = std::make_unique<fb::QuantizationParametersT>();
            t.quantization->scale = {c.scale};
            t.quantization->zero_point = {0};
        }
        auto& o = op.builtin_options;
        if (auto* a = o.AsLSTMOptions())
            a->asymmetric_quantize_inputs = asymmetric;
        if (auto* a = o.AsUnidirectionalSequenceLSTMOptions())
            a->asymmetric_quantize_inputs = asymmetric;
        if (auto* a = o.AsBidirectionalSequenceLSTMOptions())
            a->asymmetric_quantize_inputs = asymmetric;
        if (auto* a = o.AsRNNOptions())
            a->asymmetric_quantize_inputs = asymmetric;
        if (auto* a = o.AsSequenceRNNOptions())
            a->asymmetric_quantize_inputs = asymmetric;
        if (auto* a = o.AsBidirectionalSequenceRNNOptions())
            a->asymmetric_quantize_inputs = asymmetric;
    };
}

// ---- The LSTM family.

struct cLstmVariant
{
    const char* label;
    fb::BuiltinOperator code;
    int batch, time, inputs;
    cLstmSpec fw;
    cLstmSpec bw = {};
    cLstmCellOptions options = {};
    bool timeMajor = false, merge = false;
    int auxInputs = 0;       // an auxiliary input of this width (bidirectional)
    bool auxWeights = false; // both directions read it; without, it is the backward direction's input
};

inline bool bidirectional(const cLstmVariant& v)
{
    return v.code == fb::BuiltinOperator_BIDIRECTIONAL_SEQUENCE_LSTM;
}

// A variant's sequence: one step of [batch, n] for LSTM and RNN, otherwise [time, batch, n] or [batch, time, n].
template <class Variant> inline cSteps stepsOf(const Variant& v)
{
    const bool step = v.code == fb::BuiltinOperator_LSTM || v.code == fb::BuiltinOperator_RNN;
    return step ? cSteps{v.batch, 1, false} : cSteps{v.batch, v.time, v.timeMajor};
}

template <class Variant> inline std::vector<int> sequenceShape(const Variant& v, int width)
{
    const bool step = v.code == fb::BuiltinOperator_LSTM || v.code == fb::BuiltinOperator_RNN;
    return step ? std::vector<int>{v.batch, width} : stepsOf(v).shape(width);
}

// The backward direction's input width and both directions' auxiliary width.
template <class Variant> inline std::pair<int, int> directionInputs(const Variant& v)
{
    return {v.auxInputs > 0 && !v.auxWeights ? v.auxInputs : v.inputs, v.auxWeights ? v.auxInputs : 0};
}

// The two directions' cells (the backward one only for the bidirectional operator).
inline std::pair<cLstmWeights, cLstmWeights> lstmCells(const cLstmVariant& v)
{
    const auto [bwInputs, aux] = directionInputs(v);
    return {lstmWeights(v.fw, v.inputs, aux, 100), lstmWeights(v.bw, bwInputs, aux, 200)};
}

inline tBytes lstmVariantModel(const cLstmVariant& v, const tMutate& mutate = {})
{
    cModelBuilder b;
    const auto [fw, bw] = lstmCells(v);
    const int x = b.tensor("x", fb::TensorType_FLOAT32, sequenceShape(v, v.inputs));
    std::vector<int> graphInputs{x}, outputs;
    if (!bidirectional(v)) {
        std::vector<int> inputs(v.fw.layerNorm ? 24 : 20, -1);
        inputs[0] = x;
        placeLstm(b, inputs, fw, kLstmPositions, v.batch, "fw");
        outputs.push_back(b.tensor("y", fb::TensorType_FLOAT32, sequenceShape(v, fw.outputs)));
        if (v.code == fb::BuiltinOperator_LSTM) {
            fb::LSTMOptionsT o;
            o.fused_activation_function = v.options.activation;
            o.cell_clip = v.options.cellClip;
            o.proj_clip = v.options.projClip;
            b.op(v.code, inputs, outputs, options(o));
        } else {
            b.op(v.code, inputs, outputs,
                 lstmOptions(v.timeMajor, v.options.cellClip, v.options.projClip, v.options.activation));
        }
    } else {
        std::vector<int> inputs(48, -1);
        inputs[0] = x;
        if (v.auxInputs > 0) {
            inputs[39] = b.tensor("aux", fb::TensorType_FLOAT32, sequenceShape(v, v.auxInputs));
            graphInputs.push_back(inputs[39]);
        }
        placeLstm(b, inputs, fw, kForwardLstmPositions, v.batch, "fw");
        placeLstm(b, inputs, bw, kBackwardLstmPositions, v.batch, "bw");
        if (v.merge) {
            outputs.push_back(b.tensor("y", fb::TensorType_FLOAT32, sequenceShape(v, fw.outputs + bw.outputs)));
        } else {
            outputs.push_back(b.tensor("y_fw", fb::TensorType_FLOAT32, sequenceShape(v, fw.outputs)));
            outputs.push_back(b.tensor("y_bw", fb::TensorType_FLOAT32, sequenceShape(v, bw.outputs)));
        }
        fb::BidirectionalSequenceLSTMOptionsT o;
        o.fused_activation_function = v.options.activation;
        o.cell_clip = v.options.cellClip;
        o.proj_clip = v.options.projClip;
        o.merge_outputs = v.merge;
        o.time_major = v.timeMajor;
        b.op(v.code, inputs, outputs, options(o));
    }
    b.io(graphInputs, outputs);
    return finished(b, mutate);
}

// quantise: what a hybrid model's cells do to their vectors (rowQuantiser), empty for float32 weights.
inline std::vector<std::vector<double>> lstmVariantReference(const cLstmVariant& v, const tValues& in, int rounds,
                                                             const tRowQuantiser& quantise = {})
{
    const auto [fw, bw] = productCells(lstmCells(v), quantise);
    const cSteps s = stepsOf(v);
    const size_t rows = static_cast<size_t>(s.batch) * static_cast<size_t>(s.time);
    const float* aux = v.auxInputs > 0 ? in[1].data() : nullptr;
    const size_t fwOut = static_cast<size_t>(fw.outputs), bwOut = static_cast<size_t>(bw.outputs);
    if (!bidirectional(v)) {
        std::vector<double> y(rows * fwOut);
        lstmReferenceRun(fw, v.options, s, in[0].data(), nullptr, false, rounds, y, fwOut, 0, quantise);
        return {y};
    }
    const float* bwInput = v.auxInputs > 0 && !v.auxWeights ? aux : in[0].data();
    const float* both = v.auxWeights ? aux : nullptr;
    if (v.merge) {
        std::vector<double> y(rows * (fwOut + bwOut));
        lstmReferenceRun(fw, v.options, s, in[0].data(), both, false, rounds, y, fwOut + bwOut, 0, quantise);
        lstmReferenceRun(bw, v.options, s, bwInput, both, true, rounds, y, fwOut + bwOut, fwOut, quantise);
        return {y};
    }
    std::vector<double> yf(rows * fwOut), yb(rows * bwOut);
    lstmReferenceRun(fw, v.options, s, in[0].data(), both, false, rounds, yf, fwOut, 0, quantise);
    lstmReferenceRun(bw, v.options, s, bwInput, both, true, rounds, yb, bwOut, 0, quantise);
    return {yf, yb};
}

constexpr auto kLstm = fb::BuiltinOperator_LSTM;
constexpr auto kSequenceLstm = fb::BuiltinOperator_UNIDIRECTIONAL_SEQUENCE_LSTM;
constexpr auto kBidirectionalLstm = fb::BuiltinOperator_BIDIRECTIONAL_SEQUENCE_LSTM;
constexpr cLstmSpec kPlain{3};
constexpr cLstmSpec kLayerNorm{4, 0, false, false, false, true};

// ---- The RNN family.

struct cRnnVariant
{
    const char* label;
    fb::BuiltinOperator code;
    int batch, time, inputs, units;
    int bwUnits = 0;
    fb::ActivationFunctionType activation = fb::ActivationFunctionType_TANH;
    bool timeMajor = false, merge = false;
    int auxInputs = 0;
    bool auxWeights = false;
};

constexpr auto kRnn = fb::BuiltinOperator_RNN;
constexpr auto kSequenceRnn = fb::BuiltinOperator_UNIDIRECTIONAL_SEQUENCE_RNN;
constexpr auto kBidirectionalRnn = fb::BuiltinOperator_BIDIRECTIONAL_SEQUENCE_RNN;

inline std::pair<cRnnWeights, cRnnWeights> rnnCells(const cRnnVariant& v)
{
    const auto [bwInputs, aux] = directionInputs(v);
    return {rnnWeights(v.units, v.inputs, aux, 400), rnnWeights(v.bwUnits, bwInputs, aux, 500)};
}

inline tBytes rnnVariantModel(const cRnnVariant& v, const tMutate& mutate = {})
{
    cModelBuilder b;
    const auto [fw, bw] = rnnCells(v);
    const int x = b.tensor("x", fb::TensorType_FLOAT32, sequenceShape(v, v.inputs));
    std::vector<int> graphInputs{x}, outputs;
    if (v.code != kBidirectionalRnn) {
        std::vector<int> inputs(5, -1);
        inputs[0] = x;
        placeRnn(b, inputs, fw, 1, -1, v.batch, "fw");
        outputs.push_back(b.tensor("y", fb::TensorType_FLOAT32, sequenceShape(v, v.units)));
        if (v.code == kRnn) {
            fb::RNNOptionsT o;
            o.fused_activation_function = v.activation;
            b.op(v.code, inputs, outputs, options(o));
        } else {
            fb::SequenceRNNOptionsT o;
            o.fused_activation_function = v.activation;
            o.time_major = v.timeMajor;
            b.op(v.code, inputs, outputs, options(o));
        }
    } else {
        std::vector<int> inputs(12, -1);
        inputs[0] = x;
        placeRnn(b, inputs, fw, 1, 10, v.batch, "fw");
        placeRnn(b, inputs, bw, 5, 11, v.batch, "bw");
        if (v.auxInputs > 0) {
            inputs[9] = b.tensor("aux", fb::TensorType_FLOAT32, sequenceShape(v, v.auxInputs));
            graphInputs.push_back(inputs[9]);
        }
        if (v.merge) {
            outputs.push_back(b.tensor("y", fb::TensorType_FLOAT32, sequenceShape(v, v.units + v.bwUnits)));
        } else {
            outputs.push_back(b.tensor("y_fw", fb::TensorType_FLOAT32, sequenceShape(v, v.units)));
            outputs.push_back(b.tensor("y_bw", fb::TensorType_FLOAT32, sequenceShape(v, v.bwUnits)));
        }
        fb::BidirectionalSequenceRNNOptionsT o;
        o.fused_activation_function = v.activation;
        o.time_major = v.timeMajor;
        o.merge_outputs = v.merge;
        b.op(v.code, inputs, outputs, options(o));
    }
    b.io(graphInputs, outputs);
    return finished(b, mutate);
}

inline std::vector<std::vector<double>> rnnVariantReference(const cRnnVariant& v, const tValues& in, int rounds,
                                                            const tRowQuantiser& quantise = {})
{
    const auto [fw, bw] = productCells(rnnCells(v), quantise);
    const cSteps s = stepsOf(v);
    const size_t rows = static_cast<size_t>(s.batch) * static_cast<size_t>(s.time);
    const size_t fwOut = static_cast<size_t>(v.units), bwOut = static_cast<size_t>(v.bwUnits);
    const float* aux = v.auxInputs > 0 ? in[1].data() : nullptr;
    if (v.code != kBidirectionalRnn) {
        std::vector<double> y(rows * fwOut);
        rnnReferenceRun(fw, v.activation, s, in[0].data(), nullptr, false, rounds, y, fwOut, 0, quantise);
        return {y};
    }
    const float* bwInput = v.auxInputs > 0 && !v.auxWeights ? aux : in[0].data();
    const float* both = v.auxWeights ? aux : nullptr;
    const size_t stride = v.merge ? fwOut + bwOut : 0;
    std::vector<double> yf(rows * (v.merge ? stride : fwOut)), yb(v.merge ? 0 : rows * bwOut);
    rnnReferenceRun(fw, v.activation, s, in[0].data(), both, false, rounds, yf, v.merge ? stride : fwOut, 0, quantise);
    rnnReferenceRun(bw, v.activation, s, bwInput, both, true, rounds, v.merge ? yf : yb, v.merge ? stride : bwOut,
                    v.merge ? fwOut : 0, quantise);
    if (v.merge)
        return {yf};
    return {yf, yb};
}
} // namespace recurrentModels

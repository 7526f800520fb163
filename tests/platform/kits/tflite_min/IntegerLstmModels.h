/*
 * Draws small random LSTM models, packs each into a graph and works out the output codes it should
 * give. makeModel turns a cCase into a cModel, and both later steps read that one object:
 * modelBytes lays its codes and scales out as tensors, while reference runs the recurrence on the
 * same codes. A change to a scale, a weight layout or a gate number therefore has to be made in
 * both. Gates are numbered alike throughout: 0 admits new content, 1 keeps the old cell, 2 is the
 * tanh candidate and 3 opens the output.
 */
#pragma once
// Integer UNIDIRECTIONAL_SEQUENCE_LSTM models made at test time, with scales calibrated from their own weights and
// input range, and the integer LSTM's reference arithmetic written again in 64-bit from its formulas. The gates'
// fixed-point logistic and tanh series and the inverse square root of layer normalisation are not restated: the
// reference takes them from QuantizedArithmetic.h (whose int16 series its own test holds to the real functions).

#include "platform/kits/tflite_min/QuantizedArithmetic.h"
#include "tests/platform/kits/tflite_min/QuantizedReference.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace IntegerLstm {
using namespace QuantizedModels;

constexpr auto kInt16 = s::TensorType_INT16;
constexpr auto kInt32 = s::TensorType_INT32;

struct cCase
{
    std::string label;
    // Without projection the hidden vector becomes the output state directly, so outputs must
    // equal cells; only a projection lets them differ.
    int batch = 1, time = 3, inputs = 3, cells = 4, outputs = 4;
    bool timeMajor = false, coupled = false, peephole = false, projection = false, layerNorm = false;
    float cellClip = 0.0f, projClip = 0.0f;
    int inputZero = 0, stateZero = 0, hiddenZero = 0;
    // The cell state's scale is 2^cellExponent. The reference tells apart -12 to -9 (3 to 6
    // integer bits) and computes any other value as if it had 6.
    int cellExponent = -11;
    int seed = 1;
};

// Everything a model holds, in codes, with the scales it was calibrated to.
struct cModel
{
    cCase c;
    cQ input, state, hidden;
    float cellScale = 0.0f;
    // Indexed by gate, stored row by row with one row per cell; gate 0 stays empty in a coupled
    // model.
    std::array<std::vector<int8_t>, 4> w, r;
    std::array<float, 4> wScale{}, rScale{}, gateScale{}, normScale{};
    std::array<std::vector<int32_t>, 4> bias;
    std::array<std::vector<int16_t>, 4> norm;
    // Only three gates look at the cell: slots 0 and 1 serve gates 0 and 1, and slot 2 serves gate
    // 3.
    std::array<std::vector<int16_t>, 3> peep;
    std::array<float, 3> peepScale{};
    std::vector<int8_t> projection;
    float projectionScale = 0.0f;
    std::vector<int32_t> projectionBias;
    std::vector<int8_t> x;
};

// A coupled model has no gate 0, because its value is derived as 32767 minus gate 1.
inline bool hasGate(const cCase& c, size_t g)
{
    return g != 0 || !c.coupled;
}

inline float maxAbs(const std::vector<int8_t>& v)
{
    // Starting at 1 keeps the divisions by this result finite for an empty or all-zero vector.
    int m = 1;
    for (const int8_t e : v)
        m = std::max(m, std::abs(int{e}));
    return static_cast<float>(m);
}

// Real weights in (-0.6, 0.6) as int8 codes scaled to their largest magnitude; the scales calibrate the gates'
// intermediates (the largest sum a gate can reach) and the hidden state (tanh's range times the output gate).
inline cModel makeModel(const cCase& c)
{
    cModel m;
    m.c = c;
    const size_t cells = static_cast<size_t>(c.cells), outputs = static_cast<size_t>(c.outputs);
    const size_t inputs = static_cast<size_t>(c.inputs);
    m.input = {2.0f / 255.0f, c.inputZero};
    m.state = {1.0f / 128.0f, c.stateZero};
    // Without projection the hidden codes are the output codes, so both must share one record.
    m.hidden = c.projection ? cQ{1.0f / 128.0f, c.hiddenZero} : m.state;
    m.cellScale = std::ldexp(1.0f, c.cellExponent);
    // Each tensor takes the next seed. The factor 97 leaves room so that cases with neighbouring
    // seeds don't draw from the same ones.
    int seed = c.seed * 97;
    for (size_t g = 0; g < 4; ++g) {
        if (!hasGate(c, g))
            continue;
        m.w[g] = noise8(cells * inputs, ++seed);
        m.r[g] = noise8(cells * outputs, ++seed);
        // The largest code lands on a real magnitude of 0.6: a peak of 120 gives a scale of 0.005.
        m.wScale[g] = 0.6f / maxAbs(m.w[g]);
        m.rScale[g] = 0.6f / maxAbs(m.r[g]);
        // Inputs and states reach about 1 in magnitude, so 3 inputs and 4 outputs can sum to 0.6 *
        // 7 = 4.2; the extra 1 is headroom, and 5.2 is spread over the int16 range.
        const float gateBound = 0.6f * static_cast<float>(inputs + outputs) * 1.0f + 1.0f;
        m.gateScale[g] = gateBound / 32767.0f;
        m.bias[g] = biasValues(cells, ++seed);
        if (c.layerNorm) {
            m.normScale[g] = 1.0f / 1024.0f;
            m.norm[g].resize(cells);
            for (size_t k = 0; k < cells; ++k)
                m.norm[g][k] = static_cast<int16_t>(700 + 97 * ((k + g) % 7));
            // The bias is added after the normalisation, at the weights' scale times 2^-10.
            for (auto& b : m.bias[g])
                b = b * 64;
        }
    }
    if (c.peephole)
        for (size_t p = c.coupled ? 1 : 0; p < 3; ++p) {
            m.peep[p].resize(cells);
            const auto codes = noise8(cells, ++seed);
            for (size_t k = 0; k < cells; ++k)
                m.peep[p][k] = static_cast<int16_t>(codes[k] * 200);
            // The codes reach at most 128 * 200 = 25600, which fits int16, and this scale maps
            // that to 0.5.
            m.peepScale[p] = 0.5f / 25600.0f;
        }
    if (c.projection) {
        m.projection = noise8(outputs * cells, ++seed);
        m.projectionScale = 0.5f / maxAbs(m.projection);
        m.projectionBias = biasValues(outputs, ++seed);
    }
    m.x = noise8(static_cast<size_t>(c.batch * c.time) * inputs, ++seed);
    return m;
}

// A tensor of the graph by its name (the refusal cases' tweaks).
inline tflite::schema::TensorT& named(cModelBuilder& b, const std::string& name)
{
    // The reference returned points into the builder's graph, so edits through it end up in the
    // finished model. An unknown name throws rather than letting a tweak silently do nothing.
    for (auto& t : b.graph().tensors)
        if (t->name == name)
            return *t;
    throw std::runtime_error("no tensor " + name);
}

// tweak changes the finished graph (the refusal cases).
inline tBytes modelBytes(const cModel& m, const std::function<void(cModelBuilder&)>& tweak = {})
{
    const cCase& c = m.c;
    cModelBuilder b;
    const std::vector<int> in =
        c.timeMajor ? std::vector<int>{c.time, c.batch, c.inputs} : std::vector<int>{c.batch, c.time, c.inputs};
    const int x = qTensor(b, "x", in, m.input);
    // The operator finds its inputs by position, and -1 marks an optional one as absent. The last
    // four slots, for the normalisation weights, exist only with layer norm.
    std::vector<int> inputs(c.layerNorm ? 24 : 20, -1);
    inputs[0] = x;
    const auto scaled16 = [&](const std::string& name, const std::vector<int16_t>& v, float scale) {
        const int t = b.values(name, kInt16, {static_cast<int>(v.size())}, v);
        b.quantise(t, {scale}, {0});
        return t;
    };
    for (size_t g = 0; g < 4; ++g) {
        if (!hasGate(c, g))
            continue;
        const std::string n = std::to_string(g);
        inputs[1 + g] = qWeights(b, "w" + n, {c.cells, c.inputs}, m.w[g], {m.wScale[g]}, 0);
        inputs[5 + g] = qWeights(b, "r" + n, {c.cells, c.outputs}, m.r[g], {m.rScale[g]}, 0);
        inputs[12 + g] = b.values("b" + n, kInt32, {c.cells}, m.bias[g]);
        if (c.layerNorm)
            inputs[20 + g] = scaled16("n" + n, m.norm[g], m.normScale[g]);
    }
    if (c.peephole)
        for (size_t p = c.coupled ? 1 : 0; p < 3; ++p)
            inputs[9 + p] = scaled16("p" + std::to_string(p), m.peep[p], m.peepScale[p]);
    if (c.projection) {
        inputs[16] = qWeights(b, "projection", {c.outputs, c.cells}, m.projection, {m.projectionScale}, 0);
        inputs[17] = b.values("projection_bias", kInt32, {c.outputs}, m.projectionBias);
    }
    // Both states are variable tensors, which keep their contents between invocations; the
    // reference's rounds follow the same carry-over.
    inputs[18] = b.variable("output_state", kInt8, {c.batch, c.outputs});
    b.quantise(inputs[18], {m.state.scale}, {m.state.zero});
    inputs[19] = b.variable("cell_state", kInt16, {c.batch, c.cells});
    b.quantise(inputs[19], {m.cellScale}, {0});
    std::vector<int> out = in;
    out.back() = c.outputs;
    const int y = qTensor(b, "y", out, m.state);
    std::vector<int> intermediates;
    for (size_t g = 0; g < 4; ++g) {
        const int t = b.tensor("gate" + std::to_string(g), kInt16, {});
        // A coupled model leaves gate 0's scale at 0, yet the operator still gets an intermediate
        // for it, so 2^-12 stands in for the zero.
        b.quantise(t, {m.gateScale[g] > 0.0f ? m.gateScale[g] : 1.0f / 4096.0f}, {0});
        intermediates.push_back(t);
    }
    intermediates.push_back(qTensor(b, "hidden", {}, m.hidden));
    auto& op = b.op(s::BuiltinOperator_UNIDIRECTIONAL_SEQUENCE_LSTM, inputs, {y},
                    lstmOptions(c.timeMajor, c.cellClip, c.projClip));
    op.intermediates = intermediates;
    b.io({x}, {y});
    // Runs last, so a tweak sees the operator, its intermediates and the graph's inputs and
    // outputs in place.
    if (tweak)
        tweak(b);
    return b.finish();
}

// ---- The reference, one batch row at a time, 64-bit.

inline int16_t clamp16(int64_t v)
{
    // Saturates where a plain cast would wrap; the reference applies it after each partial sum, so
    // where it is called affects the result.
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

inline int8_t clamp8(int64_t v)
{
    return static_cast<int8_t>(std::clamp<int64_t>(v, -128, 127));
}

// Runs `rounds` passes over the sequence, the states carrying over; the output codes of the last.
inline std::vector<int8_t> reference(const cModel& m, int rounds = 1)
{
    namespace qa = tflite::quantized;
    const cCase& c = m.c;
    const size_t cells = static_cast<size_t>(c.cells), outputs = static_cast<size_t>(c.outputs);
    const size_t inputs = static_cast<size_t>(c.inputs);
    std::array<float, 4> gateScale{};
    // Without layer norm the sums go straight to 2^-12, the format the logistic and tanh take.
    // With it they use the calibrated scale first, and the normalisation brings them to 2^-12.
    for (size_t g = 0; g < 4; ++g)
        gateScale[g] = c.layerNorm ? m.gateScale[g] : 1.0f / 4096.0f;
    std::vector<int8_t> y(static_cast<size_t>(c.batch * c.time) * outputs);
    for (int b = 0; b < c.batch; ++b) {
        // Each batch row starts from a real zero, which is code stateZero for the output state and
        // 0 for the cell.
        std::vector<int64_t> h(outputs, c.stateZero), cell(cells, 0);
        for (int round = 0; round < rounds; ++round)
            for (int t = 0; t < c.time; ++t) {
                const size_t row =
                    c.timeMajor ? static_cast<size_t>(t * c.batch + b) : static_cast<size_t>(b * c.time + t);
                const int8_t* x = m.x.data() + row * inputs;
                std::array<std::vector<int64_t>, 4> gate;
                // Computes one gate for the whole row from h and cell as they stand at the call,
                // so the order of the calls matters.
                const auto run = [&](size_t g) {
                    gate[g].assign(cells, 0);
                    const auto mIn = refMultiplier(m.wScale[g] * m.input.scale / gateScale[g]);
                    const auto mRec = refMultiplier(m.rScale[g] * m.state.scale / gateScale[g]);
                    for (size_t k = 0; k < cells; ++k) {
                        // Without layer norm the bias joins the input sum before rescaling, so it
                        // counts in units of weight scale times input scale.
                        int64_t a = c.layerNorm ? 0 : m.bias[g][k], r = 0;
                        for (size_t i = 0; i < inputs; ++i)
                            a += int64_t{m.w[g][k * inputs + i]} * (x[i] - c.inputZero);
                        for (size_t i = 0; i < outputs; ++i)
                            r += int64_t{m.r[g][k * outputs + i]} * (h[i] - c.stateZero);
                        // The input and recurrent sums are rounded and saturated separately;
                        // adding them before scaling could change the last digit or hide a
                        // saturation.
                        int64_t v = clamp16(refScale(a, mIn));
                        v = clamp16(v + refScale(r, mRec));
                        if (c.peephole && g != 2) {
                            const size_t p = g == 3 ? 2 : g;
                            const auto mp = refMultiplier(
                                static_cast<float>(std::ldexp(1.0, c.cellExponent) * m.peepScale[p] / gateScale[g]));
                            v = clamp16(v + refScale(int64_t{m.peep[p][k]} * cell[k], mp));
                        }
                        gate[g][k] = v;
                    }
                    if (c.layerNorm) {
                        int64_t sum = 0, squares = 0;
                        for (const int64_t v : gate[g]) {
                            sum += v;
                            squares += v * v;
                        }
                        const int64_t n = c.cells;
                        // The mean carries 10 extra bits and the variance drops 20. For 1, 2, 3, 4
                        // the mean is 10 * 1024 / 4 = 2560 and the variance (30 * 262144 - 2560 *
                        // 2560) / 2^20 = 1.25, cut to 1.
                        const int64_t mean = sum * 1024 / n;
                        int64_t variance = (squares * ((int64_t{1} << 20) / n) - mean * mean) / (int64_t{1} << 20);
                        // Equal sums across the cells give no variance to invert, so a small
                        // positive one replaces it: 9 at a scale of 1/1024.
                        if (variance < 1)
                            variance = std::max<int64_t>(1, static_cast<int64_t>(10000 * m.normScale[g]));
                        const auto inverse = qa::inverseSqrt(static_cast<int32_t>(variance));
                        const auto mn = refMultiplier(m.normScale[g]);
                        for (size_t k = 0; k < cells; ++k) {
                            const int64_t rescaled =
                                refScale(1024 * gate[g][k] - mean, {inverse.multiplier, inverse.shift});
                            const int64_t weighted = rescaled * m.norm[g][k] + m.bias[g][k];
                            // Rounds halves away from zero: 1536 becomes 2 and -1536 becomes -2.
                            const int64_t unscaled = (weighted > 0 ? weighted + 512 : weighted - 512) / 1024;
                            // The extra 12 in the shift yields codes at 2^-12: at a scale of
                            // 1/1024, 1024 stands for 1.0 and becomes 4096.
                            gate[g][k] = clamp16(refScale(unscaled, {mn.m, mn.shift + 12}));
                        }
                    }
                    for (auto& v : gate[g]) {
                        const auto f = qa::cFixed<3, int16_t>::fromRaw(static_cast<int16_t>(v));
                        // From here the gate holds fractions of 2^15, no longer sums.
                        v = g == 2 ? qa::tanh(f).raw : qa::logistic(f).raw;
                    }
                };
                if (!c.coupled)
                    run(0);
                run(1);
                run(2);
                // The limit in cell codes: a clip of 1.0 at 2^-11 is 2048. Zero means no clipping.
                const int16_t cellClip =
                    c.cellClip > 0 ? static_cast<int16_t>(std::min(c.cellClip / m.cellScale, 32767.0f)) : 0;
                for (size_t k = 0; k < cells; ++k) {
                    const int64_t open = c.coupled ? 32767 - gate[1][k] : gate[0][k];
                    // Gate times cell drops 15 bits to stay at the cell's scale. Gate times
                    // candidate is at 2^-30, so reaching 2^-11 takes a shift of 30 - 11 = 19.
                    int64_t v = clamp16(roundShift(gate[1][k] * cell[k], 15) +
                                        roundShift(open * gate[2][k], 30 + c.cellExponent));
                    if (cellClip > 0)
                        v = std::clamp<int64_t>(v, -cellClip, cellClip);
                    cell[k] = v;
                }
                // Runs after the cell update because its peephole reads the new cell, while h
                // still holds the previous step's output.
                run(3);
                // The hidden state's codes are offset by the negated zero point of its record (as the reference
                // runtime does; without projection they are the output's codes).
                const int64_t hiddenZero = -m.hidden.zero;
                // The gate and the tanh each carry 15 fractional bits, so their product is at
                // 2^-30. At a hidden scale of 1/128 a full product comes to about 128 and
                // saturates to 127.
                const auto mh = refMultiplier(static_cast<float>(std::ldexp(1.0, -30) / m.hidden.scale));
                std::vector<int64_t> hidden(cells);
                for (size_t k = 0; k < cells; ++k) {
                    const int16_t th = [&] {
                        const auto v = static_cast<int16_t>(cell[k]);
                        // The cell's scale fixes its integer bits, and so which fixed-point tanh
                        // fits: -11 gives 4.
                        switch (15 + c.cellExponent) {
                        case 3:
                            return qa::tanh(qa::cFixed<3, int16_t>::fromRaw(v)).raw;
                        case 4:
                            return qa::tanh(qa::cFixed<4, int16_t>::fromRaw(v)).raw;
                        case 5:
                            return qa::tanh(qa::cFixed<5, int16_t>::fromRaw(v)).raw;
                        default:
                            return qa::tanh(qa::cFixed<6, int16_t>::fromRaw(v)).raw;
                        }
                    }();
                    hidden[k] = clamp8(refScale(gate[3][k] * th, mh) + hiddenZero);
                }
                if (c.projection) {
                    const auto mp = refMultiplier(m.projectionScale * m.hidden.scale / m.state.scale);
                    // The limit in state codes: a clip of 0.5 at 1/128 is 64, and 0 turns clipping
                    // off.
                    const int64_t clip =
                        c.projClip > 0 ? static_cast<int64_t>(std::min(c.projClip / m.state.scale, 127.0f)) : 0;
                    for (size_t o = 0; o < outputs; ++o) {
                        int64_t a = m.projectionBias[o];
                        for (size_t k = 0; k < cells; ++k)
                            a += int64_t{m.projection[o * cells + k]} * (hidden[k] - hiddenZero);
                        int64_t v = clamp8(refScale(a, mp) + c.stateZero);
                        h[o] = clip > 0 ? std::clamp(v, -clip, clip) : v;
                    }
                } else {
                    h = hidden;
                }
                // Each round overwrites the same rows, which leaves the last round's codes.
                for (size_t o = 0; o < outputs; ++o)
                    y[row * outputs + o] = static_cast<int8_t>(h[o]);
            }
    }
    return y;
}
} // namespace IntegerLstm

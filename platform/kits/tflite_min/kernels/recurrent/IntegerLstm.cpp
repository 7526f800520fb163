// UNIDIRECTIONAL_SEQUENCE_LSTM in the integer form converters write with full-integer quantisation: int8 input,
// weights and output state, int16 cell state of a power-of-two scale, int32 biases, int16 peepholes and layer
// normalisation weights, and five intermediate tensors whose scales fix the gates' resolution before layer
// normalisation (the first four) and the hidden state's quantisation before the projection (the fifth). Gates are
// int16 in Q3.12 before their activations and Q0.15 after; every step is the reference integer arithmetic.

#include "platform/kits/tflite_min/QuantizedKernels.h"
#include "platform/kits/tflite_min/kernels/recurrent/Recurrence.h"
#include "platform/kits/tflite_min/kernels/recurrent/WideProducts.h"

#include <array>
#include <memory>

#include <emmintrin.h>

namespace tflite {
using namespace schema;

namespace {
constexpr const char* kKernel = "UNIDIRECTIONAL_SEQUENCE_LSTM";
constexpr size_t kGates = 4; // input, forget, cell, output
constexpr size_t kIntermediates = 5;
constexpr size_t kInputWeights = 1, kRecurrentWeights = 5, kPeepholes = 9, kBiases = 12, kProjectionWeights = 16,
                 kProjectionBias = 17, kOutputState = 18, kCellState = 19, kLayerNorm = 20;
// Cell scales 2^-15 .. 2^-9: the cell's tanh reads it with 15 + exponent integer bits.
constexpr int kCellExponentLow = -15, kCellExponentHigh = -9;
constexpr double kMultiplierLimit = 1073741824.0; // 2^30
constexpr float kLayerNormLimit = 131072.0f;      // 2^17

struct cIntegerLstm
{
    cSequence s;
    int inputs = 0, cells = 0, outputs = 0;
    bool coupled = false, peephole = false, projection = false, layerNorm = false;
    std::array<const TfLiteTensor*, kGates> inputWeights{}, recurrentWeights{}, biases{}, layerNormWeights{};
    std::array<const TfLiteTensor*, 3> peepholes{};
    const TfLiteTensor* projectionWeights = nullptr;
    const TfLiteTensor* projectionBias = nullptr;
    TfLiteTensor* outputState = nullptr;
    TfLiteTensor* cellState = nullptr;
    std::array<q::cMultiplier, kGates> inputScale{}, recurrentScale{}, peepholeScale{}, layerNormScale{};
    std::array<int32_t, kGates> varianceGuard{};
    q::cMultiplier hiddenScale, projectionScale;
    int32_t inputZero = 0, outputZero = 0, hiddenZero = 0;
    int cellExponent = 0;
    int16_t cellClip = 0;
    int8_t projectionClip = 0;
};

float scaleOf(const TfLiteTensor* t)
{
    return t->params.scale;
}

// One scale, positive and finite, and a zero point the type holds (zero where the arithmetic assumes it).
bool recordValid(const TfLiteTensor* t, TfLiteType type, bool zeroAtZero)
{
    return t != nullptr && quantisedAs(t, type) && (!zeroAtZero || t->params.zero_point == 0);
}

// A multiplier from a real scale as the reference forms it, or false when the scale is not finite, not positive
// or not below 2^30.
bool effective(double scale, q::cMultiplier& m)
{
    if (!std::isfinite(scale) || scale <= 0.0 || scale >= kMultiplierLimit)
        return false;
    m = q::quantizeMultiplier(scale);
    return true;
}

const TfLiteTensor* intermediate(cKernelContext& context, const cNode& node, size_t i)
{
    const auto* list = node.op->intermediates();
    if (list == nullptr || list->size() != kIntermediates)
        return nullptr;
    const int index = list->Get(static_cast<flatbuffers::uoffset_t>(i));
    return index >= 0 && static_cast<size_t>(index) < context.tensors.size()
               ? &context.tensors[static_cast<size_t>(index)]
               : nullptr;
}

// An intermediate's record: one positive finite scale and a zero point its type holds.
bool intermediateValid(const TfLiteTensor* t)
{
    return t != nullptr && isIntegerType(t->type) && quantisedAs(t, t->type);
}

const char* bindTensors(cKernelContext& context, const cNode& node, cIntegerLstm& l)
{
    const auto in = [&](size_t i) { return node.input(context, i); };
    const auto* o = node.op->builtin_options_as_UnidirectionalSequenceLSTMOptions();
    // The integer cell's gate and output activations are tanh whatever valid activation the options name, as in
    // the reference.
    if (o == nullptr || o->diagonal_recurrent_tensors() ||
        !recurrentOptionsValid({o->fused_activation_function(), o->cell_clip(), o->proj_clip()}))
        return "missing or unsupported options";
    if (node.inputs.size() != 20 && node.inputs.size() != 24)
        return "20 or 24 inputs expected";
    if (node.outputs.size() != 1)
        return "one output expected";
    const TfLiteTensor* input = in(0);
    if (!recordValid(input, kTfLiteInt8, false) || input->dims->size != 3)
        return "a quantised int8 input of rank 3 expected";
    l.s.timeMajor = o->time_major();
    l.s.time = input->dims->data[l.s.timeMajor ? 0 : 1];
    l.s.batch = input->dims->data[l.s.timeMajor ? 1 : 0];
    l.inputs = input->dims->data[2];
    const TfLiteTensor* forget = in(kInputWeights + 1);
    const TfLiteTensor* recurrent = in(kRecurrentWeights + 1);
    if (forget == nullptr || forget->dims->size != 2 || recurrent == nullptr || recurrent->dims->size != 2)
        return "input and recurrent weights of rank 2 expected";
    l.cells = forget->dims->data[0];
    l.outputs = recurrent->dims->data[1];
    if (l.cells <= 0 || l.outputs <= 0 || l.inputs <= 0)
        return "cells, outputs and inputs above zero expected";
    l.coupled = in(kInputWeights) == nullptr;
    l.peephole = in(kPeepholes + 1) != nullptr;
    l.projection = in(kProjectionWeights) != nullptr;
    l.layerNorm = node.inputs.size() == 24 && in(kLayerNorm + 1) != nullptr;
    for (size_t g = 0; g < kGates; ++g) {
        const bool has = g != 0 || !l.coupled;
        const TfLiteTensor* w = in(kInputWeights + g);
        const TfLiteTensor* r = in(kRecurrentWeights + g);
        const TfLiteTensor* b = in(kBiases + g);
        const TfLiteTensor* n = l.layerNorm ? in(kLayerNorm + g) : nullptr;
        if (!has) {
            if (w != nullptr || r != nullptr || b != nullptr || n != nullptr ||
                (l.peephole && in(kPeepholes) != nullptr))
                return "the coupled form has no input gate tensors";
            continue;
        }
        if (!recordValid(w, kTfLiteInt8, true) || !sameDims(w, {l.cells, l.inputs}) ||
            !recordValid(r, kTfLiteInt8, true) || !sameDims(r, {l.cells, l.outputs}))
            return "int8 weights [cells, inputs] and [cells, outputs] of one scale and zero point 0 expected";
        if (b == nullptr || b->type != kTfLiteInt32 || !sameDims(b, {l.cells}))
            return "int32 gate biases [cells] expected";
        if (l.layerNorm && (!recordValid(n, kTfLiteInt16, true) || !sameDims(n, {l.cells})))
            return "int16 layer normalisation weights [cells] of one scale expected";
        l.inputWeights[g] = w;
        l.recurrentWeights[g] = r;
        l.biases[g] = b;
        l.layerNormWeights[g] = n;
    }
    if (l.peephole)
        for (size_t p = l.coupled ? 1 : 0; p < 3; ++p) {
            const TfLiteTensor* t = in(kPeepholes + p);
            if (!recordValid(t, kTfLiteInt16, true) || !sameDims(t, {l.cells}))
                return "int16 peepholes [cells] of one scale expected";
            l.peepholes[p] = t;
        }
    if (l.projection) {
        l.projectionWeights = in(kProjectionWeights);
        l.projectionBias = in(kProjectionBias);
        if (!recordValid(l.projectionWeights, kTfLiteInt8, true) ||
            !sameDims(l.projectionWeights, {l.outputs, l.cells}))
            return "int8 projection weights [outputs, cells] of one scale and zero point 0 expected";
        if (l.projectionBias != nullptr &&
            (l.projectionBias->type != kTfLiteInt32 || !sameDims(l.projectionBias, {l.outputs})))
            return "an int32 projection bias [outputs] expected";
    } else if (in(kProjectionBias) != nullptr || l.cells != l.outputs) {
        return "without projection, no projection bias and as many outputs as cells expected";
    }
    l.outputState = node.input(context, kOutputState);
    l.cellState = node.input(context, kCellState);
    if (l.outputState == nullptr || !l.outputState->is_variable || !recordValid(l.outputState, kTfLiteInt8, false) ||
        countOf(*l.outputState) != static_cast<size_t>(l.s.batch) * static_cast<size_t>(l.outputs))
        return "a variable int8 output state of batch * outputs elements expected";
    if (l.cellState == nullptr || !l.cellState->is_variable || !recordValid(l.cellState, kTfLiteInt16, true) ||
        countOf(*l.cellState) != static_cast<size_t>(l.s.batch) * static_cast<size_t>(l.cells))
        return "a variable int16 cell state of batch * cells elements, zero point 0, expected";
    const TfLiteTensor* output = node.output(context, 0);
    if (!recordValid(output, kTfLiteInt8, false))
        return "a quantised int8 output expected";
    return nullptr;
}

// The multipliers, zero points and clips from the quantisation records, checked.
const char* bindArithmetic(cKernelContext& context, const cNode& node, cIntegerLstm& l)
{
    int exponent = 0;
    const float cellScale = scaleOf(l.cellState);
    if (std::frexp(cellScale, &exponent) != 0.5f || exponent - 1 < kCellExponentLow || exponent - 1 > kCellExponentHigh)
        return "a cell state scale of 2^-15 .. 2^-9 expected";
    l.cellExponent = exponent - 1;
    std::array<float, kIntermediates> scales{};
    for (size_t i = 0; i < kIntermediates; ++i) {
        const TfLiteTensor* t = intermediate(context, node, i);
        // Without layer normalisation the gates sum in Q3.12 whatever the first four records hold.
        if (i < kGates && !l.layerNorm) {
            scales[i] = 1.0f / 4096.0f;
            continue;
        }
        if (!intermediateValid(t))
            return "five quantised intermediate tensors expected";
        scales[i] = scaleOf(t);
    }
    const TfLiteTensor* hidden = intermediate(context, node, 4);
    if (hidden->params.zero_point < -127 || hidden->params.zero_point > 127)
        return "a hidden state zero point in int8's range expected";
    // The reference offsets the hidden codes by the negated zero point of this record (consistently into the
    // projection; without one, the output's codes carry it).
    l.hiddenZero = -hidden->params.zero_point;
    l.inputZero = node.input(context, 0)->params.zero_point;
    l.outputZero = l.outputState->params.zero_point;
    const float inputScale = scaleOf(node.input(context, 0));
    const float stateScale = scaleOf(l.outputState);
    const double cellPower = std::pow(2.0, l.cellExponent);
    bool ok = true;
    for (size_t g = 0; g < kGates; ++g) {
        if (l.inputWeights[g] == nullptr)
            continue;
        const float toInput = scaleOf(l.inputWeights[g]) * inputScale / scales[g];
        const float toRecurrent = scaleOf(l.recurrentWeights[g]) * stateScale / scales[g];
        ok = ok && effective(toInput, l.inputScale[g]) && effective(toRecurrent, l.recurrentScale[g]);
        const size_t p = g == 3 ? 2 : g;
        if (l.peephole && g != 2) {
            const auto toCell = static_cast<float>(cellPower * scaleOf(l.peepholes[p]) / scales[g]);
            ok = ok && effective(toCell, l.peepholeScale[g]);
        }
        if (l.layerNorm) {
            // Its multiplier is applied 2^12 larger, and 10000 times it is the variance's floor.
            const float n = scaleOf(l.layerNormWeights[g]);
            ok = ok && n < kLayerNormLimit && effective(n, l.layerNormScale[g]);
            if (ok)
                l.varianceGuard[g] = std::max(int32_t{1}, static_cast<int32_t>(10000 * n));
        }
    }
    const auto hiddenScale = static_cast<float>(std::pow(2.0, -15) / scales[4] * std::pow(2.0, -15));
    ok = ok && effective(hiddenScale, l.hiddenScale);
    if (l.projection)
        ok = ok && effective(scaleOf(l.projectionWeights) * scales[4] / stateScale, l.projectionScale);
    if (!ok)
        return "effective scales positive, finite and below 2^30 expected";
    const auto* o = node.op->builtin_options_as_UnidirectionalSequenceLSTMOptions();
    l.cellClip = o->cell_clip() > 0.0f
                     ? static_cast<int16_t>(std::clamp(o->cell_clip() / cellScale, -32768.0f, 32767.0f))
                     : int16_t{0};
    l.projectionClip =
        o->proj_clip() > 0.0f
            ? static_cast<int8_t>(std::clamp(o->proj_clip() / scaleOf(node.output(context, 0)), -128.0f, 127.0f))
            : int8_t{0};
    return nullptr;
}

const char* bindLstm(cKernelContext& context, const cNode& node, cIntegerLstm& l)
{
    if (const char* why = bindTensors(context, node, l))
        return why;
    return bindArithmetic(context, node, l);
}

int16_t saturate16(int64_t v)
{
    return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

int8_t saturate8(int64_t v)
{
    return static_cast<int8_t>(std::clamp<int64_t>(v, INT8_MIN, INT8_MAX));
}

// bias + zero * (each row's sum): the zero point's share of a matrix product, folded in once per Invoke.
void foldBias(const TfLiteTensor* weights, const TfLiteTensor* bias, int32_t zero, int32_t* folded)
{
    const int rows = weights->dims->data[0], columns = weights->dims->data[1];
    for (int r = 0; r < rows; ++r) {
        int32_t sum = 0;
        for (int c = 0; c < columns; ++c)
            sum += weights->data.int8[static_cast<size_t>(r) * columns + c];
        const int32_t b = bias != nullptr ? bias->data.i32[r] : 0;
        folded[r] = q::wrappingAdd(b, q::wrappingMul(sum, zero));
    }
}

// The four lanes' sums of a, b, c and d, in that order.
__m128i laneSums(__m128i a, __m128i b, __m128i c, __m128i d)
{
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

__m128i load(const int16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// A matrix of int16 rows padded to a multiple of 16 (rows to a multiple of 4, with zero rows) times vectors padded
// alike: out[v * rows + r] = folded[r] + w[r] . x[v], wrapping as int32 sums do. Vectors go two at a time and rows
// four at a time, so that each weight loaded serves two vectors; with AVX2 when the node may use the processor's
// wider instructions (the engines' setting), with SSE2 otherwise. Both give the same exact sums.
struct cRows
{
    std::vector<int16_t> w;
    std::vector<int32_t> folded;
    size_t rows = 0, stride = 0;

    void resize(size_t n, size_t depth)
    {
        rows = (n + 3) / 4 * 4;
        stride = (depth + 15) / 16 * 16;
        w.assign(rows * stride, 0);
        folded.assign(rows, 0);
    }

    // Rows from first on from int8 weights [n, depth] with the zero point's share and bias folded in.
    void set(size_t first, const TfLiteTensor* weights, const TfLiteTensor* bias, int32_t zero)
    {
        const size_t n = static_cast<size_t>(weights->dims->data[0]),
                     depth = static_cast<size_t>(weights->dims->data[1]);
        for (size_t r = 0; r < n; ++r)
            std::copy_n(weights->data.int8 + r * depth, depth,
                        w.begin() + static_cast<ptrdiff_t>((first + r) * stride));
        foldBias(weights, bias, zero, folded.data() + first);
    }

    void products(const int16_t* x, size_t vectors, int32_t* out, bool wide) const
    {
        if (wide) {
            dravelWideProducts(w.data(), rows, stride, x, vectors, folded.data(), out);
            return;
        }
        size_t v = 0;
        for (; v + 2 <= vectors; v += 2)
            productsOf<true>(x + v * stride, x + (v + 1) * stride, out + v * rows);
        if (v < vectors)
            productsOf<false>(x + v * stride, nullptr, out + v * rows);
    }

    // One vector, or two (as many accumulators as SSE2's registers hold beside the loads),
    // through all rows.
    template <bool Two> void productsOf(const int16_t* x0, const int16_t* x1, int32_t* out) const
    {
        for (size_t r = 0; r < rows; r += 4) {
            const int16_t* w0 = w.data() + r * stride;
            __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
            for (size_t k = 0; k < stride; k += 8) {
                const __m128i p = load(x0 + k);
                const __m128i w0k = load(w0 + k), w1k = load(w0 + stride + k);
                const __m128i w2k = load(w0 + 2 * stride + k), w3k = load(w0 + 3 * stride + k);
                a0 = _mm_add_epi32(a0, _mm_madd_epi16(w0k, p));
                a1 = _mm_add_epi32(a1, _mm_madd_epi16(w1k, p));
                a2 = _mm_add_epi32(a2, _mm_madd_epi16(w2k, p));
                a3 = _mm_add_epi32(a3, _mm_madd_epi16(w3k, p));
                if constexpr (Two) {
                    const __m128i q = load(x1 + k);
                    b0 = _mm_add_epi32(b0, _mm_madd_epi16(w0k, q));
                    b1 = _mm_add_epi32(b1, _mm_madd_epi16(w1k, q));
                    b2 = _mm_add_epi32(b2, _mm_madd_epi16(w2k, q));
                    b3 = _mm_add_epi32(b3, _mm_madd_epi16(w3k, q));
                }
            }
            const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(folded.data() + r));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r), _mm_add_epi32(f, laneSums(a0, a1, a2, a3)));
            if constexpr (Two)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + rows + r),
                                 _mm_add_epi32(f, laneSums(b0, b1, b2, b3)));
        }
    }
};

// A function of the int16 gates and cells tabulated over all 2^16 codes, made once per process.
using tTable = std::array<int16_t, 65536>;

template <class F> std::unique_ptr<const tTable> tabulate(F f)
{
    auto t = std::make_unique<tTable>();
    for (int raw = INT16_MIN; raw <= INT16_MAX; ++raw)
        (*t)[static_cast<uint16_t>(raw)] = f(static_cast<int16_t>(raw));
    return t;
}

const tTable& logisticTable()
{
    static const auto table = tabulate([](int16_t v) { return q::logistic(q::cFixed<3, int16_t>::fromRaw(v)).raw; });
    return *table;
}

template <int IntegerBits> const tTable& tanhTable()
{
    static const auto table =
        tabulate([](int16_t v) { return q::tanh(q::cFixed<IntegerBits, int16_t>::fromRaw(v)).raw; });
    return *table;
}

// tanh read with integerBits (0 .. 6) integer bits.
const tTable& tanhTable(int integerBits)
{
    using tGet = const tTable& (*)();
    static constexpr tGet kTables[] = {tanhTable<0>, tanhTable<1>, tanhTable<2>, tanhTable<3>,
                                       tanhTable<4>, tanhTable<5>, tanhTable<6>};
    return kTables[integerBits]();
}

int16_t lookUp(const tTable& t, int16_t v)
{
    return t[static_cast<uint16_t>(v)];
}

// Layer normalisation of a row of gate sums in integers: the mean and variance with 2^10 more resolution, the
// inverse standard deviation as a multiplier, then weights, bias and the layer's scale back to Q3.12.
void layerNormalise(int16_t* gate, int n, const int16_t* weights, const int32_t* bias, q::cMultiplier scale,
                    int32_t varianceGuard)
{
    constexpr int64_t kTwoTo20 = int64_t{1} << 20;
    int64_t sum = 0, sumSquares = 0;
    for (int j = 0; j < n; ++j) {
        sum += gate[j];
        sumSquares += int64_t{gate[j]} * gate[j];
    }
    const auto mean = static_cast<int32_t>(sum * 1024 / n);
    const int64_t perElement = kTwoTo20 / n;
    auto variance = static_cast<int32_t>((sumSquares * perElement - int64_t{mean} * mean) / kTwoTo20);
    if (variance < 1)
        variance = varianceGuard;
    const q::cMultiplier inverse = q::inverseSqrt(variance);
    for (int j = 0; j < n; ++j) {
        const int32_t shifted = q::wrappingSub(q::wrappingMul(1024, gate[j]), mean);
        const int32_t rescaled = q::multiplyByQuantizedMultiplier(shifted, inverse);
        const int64_t weighted = int64_t{q::wrappingMul(rescaled, weights[j])} + bias[j];
        const auto unscaled = static_cast<int32_t>((weighted > 0 ? weighted + 512 : weighted - 512) / 1024);
        gate[j] = saturate16(q::multiplyByQuantizedMultiplier(unscaled, scale.multiplier, scale.shift + 12));
    }
}

bool wideProductsRun()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Steps whose input products one matrix product makes at a time.
constexpr size_t kStepsAtOnce = 32;

// What a run allocates: the weights' padded rows with their folded biases, a chunk of steps' inputs, sums and
// gates, and one step's vectors, as evalIntegerLstm sizes them.
int64_t integerLstmRunBytes(const cIntegerLstm& l)
{
    const auto padded = [](int64_t n, int64_t to) { return (n + to - 1) / to * to; };
    const int64_t cells = l.cells, outputs = l.outputs, inputs = l.inputs;
    const int64_t gateRows = (l.coupled ? kGates - 1 : kGates) * cells, rows = padded(gateRows, 4);
    const int64_t projectionRows = l.projection ? padded(outputs, 4) : 0;
    const int64_t steps = std::min<int64_t>(kStepsAtOnce, l.s.time);
    const int64_t weights = rows * (padded(inputs, 16) + padded(outputs, 16)) * 2 + 2 * rows * 4 +
                            projectionRows * (padded(cells, 16) * 2 + 4);
    const int64_t chunk = steps * (padded(inputs, 16) * 2 + rows * 4 + gateRows * 2);
    const int64_t step =
        (padded(outputs, 16) + padded(cells, 16)) * 2 + std::max(rows, projectionRows) * 4 + kGates * cells * 2 + cells;
    return weights + chunk + step;
}

void evalIntegerLstm(cKernelContext& context, const cNode& node)
{
    cIntegerLstm l;
    bindLstm(context, node, l);
    const size_t cells = static_cast<size_t>(l.cells), outputs = static_cast<size_t>(l.outputs);
    const size_t inputs = static_cast<size_t>(l.inputs);
    // The gates' rows stacked (input gate, forget, cell, output; without the input gate when coupled), each gate's
    // products at first[g].
    const size_t firstGate = l.coupled ? 1 : 0;
    std::array<size_t, kGates> first{};
    for (size_t g = firstGate; g < kGates; ++g)
        first[g] = (g - firstGate) * cells;
    const size_t gateRows = (kGates - firstGate) * cells;
    cRows inputRows, recurrentRows, projectionRows;
    inputRows.resize(gateRows, inputs);
    recurrentRows.resize(gateRows, outputs);
    for (size_t g = firstGate; g < kGates; ++g) {
        // With layer normalisation the bias joins after the normalisation.
        inputRows.set(first[g], l.inputWeights[g], l.layerNorm ? nullptr : l.biases[g], -l.inputZero);
        recurrentRows.set(first[g], l.recurrentWeights[g], nullptr, -l.outputZero);
    }
    if (l.projection) {
        projectionRows.resize(outputs, cells);
        projectionRows.set(0, l.projectionWeights, l.projectionBias, -l.hiddenZero);
    }
    const bool wide = context.native && wideProductsRun();
    const size_t steps = std::min(kStepsAtOnce, static_cast<size_t>(l.s.time));
    std::vector<int16_t> x16(steps * inputRows.stride, 0), state16(recurrentRows.stride, 0),
        hidden16(projectionRows.stride, 0);
    std::vector<int32_t> inputSums(steps * inputRows.rows), sums(std::max(recurrentRows.rows, projectionRows.rows));
    std::vector<int16_t> inputGates(steps * gateRows), gates(kGates * cells);
    std::vector<int8_t> hidden(cells);
    const tTable& logistic = logisticTable();
    const tTable& tanh = tanhTable(3);
    const tTable& cellTanh = tanhTable(15 + l.cellExponent);
    const int8_t* input = node.input(context, 0)->data.int8;
    int8_t* output = node.output(context, 0)->data.int8;
    const int shiftInputTimesCell = 30 + l.cellExponent;

    // The gate sums of step s of a chunk: its input products (made for the chunk), the recurrent products, the
    // peepholes, the normalisation and the activation.
    const auto gate = [&](size_t g, size_t s, const int16_t* cell) {
        int16_t* out = gates.data() + g * cells;
        const int16_t* in = inputGates.data() + s * gateRows + first[g];
        const int32_t* recurrent = sums.data() + first[g];
        for (size_t k = 0; k < cells; ++k)
            out[k] = saturate16(int64_t{q::multiplyByQuantizedMultiplier(recurrent[k], l.recurrentScale[g])} + in[k]);
        if (l.peephole && g != 2) {
            const int16_t* p = l.peepholes[g == 3 ? 2 : g]->data.i16;
            for (size_t k = 0; k < cells; ++k)
                out[k] = saturate16(
                    int64_t{q::multiplyByQuantizedMultiplier(int32_t{p[k]} * cell[k], l.peepholeScale[g])} + out[k]);
        }
        if (l.layerNorm)
            layerNormalise(out, l.cells, l.layerNormWeights[g]->data.i16, l.biases[g]->data.i32, l.layerNormScale[g],
                           l.varianceGuard[g]);
        const tTable& activation = g != 2 ? logistic : tanh;
        for (size_t k = 0; k < cells; ++k)
            out[k] = lookUp(activation, out[k]);
    };

    for (int b = 0; b < l.s.batch; ++b) {
        int8_t* state = l.outputState->data.int8 + static_cast<size_t>(b) * outputs;
        int16_t* cell = l.cellState->data.i16 + static_cast<size_t>(b) * cells;
        for (int t0 = 0; t0 < l.s.time; t0 += static_cast<int>(steps)) {
            const size_t chunk = std::min(steps, static_cast<size_t>(l.s.time - t0));
            for (size_t s = 0; s < chunk; ++s)
                std::copy_n(input + l.s.row(b, t0 + static_cast<int>(s)) * inputs, inputs,
                            x16.begin() + static_cast<ptrdiff_t>(s * inputRows.stride));
            inputRows.products(x16.data(), chunk, inputSums.data(), wide);
            // The gates start from zero: the input products' scaled sums saturated are where each step begins.
            for (size_t s = 0; s < chunk; ++s)
                for (size_t g = firstGate; g < kGates; ++g) {
                    const int32_t* from = inputSums.data() + s * inputRows.rows + first[g];
                    int16_t* to = inputGates.data() + s * gateRows + first[g];
                    for (size_t k = 0; k < cells; ++k)
                        to[k] = saturate16(q::multiplyByQuantizedMultiplier(from[k], l.inputScale[g]));
                }
            for (size_t s = 0; s < chunk; ++s) {
                const size_t row = l.s.row(b, t0 + static_cast<int>(s));
                std::copy_n(state, outputs, state16.begin());
                recurrentRows.products(state16.data(), 1, sums.data(), wide);
                if (!l.coupled)
                    gate(0, s, cell);
                gate(1, s, cell);
                gate(2, s, cell);
                const int16_t* in = gates.data();
                const int16_t* forget = gates.data() + cells;
                const int16_t* candidate = gates.data() + 2 * cells;
                for (size_t k = 0; k < cells; ++k) {
                    const auto kept = static_cast<int16_t>(q::roundingDivideByPOT(int32_t{forget[k]} * cell[k], 15));
                    const int32_t open = l.coupled ? 32767 - forget[k] : in[k];
                    const auto added = static_cast<int16_t>(q::roundingDivideByPOT(
                        static_cast<int16_t>(open) * int32_t{candidate[k]}, shiftInputTimesCell));
                    int16_t c = saturate16(int32_t{kept} + added);
                    if (l.cellClip > 0)
                        c = std::clamp<int16_t>(c, static_cast<int16_t>(-l.cellClip), l.cellClip);
                    cell[k] = c;
                }
                gate(3, s, cell);
                const int16_t* out = gates.data() + 3 * cells;
                for (size_t k = 0; k < cells; ++k)
                    hidden[k] = saturate8(int64_t{q::multiplyByQuantizedMultiplier(
                                              int32_t{out[k]} * lookUp(cellTanh, cell[k]), l.hiddenScale)} +
                                          l.hiddenZero);
                if (l.projection) {
                    std::copy(hidden.begin(), hidden.end(), hidden16.begin());
                    projectionRows.products(hidden16.data(), 1, sums.data(), wide);
                    for (size_t r = 0; r < outputs; ++r) {
                        int8_t v = saturate8(int64_t{q::multiplyByQuantizedMultiplier(sums[r], l.projectionScale)} +
                                             l.outputZero);
                        if (l.projectionClip > 0)
                            v = std::clamp<int8_t>(v, static_cast<int8_t>(-l.projectionClip), l.projectionClip);
                        state[r] = v;
                    }
                } else {
                    std::copy(hidden.begin(), hidden.end(), state);
                }
                std::copy(state, state + outputs, output + row * outputs);
            }
        }
    }
}
} // namespace

bool prepareIntegerLstm(cKernelContext& context, cNode& node)
{
    cIntegerLstm l;
    const char* why = bindLstm(context, node, l);
    if (why != nullptr)
        return refuse(context, kKernel, why);
    const int64_t stepWork =
        int64_t{4} * l.cells * (int64_t{l.inputs} + l.outputs) + (l.projection ? int64_t{l.outputs} * l.cells : 0);
    if (!withinWorkBudget(context, kKernel, {l.s.batch, l.s.time, stepWork}))
        return false;
    if (!reserveMemory(context, kKernel, {integerLstmRunBytes(l)}))
        return false;
    const auto in = dimsOf(*node.input(context, 0));
    std::vector<int> dims(in.begin(), in.end());
    dims.back() = l.outputs;
    // The activations' tables are made here rather than in the first Invoke.
    logisticTable();
    tanhTable(3);
    tanhTable(15 + l.cellExponent);
    node.eval = evalIntegerLstm;
    return setChecked(context, node.outputs[0], std::move(dims), kKernel);
}
} // namespace tflite

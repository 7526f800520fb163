// SVDF: a rank-limited one-dimensional convolution over time. Each filter's feature weights turn the step's input
// into one value that joins the filter's memory of the last memory_size values (the variable state, oldest first);
// the memory weighed by the filter's time weights, summed over the rank filters of each unit, plus the bias, through
// the fused activation. Three forms: float32; hybrid (float32 input, state and bias, int8 weights: the input
// quantised per batch row, the time weights dequantised); and the integer form (int8 input, feature weights and
// output, int16 time weights and state, int32 bias) on the reference integer arithmetic, its two effective scales
// taking the feature products into the state's scale and the time products into the output's. Sums of the integer
// form wrap at 32 bits, as the reference's int32 accumulators do in practice.

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/QuantizedKernels.h"
#include "platform/kits/tflite_min/kernels/recurrent/Recurrence.h"

#include <Eigen/Core>

namespace tflite {
using namespace schema;

namespace {
constexpr const char* kSvdf = "SVDF";
constexpr size_t kInput = 0, kFeature = 1, kTime = 2, kBias = 3, kState = 4;

enum class eSvdfForm
{
    kFloat,
    kHybrid,
    kInteger
};

struct cSvdfShape
{
    eSvdfForm form = eSvdfForm::kFloat;
    int batch = 0, inputs = 0, filters = 0, memory = 0, rank = 0, units = 0;
};

bool dimsAre(const TfLiteTensor* t, std::initializer_list<int> dims)
{
    return t != nullptr && std::ranges::equal(dimsOf(*t), dims);
}

// The tensors' types and quantisation records by form; the integer form's effective scales in m1 (feature products
// into the state's scale) and m2 (time products into the output's).
const char* svdfTypes(cKernelContext& context, const cNode& node, eSvdfForm form, q::cMultiplier& m1,
                      q::cMultiplier& m2)
{
    const auto in = [&](size_t i) { return node.input(context, i); };
    const TfLiteTensor* bias = in(kBias);
    const TfLiteTensor* state = in(kState);
    const TfLiteTensor* output = node.output(context, 0);
    // The arithmetic takes weights and state as symmetric: a zero point would be silently dropped.
    const auto symmetric = [](const TfLiteTensor* t, TfLiteType type) {
        return t != nullptr && quantisedAs(t, type) && t->params.zero_point == 0;
    };
    switch (form) {
    case eSvdfForm::kFloat:
        if (!isFloat(in(kFeature)) || !isFloat(in(kTime)) || (bias != nullptr && !isFloat(bias)) || !isFloat(state) ||
            !isFloat(output))
            return "float32 weights, bias, state and output expected";
        return nullptr;
    case eSvdfForm::kHybrid:
        if (!symmetric(in(kFeature), kTfLiteInt8) || !symmetric(in(kTime), kTfLiteInt8))
            return "int8 feature and time weights with one scale and zero point 0 each expected";
        if ((bias != nullptr && !isFloat(bias)) || !isFloat(state) || !isFloat(output))
            return "float32 bias, state and output expected";
        return nullptr;
    case eSvdfForm::kInteger:
        break;
    }
    const TfLiteTensor* input = in(kInput);
    if (!quantisedInt8(input) || output == nullptr || !quantisedInt8(output))
        return "int8 input and output with one scale and zero point each expected";
    if (!symmetric(in(kFeature), kTfLiteInt8) || !symmetric(in(kTime), kTfLiteInt16) || !symmetric(state, kTfLiteInt16))
        return "int8 feature weights, int16 time weights and int16 state with one scale and zero point 0 each "
               "expected";
    if (bias != nullptr && bias->type != kTfLiteInt32)
        return "an int32 bias expected";
    // The reference's integer form runs with RELU named only, and then clamps to the output's codes alone.
    if (node.op->builtin_options_as_SVDFOptions()->fused_activation_function() != ActivationFunctionType_RELU)
        return "the integer form takes the RELU activation only";
    // The reference forms both ratios in float.
    const float inputScale = input->params.scale, featureScale = in(kFeature)->params.scale;
    const float stateScale = state->params.scale, timeScale = in(kTime)->params.scale;
    if (!usableMultiplier(static_cast<double>(inputScale * featureScale / stateScale), m1) ||
        !usableMultiplier(static_cast<double>(stateScale * timeScale / output->params.scale), m2))
        return "input, weight, state and output scales give no usable multiplier";
    return nullptr;
}

const char* svdfShape(cKernelContext& context, const cNode& node, cSvdfShape& s)
{
    const auto in = [&](size_t i) { return node.input(context, i); };
    const auto* o = node.op->builtin_options_as_SVDFOptions();
    if (o == nullptr || !cellActivationKnown(o->fused_activation_function()))
        return "missing or unsupported options";
    if (node.inputs.size() != 5 || node.outputs.size() != 1)
        return "5 inputs and one output expected";
    const TfLiteTensor* input = in(kInput);
    const TfLiteTensor* feature = in(kFeature);
    const TfLiteTensor* time = in(kTime);
    if (input == nullptr || input->dims->size != 2 || feature == nullptr || feature->dims->size != 2 ||
        time == nullptr || time->dims->size != 2)
        return "an input, feature weights and time weights of rank 2 expected";
    if (input->type != kTfLiteInt8 && !isFloat(input))
        return "a float32 or int8 input expected";
    s.form = input->type == kTfLiteInt8     ? eSvdfForm::kInteger
             : feature->type == kTfLiteInt8 ? eSvdfForm::kHybrid
                                            : eSvdfForm::kFloat;
    s.batch = input->dims->data[0];
    s.inputs = input->dims->data[1];
    s.filters = feature->dims->data[0];
    s.memory = time->dims->data[1];
    s.rank = o->rank();
    if (s.filters <= 0 || s.memory <= 0 || s.rank <= 0 || s.filters % s.rank != 0)
        return "a rank above 0 that divides the filters, and a memory of one step or more, expected";
    s.units = s.filters / s.rank;
    if (!dimsAre(feature, {s.filters, s.inputs}) || !dimsAre(time, {s.filters, s.memory}))
        return "feature weights [filters, inputs] and time weights [filters, memory] expected";
    if (in(kBias) != nullptr && !dimsAre(in(kBias), {s.units}))
        return "a bias [units] expected";
    const TfLiteTensor* state = in(kState);
    if (int64_t{s.filters} * s.memory > INT32_MAX || state == nullptr || !state->is_variable ||
        countOf(*state) !=
            static_cast<size_t>(s.batch) * static_cast<size_t>(s.filters) * static_cast<size_t>(s.memory))
        return "a variable state [batch, filters * memory] expected";
    q::cMultiplier m1, m2;
    return svdfTypes(context, node, s.form, m1, m2);
}

using tMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Every filter's memory moves one step: the oldest value leaves, the newest column is the caller's to write.
template <class T> void shiftMemory(T* state, const cSvdfShape& s)
{
    const size_t rows = static_cast<size_t>(s.batch) * static_cast<size_t>(s.filters);
    const size_t memory = static_cast<size_t>(s.memory);
    for (size_t r = 0; r < rows; ++r)
        std::copy(state + r * memory + 1, state + (r + 1) * memory, state + r * memory);
}

// The float forms after the newest column is in: the memory weighed by the time weights, the rank filters of each
// unit summed onto the bias, the activation.
void weighMemory(cKernelContext& context, const cNode& node, const cSvdfShape& s, const float* timeWeights)
{
    const Eigen::Map<const tMatrix> time(timeWeights, s.filters, s.memory);
    const TfLiteTensor* biasTensor = node.input(context, kBias);
    const float* bias = biasTensor != nullptr ? biasTensor->data.f : nullptr;
    const ActivationFunctionType activation = node.op->builtin_options_as_SVDFOptions()->fused_activation_function();
    float* output = node.output(context, 0)->data.f;
    const size_t units = static_cast<size_t>(s.units), rank = static_cast<size_t>(s.rank);
    float* states = node.input(context, kState)->data.f;
    for (size_t b = 0; b < static_cast<size_t>(s.batch); ++b) {
        const Eigen::Map<const tMatrix> state(states + b * static_cast<size_t>(s.filters) * s.memory, s.filters,
                                              s.memory);
        const Eigen::VectorXf filtered = state.cwiseProduct(time).rowwise().sum();
        for (size_t u = 0; u < units; ++u) {
            float sum = bias != nullptr ? bias[u] : 0.0f;
            for (size_t r = 0; r < rank; ++r)
                sum += filtered[static_cast<Eigen::Index>(u * rank + r)];
            output[b * units + u] = cellActivation(activation, sum);
        }
    }
}

int32_t wrapped(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

void evalSvdfHybrid(cKernelContext& context, const cNode& node, const cSvdfShape& s)
{
    const TfLiteTensor& feature = *node.input(context, kFeature);
    const TfLiteTensor& time = *node.input(context, kTime);
    float* state = node.input(context, kState)->data.f;
    shiftMemory(state, s);
    std::vector<float> batchScales;
    const bool asymmetric = node.op->builtin_options_as_SVDFOptions()->asymmetric_quantize_inputs();
    const std::vector<int16_t> x = centredInput(*node.input(context, kInput), s.batch, batchScales, asymmetric);
    const size_t inputs = static_cast<size_t>(s.inputs), memory = static_cast<size_t>(s.memory);
    const float featureScale = feature.params.scale;
    for (size_t b = 0; b < static_cast<size_t>(s.batch); ++b) {
        // An input without features has no batch scales: its feature values are 0.
        const float factor = b < batchScales.size() ? batchScales[b] * featureScale : 0.0f;
        for (size_t f = 0; f < static_cast<size_t>(s.filters); ++f) {
            int64_t dot = 0;
            for (size_t i = 0; i < inputs; ++i)
                dot += int64_t{feature.data.int8[f * inputs + i]} * x[b * inputs + i];
            state[(b * static_cast<size_t>(s.filters) + f + 1) * memory - 1] =
                static_cast<float>(wrapped(dot)) * factor;
        }
    }
    std::vector<float> timeWeights(countOf(time));
    const float timeScale = time.params.scale;
    for (size_t i = 0; i < timeWeights.size(); ++i)
        timeWeights[i] = static_cast<float>(time.data.int8[i]) * timeScale;
    weighMemory(context, node, s, timeWeights.data());
}

void evalSvdfInteger(cKernelContext& context, const cNode& node, const cSvdfShape& s)
{
    q::cMultiplier m1, m2;
    svdfTypes(context, node, s.form, m1, m2);
    const TfLiteTensor& input = *node.input(context, kInput);
    const int8_t* feature = node.input(context, kFeature)->data.int8;
    const int16_t* time = node.input(context, kTime)->data.i16;
    const TfLiteTensor* biasTensor = node.input(context, kBias);
    const int32_t* bias = biasTensor != nullptr ? biasTensor->data.i32 : nullptr;
    int16_t* state = node.input(context, kState)->data.i16;
    TfLiteTensor& output = *node.output(context, 0);
    const size_t inputs = static_cast<size_t>(s.inputs), memory = static_cast<size_t>(s.memory);
    const size_t filters = static_cast<size_t>(s.filters), units = static_cast<size_t>(s.units);
    const size_t rank = static_cast<size_t>(s.rank);
    const int32_t zi = input.params.zero_point, zo = output.params.zero_point;
    shiftMemory(state, s);
    std::vector<int32_t> filtered(filters);
    for (size_t b = 0; b < static_cast<size_t>(s.batch); ++b) {
        int16_t* rows = state + b * filters * memory;
        for (size_t f = 0; f < filters; ++f) {
            int64_t dot = 0;
            for (size_t i = 0; i < inputs; ++i)
                dot += int64_t{feature[f * inputs + i]} * (input.data.int8[b * inputs + i] - zi);
            rows[(f + 1) * memory - 1] = static_cast<int16_t>(
                std::clamp<int32_t>(q::multiplyByQuantizedMultiplier(wrapped(dot), m1), INT16_MIN, INT16_MAX));
            int64_t weighed = 0;
            for (size_t m = 0; m < memory; ++m)
                weighed += int64_t{rows[f * memory + m]} * time[f * memory + m];
            filtered[f] = wrapped(weighed);
        }
        for (size_t u = 0; u < units; ++u) {
            int64_t sum = bias != nullptr ? bias[u] : 0;
            for (size_t r = 0; r < rank; ++r)
                sum += filtered[u * rank + r];
            const int32_t code = q::wrappingAdd(q::multiplyByQuantizedMultiplier(wrapped(sum), m2), zo);
            output.data.int8[b * units + u] = static_cast<int8_t>(std::clamp(code, -128, 127));
        }
    }
}
} // namespace

bool prepareSvdf(cKernelContext& context, cNode& node)
{
    cSvdfShape s;
    if (const char* why = svdfShape(context, node, s))
        return refuse(context, kSvdf, why);
    if (!withinWorkBudget(context, kSvdf, {s.batch, s.filters, int64_t{s.inputs} + s.memory}))
        return false;
    // The filters' newest and weighed values; the hybrid form's codes of the input and time weights in float.
    if (!reserveMemory(context, kSvdf, {s.filters, 2 * sizeof(float)}) ||
        (s.form == eSvdfForm::kHybrid &&
         (!reserveCentredCopies(context, kSvdf, *node.input(context, kInput), s.batch, 0, 0) ||
          !reserveMemory(context, kSvdf, {static_cast<int64_t>(countOf(*node.input(context, kTime))), sizeof(float)}))))
        return false;
    if (s.form == eSvdfForm::kInteger)
        return setChecked(context, node.outputs[0], std::vector<int>{s.batch, s.units}, kSvdf);
    return setSequenceOutput(context, node, 0, node.input(context, kInput), s.units, kSvdf);
}

void evalSvdf(cKernelContext& context, const cNode& node)
{
    cSvdfShape s;
    svdfShape(context, node, s);
    if (s.form == eSvdfForm::kHybrid)
        return evalSvdfHybrid(context, node, s);
    if (s.form == eSvdfForm::kInteger)
        return evalSvdfInteger(context, node, s);
    float* states = node.input(context, kState)->data.f;
    shiftMemory(states, s);
    const Eigen::Map<const tMatrix> feature(node.input(context, kFeature)->data.f, s.filters, s.inputs);
    const float* input = node.input(context, kInput)->data.f;
    Eigen::VectorXf newest(s.filters);
    for (size_t b = 0; b < static_cast<size_t>(s.batch); ++b) {
        Eigen::Map<tMatrix> state(states + b * static_cast<size_t>(s.filters) * s.memory, s.filters, s.memory);
        newest.noalias() = feature * Eigen::Map<const Eigen::VectorXf>(input + b * s.inputs, s.inputs);
        state.col(s.memory - 1) = newest;
    }
    weighMemory(context, node, s, node.input(context, kTime)->data.f);
}
} // namespace tflite

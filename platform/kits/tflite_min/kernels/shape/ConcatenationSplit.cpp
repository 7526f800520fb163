// CONCATENATION (float32, int32, int64, bool, int16 of zero points 0, int8 of one scale and zero point throughout and
// plain uint8: a copy in each; quantised uint8 requantised to the output's) and SPLIT (any plain type) along one
// axis: outer blocks before the axis, contiguous runs from it on.

#include "platform/kits/tflite_min/Quantized16.h"
#include "platform/kits/tflite_min/QuantizedKernels.h"
#include "platform/kits/tflite_min/kernels/shape/DataMovement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tflite {
using namespace schema;

namespace {
// The copy runs once per outer block and input even where inputs are empty, so that loop is declared: element
// visits alone would leave many empty inputs beside a long outer block almost free.
bool withinCopyBudget(cKernelContext& context, const char* name, std::span<const int> dims, int axis, size_t inputs)
{
    // Held past the budget as it grows: the dimensions before the axis may multiply past 64 bits.
    int64_t outer = 1;
    for (int d = 0; d < axis; ++d)
        outer = std::min<int64_t>(outer * dims[static_cast<size_t>(d)], int64_t{kWorkBudget} + 1);
    return withinWorkBudget(context, name, {outer, static_cast<int64_t>(inputs)});
}

int concatenationAxis(const cNode& node, size_t rank)
{
    const auto* options = node.op->builtin_options_as_ConcatenationOptions();
    return normalisedAxis(options != nullptr ? options->axis() : 0, rank);
}

// The output's shape: the inputs' shapes joined along the axis, once the caller has checked their types.
bool setConcatenatedShape(cKernelContext& context, cNode& node, const char* name)
{
    const auto base = dimsOf(*node.input(context, 0));
    const int axis = concatenationAxis(node, base.size());
    if (axis < 0)
        return refuse(context, name, "axis outside the rank");
    std::vector<int> dims(base.begin(), base.end());
    int64_t along = 0;
    for (size_t i = 0; i < node.inputs.size(); ++i) {
        const auto d = dimsOf(*node.input(context, i));
        if (d.size() != base.size())
            return refuse(context, name, "inputs of one rank expected");
        for (size_t k = 0; k < d.size(); ++k)
            if (static_cast<int>(k) != axis && d[k] != base[k])
                return refuse(context, name, "inputs differ outside the axis");
        along += d[static_cast<size_t>(axis)];
        if (along > std::numeric_limits<int32_t>::max())
            return refuse(context, name, "output too large");
    }
    dims[static_cast<size_t>(axis)] = static_cast<int>(along);
    return withinCopyBudget(context, name, base, axis, node.inputs.size()) &&
           setChecked(context, node.outputs[0], std::move(dims), name);
}
} // namespace

bool prepareConcatenation(cKernelContext& context, cNode& node)
{
    const char* name = "CONCATENATION";
    // The reference copies int16 codes only when every zero point is 0 and uint8 ones only when no code needs
    // rescaling; the type rule has made every tensor of the output's type.
    const TfLiteTensor* output = node.output(context, 0);
    for (size_t i = 0; i < node.inputs.size(); ++i) {
        const TfLiteTensor* t = node.input(context, i);
        if (output->type == kTfLiteInt16 && (t->params.zero_point != 0 || output->params.zero_point != 0))
            return refuse(context, name, "int16 tensors of zero point 0 expected");
        if (output->type == kTfLiteUInt8 &&
            (t->params.scale != output->params.scale || t->params.zero_point != output->params.zero_point))
            return refuse(context, name, "uint8 inputs of the output's scale and zero point expected");
    }
    return setConcatenatedShape(context, node, name);
}

void evalConcatenation(cKernelContext& context, const cNode& node)
{
    TfLiteTensor* output = node.output(context, 0);
    const auto dims = dimsOf(*output);
    const int axis = concatenationAxis(node, dims.size());
    const cAxisLayout layout = layoutAround(dims, axis);
    const size_t element = elementSize(output->type);
    uint8_t* out = bytesOf(output);
    for (size_t o = 0; o < layout.outer; ++o)
        for (size_t i = 0; i < node.inputs.size(); ++i) {
            const TfLiteTensor* t = node.input(context, i);
            const size_t run = static_cast<size_t>(t->dims->data[axis]) * layout.inner * element;
            if (run > 0) // an empty input has no data at all
                std::memcpy(out, bytesOf(t) + o * run, run);
            out += run;
        }
}

bool prepareSplit(cKernelContext& context, cNode& node)
{
    const char* name = "SPLIT";
    const TfLiteTensor* input = node.input(context, 1);
    int64_t axisValue = 0;
    if (const eValues v = valuesForShapes(context, node, {0}, name); v != eValues::kReadable)
        return v == eValues::kDeferred;
    if (!integerScalar(context, node.input(context, 0), axisValue) || input == nullptr || !movable(input->type))
        return refuse(context, name, "an integer axis and an input of a plain type expected");
    const auto* options = node.op->builtin_options_as_SplitOptions();
    const int parts = options != nullptr ? options->num_splits() : 0;
    if (parts <= 0 || static_cast<size_t>(parts) != node.outputs.size())
        return refuse(context, name, "the number of splits differs from the outputs");
    const auto d = dimsOf(*input);
    const int axis = normalisedAxis(axisValue, d.size());
    if (axis < 0 || d[static_cast<size_t>(axis)] % parts != 0)
        return refuse(context, name, "the axis does not split evenly");
    std::vector<int> dims(d.begin(), d.end());
    dims[static_cast<size_t>(axis)] /= parts;
    for (size_t i = 0; i < node.outputs.size(); ++i) // of the input's type by its rule (TypeRules.cpp)
        context.setDims(node.outputs[i], dims);
    return true;
}

void evalSplit(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 1);
    int64_t axisValue = 0;
    integerScalar(context, node.input(context, 0), axisValue);
    const auto dims = dimsOf(*input);
    const int axis = normalisedAxis(axisValue, dims.size());
    const cAxisLayout layout = layoutAround(dims, axis);
    const size_t run = static_cast<size_t>(dims[static_cast<size_t>(axis)]) / node.outputs.size() * layout.inner *
                       elementSize(input->type);
    const uint8_t* in = bytesOf(input);
    for (size_t o = 0; o < layout.outer; ++o)
        for (size_t i = 0; i < node.outputs.size(); ++i) {
            std::copy_n(in, run, bytesOf(node.output(context, i)) + o * run);
            in += run;
        }
}

// ---- The quantised forms.

namespace {
// ---- CONCATENATION of int8: a plain copy; the reference requires one scale and zero point for all tensors.

bool prepareConcatenationUint8(cKernelContext& context, cNode& node);
// ---- CONCATENATION of int16: a plain copy; the reference requires zero points 0 and no common scale.

bool prepareConcatenation16(cKernelContext& context, cNode& node, const char* name)
{
    const TfLiteTensor* output = node.output(context, 0);
    if (output == nullptr || output->type != kTfLiteInt16 || output->params.zero_point != 0)
        return refuse(context, name, "int16 output with zero point 0 expected");
    for (size_t i = 0; i < node.inputs.size(); ++i) {
        const TfLiteTensor* t = node.input(context, i);
        if (t == nullptr || t->type != kTfLiteInt16 || t->params.zero_point != 0)
            return refuse(context, name, "int16 inputs with zero points 0 expected");
    }
    const auto* options = node.op->builtin_options_as_ConcatenationOptions();
    if (options != nullptr && options->fused_activation_function() != ActivationFunctionType_NONE)
        return refuse(context, name, "no fused activation for int16");
    return setConcatenatedShape(context, node, name);
}

bool prepareConcatenationQuantized(cKernelContext& context, cNode& node)
{
    const char* name = "CONCATENATION";
    if (uint8Input(context, node) && quantisedUint8(node.input(context, 0)))
        return prepareConcatenationUint8(context, node);
    if (int16Input(context, node))
        return prepareConcatenation16(context, node, name);
    if (!int8At0(context, node))
        return plain(context, node, prepareConcatenation);
    const TfLiteTensor* output = node.output(context, 0);
    if (output == nullptr || !quantisedInt8(output))
        return refuse(context, name, "int8 output with one scale and zero point expected");
    for (size_t i = 0; i < node.inputs.size(); ++i) {
        const TfLiteTensor* t = node.input(context, i);
        if (t == nullptr || !quantisedInt8(t) || t->params.scale != output->params.scale ||
            t->params.zero_point != output->params.zero_point)
            return refuse(context, name, "int8 inputs of the output's scale and zero point expected");
    }
    const auto* options = node.op->builtin_options_as_ConcatenationOptions();
    if (options != nullptr && options->fused_activation_function() != ActivationFunctionType_NONE)
        return refuse(context, name, "no fused activation for int8");
    return setConcatenatedShape(context, node, name);
}

// ---- CONCATENATION of uint8: inputs of another quantisation than the output's are requantised in float, as the
// reference does (code times the ratio of scales, less the zero point's share, rounded half away from zero).

void evalConcatenationUint8(cKernelContext& context, const cNode& node)
{
    TfLiteTensor* output = node.output(context, 0);
    const auto dims = dimsOf(*output);
    const int axis = concatenationAxis(node, dims.size());
    const cAxisLayout layout = layoutAround(dims, axis);
    const float inverse = 1.0f / output->params.scale;
    const int32_t zero = output->params.zero_point;
    uint8_t* out = output->data.uint8;
    for (size_t o = 0; o < layout.outer; ++o)
        for (size_t i = 0; i < node.inputs.size(); ++i) {
            const TfLiteTensor* t = node.input(context, i);
            const size_t run = static_cast<size_t>(t->dims->data[axis]) * layout.inner;
            const uint8_t* in = t->data.uint8 + o * run;
            if (run == 0) // an empty input has no data at all
                continue;
            if (t->params.zero_point == zero && t->params.scale == output->params.scale) {
                std::memcpy(out, in, run);
            } else {
                const float scale = t->params.scale * inverse;
                const float bias = static_cast<float>(-t->params.zero_point) * scale;
                for (size_t j = 0; j < run; ++j) {
                    // Scales from the file may put r far outside int32 (or make it NaN); past +-1024 every code
                    // clamps alike.
                    float r = std::round(static_cast<float>(in[j]) * scale + bias);
                    r = std::isnan(r) ? 0.0f : std::clamp(r, -1024.0f, 1024.0f);
                    out[j] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(r) + zero, 0, 255));
                }
            }
            out += run;
        }
}

bool prepareConcatenationUint8(cKernelContext& context, cNode& node)
{
    const char* name = "CONCATENATION";
    if (!quantisedUint8(node.output(context, 0)))
        return refuse(context, name, "uint8 output with one scale and zero point expected");
    for (size_t i = 0; i < node.inputs.size(); ++i)
        if (!quantisedUint8(node.input(context, i)))
            return refuse(context, name, "uint8 inputs with one scale and zero point each expected");
    const auto* options = node.op->builtin_options_as_ConcatenationOptions();
    if (options != nullptr && options->fused_activation_function() != ActivationFunctionType_NONE)
        return refuse(context, name, "no fused activation for uint8");
    node.eval = evalConcatenationUint8;
    return setConcatenatedShape(context, node, name);
}
} // namespace
DRAVEL_TFLITE_QUANTISED(prepareConcatenationAny, prepareConcatenationQuantized, evalConcatenation)
} // namespace tflite

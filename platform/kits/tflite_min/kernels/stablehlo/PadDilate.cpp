// STABLEHLO_PAD and DILATE: the operand's elements spread apart by an interior gap in each dimension and moved by a
// leading edge (negative edges crop), every other output element the padding value. DILATE is the interior gap
// alone, read from a tensor; both share the one copy, planned at prepare.

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/KernelUtil.h"
#include "platform/kits/tflite_min/kernels/stablehlo/DimensionNumbers.h"

#include <cstring>
#include <limits>

namespace tflite {
using namespace schema;

namespace {
constexpr int64_t kPadInt32Max = std::numeric_limits<int32_t>::max();

// Per dimension the edges before and after and the gap between elements; sets the output's shape and keeps the
// leading edge and the step of each dimension in the node's state for the eval.
bool planPadding(cKernelContext& context, cNode& node, const char* name, std::span<const int64_t> low,
                 std::span<const int64_t> high, std::span<const int64_t> interior)
{
    const TfLiteTensor* operand = node.input(context, 0);
    const auto in = dimsOf(*operand);
    if (low.size() != in.size() || high.size() != in.size() || interior.size() != in.size())
        return refuse(context, name, "one edge and interior padding per dimension expected");
    // Each operand element finds its place through every dimension.
    if (!withinWorkBudget(context, name,
                          {static_cast<int64_t>(countOf(*operand)), static_cast<int64_t>(in.size()) + 1}))
        return false;
    std::vector<int> dims(in.size());
    node.state.assign(2 * in.size(), 0);
    for (size_t i = 0; i < in.size(); ++i) {
        if (interior[i] < 0 || interior[i] >= kPadInt32Max || low[i] < -kPadInt32Max || low[i] > kPadInt32Max ||
            high[i] < -kPadInt32Max || high[i] > kPadInt32Max)
            return refuse(context, name, "a padding outside the 32-bit range or a negative interior padding");
        const int64_t spread = in[i] == 0 ? 0 : in[i] + (int64_t{in[i]} - 1) * interior[i];
        const int64_t d = low[i] + spread + high[i];
        if (d < 0 || d > kPadInt32Max)
            return refuse(context, name, "a padded dimension below 0 or too large");
        dims[i] = static_cast<int>(d);
        node.state[2 * i] = static_cast<uint32_t>(static_cast<int32_t>(low[i]));
        node.state[2 * i + 1] = static_cast<uint32_t>(interior[i] + 1);
    }
    return setChecked(context, node.outputs[0], std::move(dims), name);
}

constexpr const char* kPadTensors = "an operand, a scalar padding value of its type and one output expected";

bool scalarPadValue(cKernelContext& context, const cNode& node, size_t input)
{
    const TfLiteTensor* value = node.input(context, input);
    return node.outputs.size() == 1 && value != nullptr && value->dims->size == 0 && countOf(*value) == 1;
}
} // namespace

bool prepareStablehloPad(cKernelContext& context, cNode& node)
{
    const char* name = "STABLEHLO_PAD";
    if (node.inputs.size() != 2 || !scalarPadValue(context, node, 1))
        return refuse(context, name, kPadTensors);
    const auto* o = node.op->builtin_options_2_as_StablehloPadOptions();
    if (o == nullptr)
        return refuse(context, name, "padding options expected");
    return planPadding(context, node, name, dimensionList(o->edge_padding_low()), dimensionList(o->edge_padding_high()),
                       dimensionList(o->interior_padding()));
}

bool prepareDilate(cKernelContext& context, cNode& node)
{
    const char* name = "DILATE";
    if (node.inputs.size() != 3 || !scalarPadValue(context, node, 2))
        return refuse(context, name, kPadTensors);
    if (const eValues v = valuesForShapes(context, node, {1}, name); v != eValues::kReadable)
        return v == eValues::kDeferred;
    std::vector<int64_t> dilations;
    if (!integerValues(context, node.input(context, 1), dilations))
        return refuse(context, name, "integer dilations of rank 1 expected");
    std::vector<int64_t> interior;
    for (const int64_t d : dilations) {
        if (d < 1)
            return refuse(context, name, "dilations of 1 or more expected");
        interior.push_back(d - 1);
    }
    const std::vector<int64_t> edges(dilations.size(), 0);
    return planPadding(context, node, name, edges, edges, interior);
}

void evalStablehloPad(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* operand = node.input(context, 0);
    const TfLiteTensor* value = node.input(context, node.inputs.size() - 1);
    TfLiteTensor* output = node.output(context, 0);
    const size_t element = elementSize(output->type);
    auto* out = static_cast<uint8_t*>(output->data.raw);
    for (size_t at = 0; at < output->bytes; at += element)
        std::memcpy(out + at, value->data.raw, element);
    const auto in = dimsOf(*operand);
    const auto outDims = dimsOf(*output);
    const size_t rank = in.size();
    const size_t count = countOf(*operand);
    const auto outStrides = stridesOf(outDims);
    const auto* from = static_cast<const uint8_t*>(operand->data.raw);
    // The operand in row-major order with its coordinate; elements whose place lies outside a cropped edge are left.
    std::vector<int64_t> c(rank, 0);
    for (size_t i = 0; i < count; ++i) {
        int64_t flat = 0;
        bool inside = true;
        for (size_t d = 0; d < rank && inside; ++d) {
            const int64_t at = static_cast<int32_t>(node.state[2 * d]) + c[d] * int64_t{node.state[2 * d + 1]};
            inside = at >= 0 && at < outDims[d];
            flat += at * outStrides[d];
        }
        if (inside)
            std::memcpy(out + static_cast<size_t>(flat) * element, from + i * element, element);
        for (size_t d = rank; d-- > 0;) {
            if (++c[d] < in[d])
                break;
            c[d] = 0;
        }
    }
}
} // namespace tflite

// ONE_HOT: each int32 or int64 index becomes a row of depth values, on_value at the index and off_value elsewhere
// (every element off for an index outside [0, depth)), the row's axis inserted at `axis` (-1: last); the values of
// float32, every integer type or bool. A depth the graph computes sizes the output during Invoke.

#include "platform/kits/tflite_min/ElementTypes.h"
#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/KernelUtil.h"

#include <cstring>

namespace tflite {
using namespace schema;

namespace {
// The output axis that holds the rows, or -1 when the option lies outside [-1, rank of the indices].
int oneHotAxis(const cNode& node, size_t indexRank)
{
    const auto* options = node.op->builtin_options_as_OneHotOptions();
    const int axis = options != nullptr ? options->axis() : -1;
    if (axis == -1)
        return static_cast<int>(indexRank);
    return axis >= 0 && static_cast<size_t>(axis) <= indexRank ? axis : -1;
}

int64_t oneHotIndex(const TfLiteTensor* indices, size_t i)
{
    return indices->type == kTfLiteInt64 ? indices->data.i64[i] : indices->data.i32[i];
}
} // namespace

bool prepareOneHot(cKernelContext& context, cNode& node)
{
    const char* name = "ONE_HOT";
    const TfLiteTensor* indices = node.input(context, 0);
    const TfLiteTensor* on = node.input(context, 2);
    const TfLiteTensor* off = node.input(context, 3);
    // The types are its rule's (TypeRules.cpp).
    if (countOf(*on) != 1 || countOf(*off) != 1)
        return refuse(context, name, "one on value and one off value expected");
    const auto in = dimsOf(*indices);
    const int axis = oneHotAxis(node, in.size());
    if (axis < 0)
        return refuse(context, name, "the axis is outside [-1, rank of the indices]");
    int64_t depth = 0;
    if (const eValues v = int32ForShapes(context, node, 1, name, "one int32 depth expected", depth);
        v != eValues::kReadable)
        return v == eValues::kDeferred;
    if (depth < 0)
        return refuse(context, name, "a negative depth");
    std::vector<int> dims(in.begin(), in.end());
    dims.insert(dims.begin() + axis, static_cast<int>(depth));
    return setChecked(context, node.outputs[0], std::move(dims), name);
}

void evalOneHot(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* indices = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    const auto in = dimsOf(*indices);
    const int axis = oneHotAxis(node, in.size());
    const auto depth = static_cast<int64_t>(output->dims->data[axis]);
    // The output is [outer, depth, inner]: outer and inner index the indices as [outer, inner].
    const cAxisLayout layout = layoutAround(dimsOf(*output), axis);
    const size_t size = elementSize(output->type);
    const auto* on = static_cast<const char*>(node.input(context, 2)->data.raw);
    const auto* off = static_cast<const char*>(node.input(context, 3)->data.raw);
    auto* y = static_cast<char*>(output->data.raw);
    for (size_t o = 0; o < layout.outer; ++o)
        for (int64_t d = 0; d < depth; ++d)
            for (size_t i = 0; i < layout.inner; ++i) {
                const int64_t index = oneHotIndex(indices, o * layout.inner + i);
                const size_t at = (o * static_cast<size_t>(depth) + static_cast<size_t>(d)) * layout.inner + i;
                std::memcpy(y + at * size, index == d ? on : off, size);
            }
}
} // namespace tflite

// DYNAMIC_UPDATE_SLICE: the operand with the update written over it from start indices that the graph may
// compute; each start is clamped so that the update lies inside the operand, as the reference does.

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/kernels/shape/DataMovement.h"

#include <algorithm>
#include <cstring>

namespace tflite {
using namespace schema;

bool prepareDynamicUpdateSlice(cKernelContext& context, cNode& node)
{
    const char* name = "DYNAMIC_UPDATE_SLICE";
    const TfLiteTensor* operand = node.input(context, 0);
    const TfLiteTensor* update = node.input(context, 1);
    const TfLiteTensor* starts = node.input(context, 2);
    // The types are its rule's (TypeRules.cpp).
    const auto o = dimsOf(*operand);
    const auto u = dimsOf(*update);
    if (u.size() != o.size() || starts->dims->size != 1 || starts->dims->data[0] != static_cast<int>(o.size()))
        return refuse(context, name, "an update of the operand's rank and one start index per dimension expected");
    for (size_t d = 0; d < o.size(); ++d)
        if (u[d] > o[d])
            return refuse(context, name, "an update larger than the operand");
    return sameShape(context, node, true, name, "");
}

void evalDynamicUpdateSlice(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* operand = node.input(context, 0);
    const TfLiteTensor* update = node.input(context, 1);
    const TfLiteTensor* starts = node.input(context, 2);
    TfLiteTensor* output = node.output(context, 0);
    if (output->data.raw != operand->data.raw && output->bytes != 0)
        std::memcpy(output->data.raw, operand->data.raw, output->bytes);
    const auto o = dimsOf(*operand);
    const auto u = dimsOf(*update);
    const auto strides = stridesOf(o);
    int64_t at = 0;
    for (size_t d = 0; d < o.size(); ++d) {
        at += std::clamp<int64_t>(integerAt(starts, d), 0, o[d] - u[d]) * strides[d];
    }
    copyStrided(bytesOf(update), 0, stridesOf(u), bytesOf(output), at, strides, u, elementSize(operand->type));
}
} // namespace tflite

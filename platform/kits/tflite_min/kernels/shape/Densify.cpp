// DENSIFY: a sparse constant as its dense tensor. The input never changes, so prepare expands it once into the
// node's state and each run copies it out.

#include "platform/kits/tflite_min/KernelUtil.h"
#include "platform/kits/tflite_min/Sparsity.h"

#include <cstring>

namespace tflite {
bool prepareDensify(cKernelContext& context, cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    if (input->sparsity == nullptr)
        return refuse(context, "DENSIFY", "a sparse constant input expected");
    if (!densifyOnce(context, node, 0, "DENSIFY"))
        return false;
    const auto dims = dimsOf(*input);
    context.setDims(node.outputs[0], std::vector<int>(dims.begin(), dims.end()));
    return true;
}

void evalDensify(cKernelContext& context, const cNode& node)
{
    TfLiteTensor* output = node.output(context, 0);
    std::memcpy(output->data.raw, denseData(context, node, 0), countOf(*output) * elementSize(output->type));
}
} // namespace tflite

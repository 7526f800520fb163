// GATHER: slices of the input along an axis picked by integer indices, with leading batch dimensions shared
// by input and indices.

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/kernels/shape/DataMovement.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tflite {
using namespace schema;

namespace {
struct cGatherPlan
{
    size_t batch = 1, outer = 1, along = 0, inner = 1, picks = 1;
};

bool gatherPlan(cKernelContext& context, const cNode& node, cGatherPlan& plan, std::vector<int>* dims)
{
    const char* name = "GATHER";
    const TfLiteTensor* params = node.input(context, 0);
    const TfLiteTensor* indices = node.input(context, 1);
    const auto p = dimsOf(*params);
    const auto q = dimsOf(*indices);
    const auto* options = node.op->builtin_options_as_GatherOptions();
    const int axis = normalisedAxis(options != nullptr ? options->axis() : 0, p.size());
    int64_t batchDims = options != nullptr ? options->batch_dims() : 0;
    if (batchDims < 0)
        batchDims += static_cast<int64_t>(q.size());
    if (axis < 0 || batchDims < 0 || batchDims > axis || batchDims > static_cast<int64_t>(q.size()))
        return refuse(context, name, "axis or batch dimensions outside the ranks");
    const auto b = static_cast<size_t>(batchDims);
    plan = cGatherPlan{};
    for (size_t i = 0; i < b; ++i) {
        if (p[i] != q[i])
            return refuse(context, name, "batch dimensions of input and indices differ");
        plan.batch *= static_cast<size_t>(p[i]);
    }
    for (size_t i = b; i < static_cast<size_t>(axis); ++i)
        plan.outer *= static_cast<size_t>(p[i]);
    plan.along = static_cast<size_t>(p[static_cast<size_t>(axis)]);
    for (size_t i = static_cast<size_t>(axis) + 1; i < p.size(); ++i)
        plan.inner *= static_cast<size_t>(p[i]);
    for (size_t i = b; i < q.size(); ++i)
        plan.picks *= static_cast<size_t>(q[i]);
    if (dims != nullptr) {
        dims->assign(p.begin(), p.begin() + axis);
        dims->insert(dims->end(), q.begin() + batchDims, q.end());
        dims->insert(dims->end(), p.begin() + axis + 1, p.end());
    }
    return true;
}

int64_t indexAt(const TfLiteTensor* indices, size_t i)
{
    switch (indices->type) {
    case kTfLiteInt16:
        return indices->data.i16[i];
    case kTfLiteInt32:
        return indices->data.i32[i];
    default:
        return indices->data.i64[i];
    }
}

} // namespace

bool prepareGather(cKernelContext& context, cNode& node)
{
    cGatherPlan plan;
    std::vector<int> dims;
    if (!gatherPlan(context, node, plan, &dims))
        return false;
    // Constant indices are checked here; indices computed by the graph are checked as they are read.
    const TfLiteTensor* indices = node.input(context, 1);
    if (indices->is_constant)
        for (size_t i = 0; i < countOf(*indices); ++i)
            if (indexAt(indices, i) < 0 || static_cast<size_t>(indexAt(indices, i)) >= plan.along)
                return refuse(context, "GATHER", "an index lies outside the axis");
    // No more than the output's elements, which setChecked bounds, unless the slices are empty.
    const size_t slices = plan.inner == 0 ? 0 : plan.batch * plan.outer * plan.picks;
    return setChecked(context, node.outputs[0], std::move(dims), "GATHER") &&
           withinRandomAccessBudget(context, "GATHER",
                                    plan.along * plan.inner * elementSize(node.input(context, 0)->type), slices);
}

void evalGather(cKernelContext& context, const cNode& node)
{
    cGatherPlan plan;
    gatherPlan(context, node, plan, nullptr);
    const TfLiteTensor* params = node.input(context, 0);
    const TfLiteTensor* indices = node.input(context, 1);
    // A model that computes an index outside the axis is told so rather than fed made-up rows.
    for (size_t i = 0; i < countOf(*indices); ++i)
        if (indexAt(indices, i) < 0 || static_cast<size_t>(indexAt(indices, i)) >= plan.along)
            return failRun(context, "GATHER", "gather index out of bounds");
    const size_t run = plan.inner * elementSize(params->type);
    if (run == 0)
        return;
    const uint8_t* in = bytesOf(params);
    uint8_t* out = bytesOf(node.output(context, 0));
    for (size_t b = 0; b < plan.batch; ++b)
        for (size_t o = 0; o < plan.outer; ++o)
            for (size_t k = 0; k < plan.picks; ++k) {
                const auto index = static_cast<size_t>(indexAt(indices, b * plan.picks + k));
                std::memcpy(out, in + ((b * plan.outer + o) * plan.along + index) * run, run);
                out += run;
            }
}
} // namespace tflite

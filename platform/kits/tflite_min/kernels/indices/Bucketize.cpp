// BUCKETIZE: the int32 index of each value's bucket among sorted float boundaries, the count of boundaries at or
// below it; over float32, int32 and int64 (compared with the float boundaries as C++ compares them).

#include "platform/kits/tflite_min/ElementTypes.h"
#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/KernelUtil.h"

#include <algorithm>
#include <bit>

namespace tflite {
using namespace schema;

namespace {
std::span<const float> bucketBoundaries(const cNode& node)
{
    const auto* options = node.op->builtin_options_as_BucketizeOptions();
    if (options == nullptr || options->boundaries() == nullptr)
        return {};
    return {options->boundaries()->data(), options->boundaries()->size()};
}
} // namespace

bool prepareBucketize(cKernelContext& context, cNode& node)
{
    const char* name = "BUCKETIZE";
    // The types are its rule's (TypeRules.cpp).
    const TfLiteTensor* input = node.input(context, 0);
    const auto boundaries = bucketBoundaries(node);
    if (std::is_sorted(boundaries.begin(), boundaries.end(), [](float a, float b) { return a < b; }) == false)
        return refuse(context, name, "the boundaries are not sorted");
    // A binary search among the boundaries per value.
    if (!withinWorkBudget(
            context, name,
            {static_cast<int64_t>(countOf(*input)), static_cast<int64_t>(std::bit_width(boundaries.size())) + 1}))
        return false;
    return sameShape(context, node, true, name, "");
}

void evalBucketize(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    const auto boundaries = bucketBoundaries(node);
    const size_t count = countOf(*output);
    withElementType<float, int32_t, int64_t>(input->type, [&](auto zero) {
        using T = decltype(zero);
        const T* x = elementsOf<T>(input);
        for (size_t i = 0; i < count; ++i)
            output->data.i32[i] =
                static_cast<int32_t>(std::upper_bound(boundaries.begin(), boundaries.end(), x[i]) - boundaries.begin());
    });
}
} // namespace tflite

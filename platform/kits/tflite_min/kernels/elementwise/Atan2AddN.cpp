// ATAN2 of two float32 tensors of one shape, and ADD_N, the sum of any number of float32 or int32 tensors of one
// shape.

#include "platform/kits/tflite_min/KernelUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tflite {
using namespace schema;

bool prepareAtan2(cKernelContext& context, cNode& node)
{
    const TfLiteTensor* y = node.input(context, 0);
    const TfLiteTensor* x = node.input(context, 1);
    // The reference does not broadcast.
    const bool accepted = std::ranges::equal(dimsOf(*y), dimsOf(*x)); // the types are its rule's
    return sameShape(context, node, accepted, "ATAN2", "two float32 inputs of one shape expected");
}

void evalAtan2(cKernelContext& context, const cNode& node)
{
    broadcastInto<float, float>(*node.input(context, 0), *node.input(context, 1), *node.output(context, 0),
                                [](float y, float x) { return std::atan2(y, x); });
}

bool prepareAddN(cKernelContext& context, cNode& node)
{
    const char* name = "ADD_N";
    const TfLiteTensor* first = node.input(context, 0);
    // The types are its rule's (TypeRules.cpp).
    bool accepted = node.inputs.size() >= 2;
    for (size_t i = 1; accepted && i < node.inputs.size(); ++i)
        accepted = std::ranges::equal(dimsOf(*node.input(context, i)), dimsOf(*first));
    return sameShape(context, node, accepted, name, "two or more inputs of one shape and of float32 or int32 expected");
}

void evalAddN(cKernelContext& context, const cNode& node)
{
    TfLiteTensor* output = node.output(context, 0);
    const size_t n = countOf(*output);
    if (output->type == kTfLiteFloat32) {
        float* y = output->data.f;
        std::copy_n(node.input(context, 0)->data.f, n, y);
        for (size_t k = 1; k < node.inputs.size(); ++k) {
            const float* x = node.input(context, k)->data.f;
            for (size_t i = 0; i < n; ++i)
                y[i] += x[i];
        }
        // The reference clamps the sums to the finite floats (NaN stays).
        constexpr float kHighest = std::numeric_limits<float>::max();
        for (size_t i = 0; i < n; ++i)
            y[i] = std::min(std::max(y[i], -kHighest), kHighest);
        return;
    }
    // int32 sums wrap, where the reference overflows.
    int32_t* y = output->data.i32;
    std::copy_n(node.input(context, 0)->data.i32, n, y);
    for (size_t k = 1; k < node.inputs.size(); ++k) {
        const int32_t* x = node.input(context, k)->data.i32;
        for (size_t i = 0; i < n; ++i)
            y[i] = static_cast<int32_t>(static_cast<uint32_t>(y[i]) + static_cast<uint32_t>(x[i]));
    }
}
} // namespace tflite

// LOCAL_RESPONSE_NORMALIZATION: each value of a float32 NHWC tensor divided by (bias + alpha * the sum of squares
// over a window of channels around it)^beta; the window stops at the first and last channel.

#include "platform/kits/tflite_min/KernelUtil.h"

#include <algorithm>
#include <cmath>

namespace tflite {
using namespace schema;

bool prepareLocalResponseNormalization(cKernelContext& context, cNode& node)
{
    const char* name = "LOCAL_RESPONSE_NORMALIZATION";
    const TfLiteTensor* input = node.input(context, 0);
    const auto* options = node.op->builtin_options_as_LocalResponseNormalizationOptions();
    if (options == nullptr)
        return refuse(context, name, "missing options");
    if (options->radius() < 0)
        return refuse(context, name, "a negative radius");
    const bool accepted = rank4(input); // the types are its rule's (TypeRules.cpp)
    if (accepted) {
        // Each value reads a window of at most 2 * radius + 1 channels.
        const auto depth = std::min<int64_t>(int64_t{2} * options->radius() + 1, input->dims->data[3]);
        if (!withinWorkBudget(context, name, {static_cast<int64_t>(countOf(*input)), depth}))
            return false;
    }
    return sameShape(context, node, accepted, name, "a float32 input of rank 4 and a float32 output expected");
}

void evalLocalResponseNormalization(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    const auto* options = node.op->builtin_options_as_LocalResponseNormalizationOptions();
    const int64_t depth = input->dims->data[3];
    const int64_t radius = options->radius();
    const size_t pixels = depth == 0 ? 0 : countOf(*input) / static_cast<size_t>(depth);
    for (size_t p = 0; p < pixels; ++p) {
        const float* x = input->data.f + p * static_cast<size_t>(depth);
        float* y = output->data.f + p * static_cast<size_t>(depth);
        for (int64_t c = 0; c < depth; ++c) {
            const int64_t first = std::max<int64_t>(c - radius, 0);
            const int64_t end = std::min<int64_t>(c + radius + 1, depth);
            float sum = 0.0f;
            for (int64_t k = first; k < end; ++k)
                sum += x[k] * x[k];
            y[c] = x[c] * std::pow(options->bias() + options->alpha() * sum, -options->beta());
        }
    }
}
} // namespace tflite

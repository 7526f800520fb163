// TOPK_V2: the k largest elements of each last-axis row in decreasing order, equal values in the order they stand,
// and their int32 positions; over float32 and every integer type. A k the graph computes sizes the outputs during
// Invoke.

#include "platform/kits/tflite_min/ElementTypes.h"
#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/KernelUtil.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <type_traits>

namespace tflite {
using namespace schema;

namespace {
// Ahead of b: larger, or equal and earlier. A NaN ranks above every number so that the order stays strict and
// weak, which the sort needs.
template <class T> bool topKAhead(const T* row, int32_t a, int32_t b)
{
    const T x = row[a], y = row[b];
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) && (!std::isnan(y) || a < b);
    }
    return x > y || (x == y && a < b);
}

} // namespace

bool prepareTopK(cKernelContext& context, cNode& node)
{
    const char* name = "TOPK_V2";
    const TfLiteTensor* input = node.input(context, 0);
    // The types are its rule's (TypeRules.cpp).
    const auto in = dimsOf(*input);
    if (in.empty())
        return refuse(context, name, "an input of rank 1 or more expected");
    int64_t k = 0;
    if (const eValues v = int32ForShapes(context, node, 1, name, "one int32 k expected", k); v != eValues::kReadable)
        return v == eValues::kDeferred;
    if (k < 0 || k > in.back())
        return refuse(context, name, "k is negative or larger than the last dimension");
    std::vector<int> dims(in.begin(), in.end());
    dims.back() = static_cast<int>(k);
    // A partial sort costs about log2(k) comparisons per element.
    if (!withinWorkBudget(context, name,
                          {elementCount(in), static_cast<int64_t>(std::bit_width(static_cast<uint64_t>(k)))}))
        return false;
    // One row's positions, sorted in place.
    if (!reserveMemory(context, name, {in.back(), sizeof(int32_t)}))
        return false;
    context.setDims(node.outputs[1], dims);
    context.setDims(node.outputs[0], std::move(dims));
    return true;
}

void evalTopK(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* values = node.output(context, 0);
    int32_t* positions = node.output(context, 1)->data.i32;
    int64_t k = 0;
    integerScalar(context, node.input(context, 1), k);
    const auto in = dimsOf(*input);
    const size_t depth = static_cast<size_t>(in.back());
    const size_t rows = depth == 0 ? 0 : countOf(*input) / depth;
    const auto count = static_cast<size_t>(k);
    std::vector<int32_t> order(depth);
    withElementType<float, int32_t, int64_t, int16_t, int8_t, uint8_t>(input->type, [&](auto zero) {
        using T = decltype(zero);
        for (size_t r = 0; r < rows; ++r) {
            const T* row = elementsOf<T>(input) + r * depth;
            std::iota(order.begin(), order.end(), 0);
            std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
                              [row](int32_t a, int32_t b) { return topKAhead(row, a, b); });
            for (size_t j = 0; j < count; ++j) {
                elementsOf<T>(values)[r * count + j] = row[order[j]];
                positions[r * count + j] = order[j];
            }
        }
    });
}
} // namespace tflite

// UNIQUE: the distinct values of a vector in the order they first appear (output 0) and, for each element, the
// position of its value among them (output 1, int32 or int64 as idx_out_type says), over float32, int32, int64,
// int16, int8 and uint8. Values are equal as == has it: -0 and 0 are one value, and every NaN is one of its own. The
// count depends on the values: a constant input sizes output 0 at allocation, a computed one during Invoke.

#include "platform/kits/tflite_min/ElementTypes.h"
#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/KernelUtil.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tflite {
using namespace schema;

namespace {
template <class T> bool isNaN(T x)
{
    if constexpr (std::is_floating_point_v<T>)
        return std::isnan(x);
    else
        return false;
}

// For each element the position of its first equal one, found through a sort by value (NaNs last, apart), so that
// any count of distinct values costs n log n; equal values keep their order.
template <class T> std::vector<uint32_t> firstEquals(const T* x, size_t n)
{
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), uint32_t{0});
    std::stable_sort(order.begin(), order.end(), [x](uint32_t a, uint32_t b) {
        return isNaN(x[a]) || isNaN(x[b]) ? !isNaN(x[a]) && isNaN(x[b]) : x[a] < x[b];
    });
    std::vector<uint32_t> first(n);
    for (size_t k = 0; k < n; ++k) {
        const uint32_t i = order[k];
        first[i] = k > 0 && x[order[k - 1]] == x[i] ? first[order[k - 1]] : i;
    }
    return first;
}

// Calls fn(T{}) with the C++ type of the input's elements.
template <class Fn> void byUniqueType(TfLiteType type, Fn&& fn)
{
    withElementType<float, int32_t, int64_t, int16_t, int8_t, uint8_t>(type, fn);
}

TensorType indexType(const cNode& node)
{
    const auto* options = node.op->builtin_options_as_UniqueOptions();
    return options != nullptr ? options->idx_out_type() : TensorType_INT32;
}
} // namespace

bool prepareUnique(cKernelContext& context, cNode& node)
{
    const char* name = "UNIQUE";
    // The types are its rule's (TypeRules.cpp).
    if (node.inputs.size() != 1 || node.outputs.size() != 2)
        return refuse(context, name, "one input and two outputs expected");
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* indices = node.output(context, 1);
    const TensorType wanted = indexType(node);
    if ((wanted != TensorType_INT32 && wanted != TensorType_INT64) ||
        (wanted == TensorType_INT64) != (indices->type == kTfLiteInt64))
        return refuse(context, name, "the indices' type differs from idx_out_type");
    if (input->dims->size != 1)
        return refuse(context, name, "a vector input expected");
    if (const eValues v = dataForShapes(context, node, 0, name); v != eValues::kReadable)
        return v == eValues::kDeferred;
    int count = 0;
    byUniqueType(input->type, [&](auto zero) {
        using T = decltype(zero);
        const std::vector<uint32_t> first = firstEquals(elementsOf<T>(input), countOf(*input));
        for (size_t i = 0; i < first.size(); ++i)
            count += first[i] == i ? 1 : 0;
    });
    return setChecked(context, node.outputs[0], {count}, name) &&
           setChecked(context, node.outputs[1], {input->dims->data[0]}, name);
}

void evalUnique(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* values = node.output(context, 0);
    TfLiteTensor* indices = node.output(context, 1);
    byUniqueType(input->type, [&](auto zero) {
        using T = decltype(zero);
        const T* x = elementsOf<T>(input);
        std::vector<uint32_t> first = firstEquals(x, countOf(*input));
        // Each element's first equal one comes before it, so it already holds its value's position.
        uint32_t count = 0;
        for (size_t i = 0; i < first.size(); ++i) {
            if (first[i] == i) {
                elementsOf<T>(values)[count] = x[i];
                first[i] = count++;
            } else {
                first[i] = first[first[i]];
            }
            if (indices->type == kTfLiteInt64)
                indices->data.i64[i] = first[i];
            else
                indices->data.i32[i] = static_cast<int32_t>(first[i]);
        }
    });
}
} // namespace tflite

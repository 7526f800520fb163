// UNIQUE: the distinct values of a vector in the order they first appear (output 0) and, for each element, the
// position of its value among them (output 1, int32 or int64 as idx_out_type says), over float32, int32, int64,
// int16, int8 and uint8. Values are equal as == has it: -0 and 0 are one value, and every NaN is one of its own. The
// count depends on the values: a constant input sizes output 0 at allocation, a computed one during Invoke.

#include "platform/kits/tflite_min/ElementTypes.h"
#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/KernelUtil.h"

#include <algorithm>
#include <bit>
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

// The element positions in order of value (NaNs last, apart), equal values in the order they come: a sort, so that
// any count of distinct values costs n log n.
template <class T> std::vector<uint32_t> sortedPositions(const T* x, size_t n)
{
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), uint32_t{0});
    std::stable_sort(order.begin(), order.end(), [x](uint32_t a, uint32_t b) {
        return isNaN(x[a]) || isNaN(x[b]) ? !isNaN(x[a]) && isNaN(x[b]) : x[a] < x[b];
    });
    return order;
}

template <class T> int distinctCount(const T* x, size_t n)
{
    const std::vector<uint32_t> order = sortedPositions(x, n);
    int count = 0;
    for (size_t k = 0; k < n; ++k)
        count += k == 0 || !(x[order[k - 1]] == x[order[k]]) ? 1 : 0;
    return count;
}

// The positions hold each element's first equal one, then, in input order (where that one comes first), the
// position of its value among the distinct ones.
template <class T, class J> void uniqueInto(const T* x, size_t n, T* values, J* positions)
{
    const std::vector<uint32_t> order = sortedPositions(x, n);
    for (size_t k = 0; k < n; ++k) {
        const uint32_t i = order[k];
        positions[i] = k > 0 && x[order[k - 1]] == x[i] ? positions[order[k - 1]] : static_cast<J>(i);
    }
    J count = 0;
    for (size_t i = 0; i < n; ++i) {
        if (positions[i] == static_cast<J>(i)) {
            values[count] = x[i];
            positions[i] = count++;
        } else {
            positions[i] = positions[positions[i]];
        }
    }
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
    if (const eValues v = valuesOfAnyTypeForShapes(context, node, {0}, name); v != eValues::kReadable)
        return v == eValues::kDeferred;
    // Two stable sorts of the input: this prepare's and the eval's.
    const auto n = static_cast<int64_t>(countOf(*input));
    if (!withinWorkBudget(context, name, {2 * n, static_cast<int64_t>(std::bit_width(static_cast<uint64_t>(n))) + 1}))
        return false;
    // The sorted positions and the stable sort's own buffer, of as many.
    if (!reserveMemory(context, name, {n, 2 * sizeof(uint32_t)}))
        return false;
    int count = 0;
    byUniqueType(input->type,
                 [&](auto zero) { count = distinctCount(elementsOf<decltype(zero)>(input), countOf(*input)); });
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
        const size_t n = countOf(*input);
        if (indices->type == kTfLiteInt64)
            uniqueInto(elementsOf<T>(input), n, elementsOf<T>(values), indices->data.i64);
        else
            uniqueInto(elementsOf<T>(input), n, elementsOf<T>(values), indices->data.i32);
    });
}
} // namespace tflite

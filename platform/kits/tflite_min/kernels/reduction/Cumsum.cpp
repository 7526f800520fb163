// CUMSUM: running sums along one axis over float32, int32 and int64 (integers wrapping at the type's ends),
// exclusive (each sum stops before its own element) or inclusive, from the start or from the end.

#include "platform/kits/tflite_min/ElementTypes.h"
#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/KernelUtil.h"

#include <type_traits>

namespace tflite {
using namespace schema;

namespace {
// The axis a constant axis tensor gives, checked here; an axis the graph computes is read and checked by the eval.
bool cumsumAxis(const TfLiteTensor& input, const TfLiteTensor& axis, int& normalised)
{
    normalised = normalisedAxis(axis.data.i32[0], static_cast<size_t>(input.dims->size));
    return normalised >= 0;
}
} // namespace

bool prepareCumsum(cKernelContext& context, cNode& node)
{
    const char* name = "CUMSUM";
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* axis = node.input(context, 1);
    // The types are its rule's (TypeRules.cpp).
    if (axis->dims->size != 0)
        return refuse(context, name, "a scalar int32 axis expected");
    if (input->dims->size < 1)
        return refuse(context, name, "an input of rank 1 or more expected");
    int at = 0;
    if (axis->is_constant && !cumsumAxis(*input, *axis, at))
        return refuse(context, name, "the axis is outside the rank");
    return sameShape(context, node, true, name, "");
}

void evalCumsum(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    int axis = 0;
    if (!cumsumAxis(*input, *node.input(context, 1), axis))
        return failRun(context, "CUMSUM", "axis index out of bounds");
    const auto* options = node.op->builtin_options_as_CumsumOptions();
    const bool exclusive = options != nullptr && options->exclusive();
    const bool reverse = options != nullptr && options->reverse();
    const auto dims = dimsOf(*input);
    const cAxisLayout layout = layoutAround(dims, axis);
    const size_t along = static_cast<size_t>(dims[static_cast<size_t>(axis)]);
    withElementType<float, int32_t, int64_t>(input->type, [&](auto zero) {
        using T = decltype(zero);
        const T* x = elementsOf<T>(input);
        T* y = elementsOf<T>(output);
        for (size_t o = 0; o < layout.outer; ++o)
            for (size_t i = 0; i < layout.inner; ++i) {
                T sum{};
                for (size_t step = 0; step < along; ++step) {
                    const size_t k = reverse ? along - 1 - step : step;
                    const size_t at = (o * along + k) * layout.inner + i;
                    const T value = x[at];
                    if (!exclusive)
                        sum = wrappingSum(sum, value);
                    y[at] = sum;
                    if (exclusive)
                        sum = wrappingSum(sum, value);
                }
            }
    });
}
} // namespace tflite

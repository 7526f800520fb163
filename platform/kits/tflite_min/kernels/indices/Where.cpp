// WHERE: the coordinates of the non-zero (true) elements of its input in row-major order, an int64 [count, rank]
// tensor, over bool, float32, int32, int64, int8, uint8 and uint32. The count depends on the values: a constant input
// sizes the output at allocation, a computed one during Invoke.

#include "platform/kits/tflite_min/ElementTypes.h"
#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/KernelUtil.h"

namespace tflite {
using namespace schema;

namespace {
// Calls fn(i) for each non-zero element i of the input; int8 codes count as they are, whatever their zero point.
template <class Fn> void forEachNonZero(const TfLiteTensor* input, Fn&& fn)
{
    const size_t n = countOf(*input);
    withElementType<bool, float, int32_t, int64_t, int8_t, uint8_t, uint32_t>(input->type, [&](auto zero) {
        using T = decltype(zero);
        for (size_t i = 0; i < n; ++i)
            if (elementAt<T>(input, i) != T{})
                fn(i);
    });
}
} // namespace

bool prepareWhere(cKernelContext& context, cNode& node)
{
    const char* name = "WHERE";
    // The types are its rule's (TypeRules.cpp); the three-operand form is SELECT's.
    if (node.inputs.size() != 1 || node.outputs.size() != 1)
        return refuse(context, name, "one input and one output expected");
    const TfLiteTensor* input = node.input(context, 0);
    if (const eValues v = valuesOfAnyTypeForShapes(context, node, {0}, name); v != eValues::kReadable)
        return v == eValues::kDeferred;
    int count = 0;
    forEachNonZero(input, [&](size_t) { ++count; });
    return setChecked(context, node.outputs[0], {count, input->dims->size}, name);
}

void evalWhere(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    int64_t* out = node.output(context, 0)->data.i64;
    const auto dims = dimsOf(*input);
    forEachNonZero(input, [&](size_t i) {
        // The coordinates from the last dimension back, written from the row's end.
        out += dims.size();
        int64_t* at = out;
        for (size_t d = dims.size(); d-- > 0;) {
            *--at = static_cast<int64_t>(i % static_cast<size_t>(dims[d]));
            i /= static_cast<size_t>(dims[d]);
        }
    });
}
} // namespace tflite

// ARG_MAX and ARG_MIN: int32 or int64 positions of the first maximum or minimum along an axis, which the output
// drops, over float32, int32, int8, uint8 and bool. An axis the graph computes shapes the output during Invoke.

#include "platform/kits/tflite_min/ElementTypes.h"
#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/KernelUtil.h"

#include <functional>

namespace tflite {
using namespace schema;

namespace {
// The option's output type, int32 when the options are left out.
TensorType argOutputType(const cNode& node)
{
    if (const auto* o = node.op->builtin_options_as_ArgMaxOptions())
        return o->output_type();
    if (const auto* o = node.op->builtin_options_as_ArgMinOptions())
        return o->output_type();
    return TensorType_INT32;
}

// A NaN is never better than the position held, so it wins only when it comes first.
template <class Better> void argBest(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    int64_t axisValue = 0;
    // The return value can be ignored because prepareArgMax has already checked that input 1 holds
    // exactly one element.
    integerScalar(context, node.input(context, 1), axisValue);
    const auto dims = dimsOf(*input);
    const int axis = normalisedAxis(axisValue, dims.size());
    // For shape [2,3,4] and axis 1, outer is 2, along is 3 and inner is 4. With o = 1 and i = 2,
    // first is 14, the candidates sit at 14, 18 and 22, and the result goes to position 6.
    const cAxisLayout layout = layoutAround(dims, axis);
    const size_t along = static_cast<size_t>(dims[static_cast<size_t>(axis)]);
    // The lambda's argument only carries the element type. This type list must match the one
    // prepareArgMax accepts.
    withElementType<float, int32_t, int8_t, uint8_t, bool>(input->type, [&](auto zero) {
        using T = decltype(zero);
        for (size_t o = 0; o < layout.outer; ++o)
            for (size_t i = 0; i < layout.inner; ++i) {
                const size_t first = o * along * layout.inner + i;
                size_t best = 0;
                // Position 0 is read unconditionally, which relies on prepareArgMax refusing an
                // axis of size 0.
                T held = elementAt<T>(input, first);
                for (size_t k = 1; k < along; ++k) {
                    const T x = elementAt<T>(input, first + k * layout.inner);
                    // Better must be a strict comparison, so that ties keep the earlier position:
                    // 5, 7, 7 gives 1 for the maximum.
                    if (Better{}(x, held)) {
                        best = k;
                        held = x;
                    }
                }
                const size_t at = o * layout.inner + i;
                if (output->type == kTfLiteInt64)
                    output->data.i64[at] = static_cast<int64_t>(best);
                else
                    output->data.i32[at] = static_cast<int32_t>(best);
            }
    });
}
} // namespace

bool prepareArgMax(cKernelContext& context, cNode& node)
{
    // Taken from the registered code, so a refusal names the right operator although the text
    // below is shared.
    const char* name = EnumNameBuiltinOperator(static_cast<BuiltinOperator>(node.kernel->code));
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* output = node.output(context, 0);
    const TfLiteTensor* axisTensor = node.input(context, 1);
    if (input == nullptr || !elementTypeAmong<float, int32_t, int8_t, uint8_t, bool>(input->type) ||
        axisTensor == nullptr || countOf(*axisTensor) != 1 || axisTensor->dims->size > 1 || output == nullptr ||
        (output->type != kTfLiteInt32 && output->type != kTfLiteInt64))
        return refuse(context, name,
                      "a float32, int32, int8, uint8 or bool input, one axis and an int32 or int64 output expected");
    // The evaluation picks its integer width from the output tensor alone, so a model whose option
    // disagrees with that tensor is refused here.
    const TensorType wanted = argOutputType(node);
    if ((wanted != TensorType_INT32 && wanted != TensorType_INT64) ||
        (wanted == TensorType_INT64) != (output->type == kTfLiteInt64))
        return refuse(context, name, "the output's type differs from output_type");
    // A deferred axis counts as success with no shape set yet; any other unreadable result fails
    // the prepare.
    if (const eValues v = valuesForShapes(context, node, {1}, name); v != eValues::kReadable)
        return v == eValues::kDeferred;
    int64_t axisValue = 0;
    integerScalar(context, axisTensor, axisValue);
    const auto d = dimsOf(*input);
    const int axis = normalisedAxis(axisValue, d.size());
    // The negative test has to come first, since the axis is then used as an index.
    if (axis < 0 || d[static_cast<size_t>(axis)] == 0)
        return refuse(context, name, "the axis is outside the rank or empty");
    std::vector<int> dims(d.begin(), d.end());
    // [2,3,4] with axis 1 becomes [2,4]; a 1-D input leaves no dimensions, hence a single result.
    dims.erase(dims.begin() + axis);
    context.setDims(node.outputs[0], std::move(dims));
    return true;
}

void evalArgMax(cKernelContext& context, const cNode& node)
{
    argBest<std::greater<>>(context, node);
}

void evalArgMin(cKernelContext& context, const cNode& node)
{
    argBest<std::less<>>(context, node);
}
} // namespace tflite

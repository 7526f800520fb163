// Tensors made from values rather than moved: FILL (a shape of one value), RANGE (start, limit, delta), ZEROS_LIKE
// and RANK.

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/kernels/shape/DataMovement.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tflite {
using namespace schema;

bool prepareFill(cKernelContext& context, cNode& node)
{
    const char* name = "FILL";
    const TfLiteTensor* shape = node.input(context, 0);
    const TfLiteTensor* value = node.input(context, 1);
    if (value->dims->size != 0) // the types are its rule's (TypeRules.cpp)
        return refuse(context, name, "a scalar value and an output of one type expected");
    if (const eValues v = valuesForShapes(context, node, {0}, name); v != eValues::kReadable)
        return v == eValues::kDeferred;
    std::vector<int> dims;
    return shapeValues(context, shape, name, dims) && setChecked(context, node.outputs[0], std::move(dims), name);
}

void evalFill(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* value = node.input(context, 1);
    TfLiteTensor* output = node.output(context, 0);
    const size_t e = elementSize(value->type);
    uint8_t* out = bytesOf(output);
    for (size_t at = 0; at < output->bytes; at += e)
        std::memcpy(out + at, value->data.raw, e);
}

namespace {
double scalarOf(const TfLiteTensor* t)
{
    switch (t->type) {
    case kTfLiteInt32:
        return t->data.i32[0];
    case kTfLiteInt64:
        return static_cast<double>(t->data.i64[0]);
    default:
        return t->data.f[0];
    }
}

// The element count of an integer range, exact for any int64 limits: the distance fits in 64 unsigned bits.
uint64_t integerRangeCount(int64_t start, int64_t limit, int64_t delta)
{
    const uint64_t distance = limit >= start ? static_cast<uint64_t>(limit) - static_cast<uint64_t>(start)
                                             : static_cast<uint64_t>(start) - static_cast<uint64_t>(limit);
    const uint64_t step = delta > 0 ? static_cast<uint64_t>(delta) : uint64_t{0} - static_cast<uint64_t>(delta);
    return distance / step + (distance % step != 0 ? 1 : 0);
}

template <class T> void fillRange(const cNode& node, cKernelContext& context)
{
    T value = *static_cast<const T*>(node.input(context, 0)->data.raw);
    const T delta = *static_cast<const T*>(node.input(context, 2)->data.raw);
    TfLiteTensor* output = node.output(context, 0);
    T* out = static_cast<T*>(output->data.raw);
    // Accumulated, as the reference does; integer ranges stay inside [start, limit), so the sum never overflows
    // before its last use.
    for (size_t i = 0, n = countOf(*output); i < n; ++i) {
        out[i] = value;
        if (i + 1 < n)
            value += delta;
    }
}
} // namespace

bool prepareRange(cKernelContext& context, cNode& node)
{
    const char* name = "RANGE";
    const TfLiteTensor* start = node.input(context, 0);
    const TfLiteTensor* limit = node.input(context, 1);
    const TfLiteTensor* delta = node.input(context, 2);
    // The types are its rule's (TypeRules.cpp).
    if (countOf(*start) != 1 || countOf(*limit) != 1 || countOf(*delta) != 1)
        return refuse(context, name, "scalar start, limit and delta expected");
    if (const eValues v = valuesOfAnyTypeForShapes(context, node, {0, 1, 2}, name); v != eValues::kReadable)
        return v == eValues::kDeferred;
    const double s = scalarOf(start), l = scalarOf(limit), d = scalarOf(delta);
    if (d == 0 || std::isnan(s) || std::isnan(l) || std::isnan(d))
        return refuse(context, name, "a delta of zero or a NaN");
    if ((s > l && d > 0) || (s < l && d < 0))
        return refuse(context, name, "a delta that leads away from the limit");
    double count = 0;
    if (start->type == kTfLiteFloat32) {
        // In float, as the reference counts: the count may differ from the exact one by the rounding.
        count = std::ceil(std::fabs((limit->data.f[0] - start->data.f[0]) / delta->data.f[0]));
    } else {
        count = static_cast<double>(integerRangeCount(integerAt(start, 0), integerAt(limit, 0), integerAt(delta, 0)));
    }
    if (!(count < std::numeric_limits<int32_t>::max()))
        return refuse(context, name, "output too large");
    return setChecked(context, node.outputs[0], {static_cast<int>(count)}, name);
}

void evalRange(cKernelContext& context, const cNode& node)
{
    switch (node.input(context, 0)->type) {
    case kTfLiteInt32:
        return fillRange<int32_t>(node, context);
    case kTfLiteInt64:
        return fillRange<int64_t>(node, context);
    default:
        return fillRange<float>(node, context);
    }
}

bool prepareZerosLike(cKernelContext& context, cNode& node)
{
    return prepareInputShape(context, node); // the types are its rule's (TypeRules.cpp)
}

void evalZerosLike(cKernelContext& context, const cNode& node)
{
    TfLiteTensor* output = node.output(context, 0);
    if (output->bytes != 0)
        std::memset(output->data.raw, 0, output->bytes);
}

bool prepareRank(cKernelContext& context, cNode& node)
{
    // The types are its rule's (TypeRules.cpp).
    return setChecked(context, node.outputs[0], {}, "RANK");
}

void evalRank(cKernelContext& context, const cNode& node)
{
    node.output(context, 0)->data.i32[0] = node.input(context, 0)->dims->size;
}
} // namespace tflite

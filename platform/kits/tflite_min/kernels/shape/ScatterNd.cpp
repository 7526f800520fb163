// SCATTER_ND and SPARSE_TO_DENSE: an output of a shape given as values, written at index tuples. SCATTER_ND
// starts from zeros and adds the slices of updates (repeated tuples add up, bool ones by or); SPARSE_TO_DENSE starts
// from a default value and sets single elements (a repeated tuple keeps the last). Every computed coordinate is
// checked. A shape the graph computes sizes the output when the node runs.

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/kernels/shape/DataMovement.h"

#include <cstring>
#include <limits>

namespace tflite {
using namespace schema;

namespace {
// The element offset of the index tuple at tuple number i of depth coordinates; -1 when one lies outside.
int64_t tupleOffset(const TfLiteTensor* indices, size_t i, size_t depth, std::span<const int> dims,
                    std::span<const int64_t> strides)
{
    int64_t at = 0;
    for (size_t k = 0; k < depth; ++k) {
        const int64_t v = integerAt(indices, i * depth + k);
        if (v < 0 || v >= dims[k])
            return -1;
        at += v * strides[k];
    }
    return at;
}

// bool updates add as the reference's do, into true when either is set (bytes other than 0 and 1 included).
void orSlice(uint8_t* out, const uint8_t* in, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        out[i] = out[i] != 0 || in[i] != 0 ? 1 : 0;
}

template <class T> void addSlice(uint8_t* out, const uint8_t* in, size_t count)
{
    T* to = reinterpret_cast<T*>(out);
    const T* from = reinterpret_cast<const T*>(in);
    for (size_t i = 0; i < count; ++i)
        if constexpr (std::is_floating_point_v<T>)
            to[i] += from[i];
        else // integers wrap as the reference's do
            to[i] = static_cast<T>(static_cast<std::make_unsigned_t<T>>(to[i]) +
                                   static_cast<std::make_unsigned_t<T>>(from[i]));
}

bool scatterPlan(cKernelContext& context, const cNode& node, std::vector<int>& dims)
{
    const char* name = "SCATTER_ND";
    if (!shapeValues(context, node.input(context, 2), name, dims))
        return false;
    const TfLiteTensor* indices = node.input(context, 0);
    const TfLiteTensor* updates = node.input(context, 1);
    const auto q = dimsOf(*indices);
    const auto u = dimsOf(*updates);
    if (q.empty() || q.back() < 1 || q.back() > static_cast<int>(dims.size()))
        return refuse(context, name, "index tuples of 1 up to the output's rank coordinates expected");
    // updates: indices' shape without its last dimension, then the output's shape behind the tuple.
    std::vector<int> want(q.begin(), q.end() - 1);
    want.insert(want.end(), dims.begin() + q.back(), dims.end());
    if (!std::equal(u.begin(), u.end(), want.begin(), want.end()))
        return refuse(context, name, "updates of the shape the indices and the output ask for expected");
    return true;
}
} // namespace

bool prepareScatterNd(cKernelContext& context, cNode& node)
{
    // The types are its rule's (TypeRules.cpp).
    if (const eValues v = valuesForShapes(context, node, {2}, "SCATTER_ND"); v != eValues::kReadable)
        return v == eValues::kDeferred;
    std::vector<int> dims;
    if (!scatterPlan(context, node, dims) || !setChecked(context, node.outputs[0], std::move(dims), "SCATTER_ND"))
        return false;
    const TfLiteTensor* indices = node.input(context, 0);
    return withinRandomAccessBudget(context, "SCATTER_ND", bytesOfTensor(*node.output(context, 0)),
                                    countOf(*indices) / static_cast<size_t>(dimsOf(*indices).back()));
}

void evalScatterNd(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* indices = node.input(context, 0);
    const TfLiteTensor* updates = node.input(context, 1);
    TfLiteTensor* output = node.output(context, 0);
    if (output->bytes != 0)
        std::memset(output->data.raw, 0, output->bytes);
    const auto dims = dimsOf(*output);
    const auto depth = static_cast<size_t>(dimsOf(*indices).back());
    const size_t tuples = countOf(*indices) / depth;
    const auto strides = stridesOf(dims);
    const size_t slice = depth == 0 ? 0 : static_cast<size_t>(strides[depth - 1]);
    const size_t e = elementSize(output->type);
    const uint8_t* from = bytesOf(updates);
    uint8_t* to = bytesOf(output);
    for (size_t i = 0; i < tuples; ++i) {
        const int64_t at = tupleOffset(indices, i, depth, dims, strides);
        if (at < 0)
            return failRun(context, "SCATTER_ND", "scatter_nd index out of bounds");
        uint8_t* out = to + static_cast<size_t>(at) * e;
        const uint8_t* in = from + i * slice * e;
        switch (output->type) {
        case kTfLiteFloat32:
            addSlice<float>(out, in, slice);
            break;
        case kTfLiteInt32:
            addSlice<int32_t>(out, in, slice);
            break;
        case kTfLiteInt64:
            addSlice<int64_t>(out, in, slice);
            break;
        case kTfLiteInt8:
            addSlice<int8_t>(out, in, slice);
            break;
        case kTfLiteBool:
            orSlice(out, in, slice);
            break;
        default:
            addSlice<uint8_t>(out, in, slice);
            break;
        }
    }
}

namespace {
// SPARSE_TO_DENSE's indices: a scalar or [n] index into a 1-D output, or [n, rank] tuples; the tuples' count and
// depth.
bool sparsePlan(cKernelContext& context, const cNode& node, std::vector<int>& dims, size_t& count, size_t& depth)
{
    const char* name = "SPARSE_TO_DENSE";
    if (!shapeValues(context, node.input(context, 1), name, dims))
        return false;
    const TfLiteTensor* indices = node.input(context, 0);
    const TfLiteTensor* values = node.input(context, 2);
    const TfLiteTensor* fallback = node.input(context, 3);
    const auto q = dimsOf(*indices);
    if (q.size() > 2)
        return refuse(context, name, "indices of rank 0, 1 or 2 expected");
    count = q.empty() ? 1 : static_cast<size_t>(q[0]);
    depth = q.size() == 2 ? static_cast<size_t>(q[1]) : 1;
    if (depth != dims.size())
        return refuse(context, name, "index tuples of the output's rank expected");
    if (countOf(*fallback) != 1 || values->dims->size > 1 ||
        (values->dims->size == 1 && static_cast<size_t>(values->dims->data[0]) != count))
        return refuse(context, name, "one default value and one value or one per index expected");
    return true;
}
} // namespace

bool prepareSparseToDense(cKernelContext& context, cNode& node)
{
    // The types are its rule's (TypeRules.cpp).
    if (const eValues v = valuesForShapes(context, node, {1}, "SPARSE_TO_DENSE"); v != eValues::kReadable)
        return v == eValues::kDeferred;
    std::vector<int> dims;
    size_t count, depth;
    return sparsePlan(context, node, dims, count, depth) &&
           setChecked(context, node.outputs[0], std::move(dims), "SPARSE_TO_DENSE") &&
           withinRandomAccessBudget(context, "SPARSE_TO_DENSE", bytesOfTensor(*node.output(context, 0)), count);
}

void evalSparseToDense(cKernelContext& context, const cNode& node)
{
    std::vector<int> shape;
    size_t count, depth;
    sparsePlan(context, node, shape, count, depth);
    const TfLiteTensor* indices = node.input(context, 0);
    const TfLiteTensor* values = node.input(context, 2);
    TfLiteTensor* output = node.output(context, 0);
    const size_t e = elementSize(output->type);
    uint8_t* out = bytesOf(output);
    for (size_t at = 0; at < output->bytes; at += e)
        std::memcpy(out + at, node.input(context, 3)->data.raw, e);
    const auto dims = dimsOf(*output);
    const auto strides = stridesOf(dims);
    const bool oneValue = countOf(*values) == 1 && values->dims->size == 0;
    for (size_t i = 0; i < count; ++i) {
        const int64_t at = tupleOffset(indices, i, depth, dims, strides);
        if (at < 0)
            return failRun(context, "SPARSE_TO_DENSE", "sparse_to_dense index out of bounds");
        std::memcpy(out + static_cast<size_t>(at) * e, bytesOf(values) + (oneValue ? 0 : i) * e, e);
    }
}
} // namespace tflite

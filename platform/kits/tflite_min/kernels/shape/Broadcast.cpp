// BROADCAST_TO: the input stretched to a shape given as values (aligned at the ends, a size-1 dimension repeats);
// BROADCAST_ARGS: the broadcast shape of two shapes, as values.

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/kernels/shape/DataMovement.h"

#include <limits>

namespace tflite {
using namespace schema;

namespace {
// The reference's rank limit.
constexpr size_t kMaxBroadcastRank = 8;

// Fills dims with the requested shape and checks that the input can stretch to it. On false, dims
// must not be used.
bool broadcastToPlan(cKernelContext& context, const cNode& node, std::vector<int>& dims)
{
    const char* name = "BROADCAST_TO";
    if (!shapeValues(context, node.input(context, 1), name, dims))
        return false;
    const auto in = dimsOf(*node.input(context, 0));
    // The rank comparison also protects the unsigned subtraction below, which would wrap for an
    // input of higher rank.
    if (dims.size() > kMaxBroadcastRank || in.size() > dims.size())
        return refuse(context, name, "a shape of the input's rank or more, up to rank 8, expected");
    const size_t lead = dims.size() - in.size();
    // Only the input's side may be 1: [3,1] fits [2,3,4], with lead 1, but a 3 never shrinks to a
    // requested 1.
    for (size_t d = 0; d < in.size(); ++d)
        if (in[d] != 1 && in[d] != dims[lead + d])
            return refuse(context, name, "the input does not broadcast to the shape");
    return true;
}
} // namespace

bool prepareBroadcastTo(cKernelContext& context, cNode& node)
{
    const char* name = "BROADCAST_TO"; // its types are its rule's (TypeRules.cpp)
    if (const eValues v = valuesForShapes(context, node, {1}, name); v != eValues::kReadable)
        return v == eValues::kDeferred;
    std::vector<int> dims;
    return broadcastToPlan(context, node, dims) && setChecked(context, node.outputs[0], std::move(dims), name);
}

void evalBroadcastTo(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    const auto in = dimsOf(*input);
    const auto out = dimsOf(*output);
    const auto inStrides = stridesOf(in);
    // A zero stride rereads the same input elements, which is how repetition happens without a
    // copy. Dimensions the input lacks keep the initial 0. Input [3,1] stretched to [2,3,4] gets
    // strides [0,1,0], so output element (1,2,3) reads input element 2.
    std::vector<int64_t> strides(out.size(), 0);
    const size_t lead = out.size() - in.size();
    for (size_t d = 0; d < in.size(); ++d)
        strides[lead + d] = in[d] == 1 ? 0 : inStrides[d];
    gatherStrided(input, 0, strides, output, out);
}

bool prepareBroadcastArgs(cKernelContext& context, cNode& node)
{
    const char* name = "BROADCAST_ARGS";
    const TfLiteTensor* a = node.input(context, 0);
    const TfLiteTensor* b = node.input(context, 1);
    if (a->dims->size != 1 || b->dims->size != 1) // the types are its rule's (TypeRules.cpp)
        return refuse(context, name, "two 1-D shapes and an output of one integer type expected");
    // The output's length is the longer of the two ranks; its values wait for the evaluation.
    return setChecked(context, node.outputs[0], {std::max(a->dims->data[0], b->dims->data[0])}, name);
}

void evalBroadcastArgs(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* a = node.input(context, 0);
    const TfLiteTensor* b = node.input(context, 1);
    TfLiteTensor* out = node.output(context, 0);
    const size_t n = countOf(*out);
    const size_t na = countOf(*a), nb = countOf(*b);
    // The tests add before comparing because i - (n - na) would wrap in size_t. With n = 3 and na
    // = 1, positions 0 and 1 take 1 and position 2 reads a[0].
    for (size_t i = 0; i < n; ++i) {
        // Aligned at the ends; a missing dimension counts as 1.
        const int64_t x = i + na >= n ? integerAt(a, i + na - n) : 1;
        const int64_t y = i + nb >= n ? integerAt(b, i + nb - n) : 1;
        // Prepare looks only at the lengths, so a mismatch of values such as 2 against 3 surfaces
        // here and fails the run, with earlier entries already written.
        if (x != y && x != 1 && y != 1)
            return failRun(context, "BROADCAST_ARGS", "the shapes do not broadcast");
        // Not a maximum: 1 against 0 must give 0, so an empty dimension stays empty.
        const int64_t d = x == 1 ? y : x;
        if (out->type == kTfLiteInt32)
            out->data.i32[i] = static_cast<int32_t>(d);
        else
            out->data.i64[i] = d;
    }
}
} // namespace tflite

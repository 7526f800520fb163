// GATHER_ND: slices of params picked by index tuples. Indices [..., n] name the first n coordinates of a slice;
// the output is indices' shape without its last dimension followed by the slice's shape. Every computed
// coordinate is checked against its dimension.

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/kernels/shape/DataMovement.h"

#include <cstring>
#include <type_traits>

namespace tflite {
using namespace schema;

namespace {
bool gatherNdPlan(cKernelContext& context, const cNode& node, std::vector<int>* dims)
{
    const char* name = "GATHER_ND";
    const TfLiteTensor* params = node.input(context, 0);
    const TfLiteTensor* indices = node.input(context, 1);
    // The types are its rule's (TypeRules.cpp).
    const auto p = dimsOf(*params);
    const auto q = dimsOf(*indices);
    if (q.empty() || q.back() > static_cast<int>(p.size()))
        return refuse(context, name, "indices of rank 1 or more with at most the params' rank per tuple expected");
    if (dims != nullptr) {
        dims->assign(q.begin(), q.end() - 1);
        dims->insert(dims->end(), p.begin() + q.back(), p.end());
    }
    return true;
}

// One run's slices: count tuples of depth coordinates, each naming a slice of size bytes of in; strides count
// whole slices.
struct cSlices
{
    const uint8_t* in;
    uint8_t* out;
    size_t size, count, depth;
    const int* bounds;
    const int64_t* strides;
};

// Copies the slices; Size and Depth fixed where they are small (0: as the run gives them), so that the bounds and
// strides stay in registers and the copy of a single element becomes one move. Out of line: inlined into the
// dispatch below, its copy loop reloads its pointers from the stack.
template <size_t Size, size_t Depth, class Index>
[[gnu::noinline]] bool gatherSlices(const Index* indices, const cSlices& s)
{
    constexpr size_t kLocal = Depth == 0 ? 1 : Depth;
    const size_t depth = Depth == 0 ? s.depth : Depth;
    const size_t size = Size == 0 ? s.size : Size;
    // Coordinates compared unsigned (a negative one reads as a huge one) in the width of the index type, so that
    // the checking pass, without branches, runs as vector code.
    using tWide = std::conditional_t<sizeof(Index) <= 4, uint32_t, uint64_t>;
    tWide bounds[kLocal];
    int64_t strides[kLocal];
    for (size_t k = 0; k < kLocal && k < depth; ++k) {
        bounds[k] = static_cast<tWide>(s.bounds[k]);
        strides[k] = s.strides[k];
    }
    const size_t count = s.count;
    const auto wide = [](Index v) { return static_cast<tWide>(static_cast<std::make_signed_t<tWide>>(v)); };
    unsigned outside = 0;
    size_t checked = 0;
    if constexpr (Depth == 1 || Depth == 2) {
        // Four coordinates at a time against the bounds repeated.
        tWide pattern[4];
        for (size_t m = 0; m < 4; ++m)
            pattern[m] = bounds[m % Depth];
        for (; checked + 4 <= count * Depth; checked += 4)
            for (size_t m = 0; m < 4; ++m)
                outside |= wide(indices[checked + m]) >= pattern[m];
    }
    // The rest, from a whole tuple on (four coordinates hold whole tuples of one or two).
    for (size_t i = depth == 0 ? count : checked / depth; i < count; ++i)
        for (size_t k = 0; k < depth; ++k)
            outside |= wide(indices[i * depth + k]) >= static_cast<tWide>(s.bounds[k]);
    if (outside)
        return false;
    // Locals: stores through bytes may alias the record, which would reload it every time.
    const uint8_t* in = s.in;
    uint8_t* out = s.out;
    for (size_t i = 0; i < count; ++i, indices += depth) {
        // The last coordinate's stride is 1.
        int64_t from = depth == 0 ? 0 : indices[depth - 1];
        for (size_t k = 0; k + 1 < depth; ++k)
            from += int64_t{indices[k]} * (Depth == 0 ? s.strides[k] : strides[k]);
        std::memcpy(out + i * size, in + static_cast<size_t>(from) * size, size);
    }
    return true;
}

template <size_t Size, class Index> bool gatherDepths(const Index* indices, const cSlices& s)
{
    switch (s.depth) {
    case 1:
        return gatherSlices<Size, 1>(indices, s);
    case 2:
        return gatherSlices<Size, 2>(indices, s);
    default:
        return gatherSlices<Size, 0>(indices, s);
    }
}

template <class Index> bool gatherAll(const Index* indices, const cSlices& s)
{
    switch (s.size) {
    case 1:
        return gatherDepths<1>(indices, s);
    case 2:
        return gatherDepths<2>(indices, s);
    case 4:
        return gatherDepths<4>(indices, s);
    case 8:
        return gatherDepths<8>(indices, s);
    default:
        return gatherDepths<0>(indices, s);
    }
}
} // namespace

bool prepareGatherNd(cKernelContext& context, cNode& node)
{
    std::vector<int> dims;
    if (!gatherNdPlan(context, node, &dims) || !setChecked(context, node.outputs[0], std::move(dims), "GATHER_ND"))
        return false;
    // Tuples of no coordinates copy the whole params in order.
    const TfLiteTensor* indices = node.input(context, 1);
    const auto depth = static_cast<size_t>(dimsOf(*indices).back());
    return withinRandomAccessBudget(context, "GATHER_ND", bytesOfTensor(*node.input(context, 0)),
                                    depth == 0 ? 0 : countOf(*indices) / depth);
}

void evalGatherNd(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* params = node.input(context, 0);
    const TfLiteTensor* indices = node.input(context, 1);
    TfLiteTensor* output = node.output(context, 0);
    const auto p = dimsOf(*params);
    const auto q = dimsOf(*indices);
    const auto depth = static_cast<size_t>(q.back());
    size_t tuples = 1;
    for (size_t d = 0; d + 1 < q.size(); ++d)
        tuples *= static_cast<size_t>(q[d]);
    // Bytes of the slice behind the first depth coordinates; the strides below count whole slices.
    size_t slice = elementSize(params->type);
    for (size_t d = depth; d < p.size(); ++d)
        slice *= static_cast<size_t>(p[d]);
    if (output->bytes == 0)
        return;
    std::vector<int64_t> strides(depth);
    for (size_t k = depth, stride = 1; k-- > 0;) {
        strides[k] = static_cast<int64_t>(stride);
        stride *= static_cast<size_t>(p[k]);
    }
    const cSlices slices{bytesOf(params), bytesOf(output), slice, tuples, depth, p.data(), strides.data()};
    bool inside = false;
    switch (indices->type) {
    case kTfLiteInt16:
        inside = gatherAll(indices->data.i16, slices);
        break;
    case kTfLiteInt32:
        inside = gatherAll(indices->data.i32, slices);
        break;
    default:
        inside = gatherAll(indices->data.i64, slices);
        break;
    }
    if (!inside)
        failRun(context, "GATHER_ND", "gather_nd index out of bounds");
}
} // namespace tflite

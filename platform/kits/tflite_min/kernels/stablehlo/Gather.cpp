// STABLEHLO_GATHER: slices of the operand at start positions read from an index tensor, by the dimension numbers
// of the options (offset_dims, collapsed_slice_dims, start_index_map, index_vector_dim, slice_sizes). A start is
// clamped so that its whole slice lies inside the operand, as StableHLO defines it; the dimension numbers come from
// the model and are checked in full at prepare.

#include "platform/kits/tflite_min/ElementTypes.h"
#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/KernelUtil.h"
#include "platform/kits/tflite_min/kernels/stablehlo/DimensionNumbers.h"

#include <algorithm>
#include <cstring>

namespace tflite {
using namespace schema;

namespace {
constexpr const char* kGatherName = "STABLEHLO_GATHER";

// The dimension numbers with the shapes they apply to, all checked.
struct cGatherPlan
{
    std::vector<int64_t> offsetDims, collapsed, startMap, sliceSizes;
    int64_t indexVectorDim = 0;
    std::vector<int> resultDims;
    size_t indexVectorLength = 1;
};

bool plan(cKernelContext& context, const cNode& node, cGatherPlan& p)
{
    const auto* o = node.op->builtin_options_2_as_StablehloGatherOptions();
    const TfLiteTensor* operand = node.input(context, 0);
    const TfLiteTensor* indices = node.input(context, 1);
    if (o == nullptr || node.inputs.size() != 2 || node.outputs.size() != 1 || operand == nullptr || indices == nullptr)
        return refuse(context, kGatherName,
                      "an operand, integer start indices, one output and gather options expected");
    const auto in = dimsOf(*operand);
    const auto id = dimsOf(*indices);
    const auto rank = static_cast<int64_t>(in.size());
    p.offsetDims = dimensionList(o->offset_dims());
    p.collapsed = dimensionList(o->collapsed_slice_dims());
    p.startMap = dimensionList(o->start_index_map());
    p.sliceSizes = dimensionList(o->slice_sizes());
    p.indexVectorDim = o->index_vector_dim();
    if (p.indexVectorDim < 0 || p.indexVectorDim > static_cast<int64_t>(id.size()))
        return refuse(context, kGatherName, "index_vector_dim outside the start indices' rank");
    const auto ivd = static_cast<size_t>(p.indexVectorDim);
    p.indexVectorLength = ivd < id.size() ? static_cast<size_t>(id[ivd]) : 1;
    if (static_cast<int64_t>(p.sliceSizes.size()) != rank)
        return refuse(context, kGatherName, "one slice size per operand dimension expected");
    for (size_t d = 0; d < in.size(); ++d)
        if (p.sliceSizes[d] < 0 || p.sliceSizes[d] > in[d])
            return refuse(context, kGatherName, "a slice size outside its operand dimension");
    if (!ascendingWithin(p.collapsed, rank))
        return refuse(context, kGatherName, "collapsed_slice_dims not ascending, repeated or outside the operand");
    for (const int64_t c : p.collapsed)
        if (p.sliceSizes[static_cast<size_t>(c)] != 1)
            return refuse(context, kGatherName, "a collapsed dimension's slice size other than 1");
    if (p.startMap.size() != p.indexVectorLength)
        return refuse(context, kGatherName, "start_index_map of the index vector's length expected");
    std::vector<char> mapped(in.size(), 0);
    for (const int64_t m : p.startMap) {
        if (m < 0 || m >= rank || mapped[static_cast<size_t>(m)])
            return refuse(context, kGatherName, "start_index_map repeated or outside the operand");
        mapped[static_cast<size_t>(m)] = 1;
    }
    const size_t batchRank = ivd < id.size() ? id.size() - 1 : id.size();
    const size_t resultRank = batchRank + p.offsetDims.size();
    if (p.offsetDims.size() + p.collapsed.size() != in.size() ||
        !ascendingWithin(p.offsetDims, static_cast<int64_t>(resultRank)))
        return refuse(context, kGatherName,
                      "offset_dims ascending, inside the result and one per uncollapsed dimension "
                      "expected");
    std::vector<int> offsetSizes;
    for (size_t d = 0, c = 0; d < in.size(); ++d) {
        if (c < p.collapsed.size() && p.collapsed[c] == static_cast<int64_t>(d))
            ++c;
        else
            offsetSizes.push_back(static_cast<int>(p.sliceSizes[d]));
    }
    p.resultDims.clear();
    for (size_t j = 0, b = 0, k = 0; j < resultRank; ++j) {
        if (k < p.offsetDims.size() && p.offsetDims[k] == static_cast<int64_t>(j)) {
            p.resultDims.push_back(offsetSizes[k++]);
        } else {
            if (b == ivd && ivd < id.size())
                ++b;
            p.resultDims.push_back(id[b++]);
        }
    }
    return true;
}
} // namespace

bool prepareStablehloGather(cKernelContext& context, cNode& node)
{
    cGatherPlan p;
    if (!plan(context, node, p))
        return false;
    const int64_t count = elementCount(p.resultDims);
    // Each element reads its index vector and walks the operand's and the result's dimensions.
    const auto walk = static_cast<int64_t>(p.indexVectorLength + p.sliceSizes.size() + p.resultDims.size() + 1);
    if (count < 0 || !withinWorkBudget(context, kGatherName, {count, walk}))
        return count < 0 ? refuse(context, kGatherName, "output too large") : false;
    return setChecked(context, node.outputs[0], p.resultDims, kGatherName);
}

void evalStablehloGather(cKernelContext& context, const cNode& node)
{
    cGatherPlan p;
    plan(context, node, p);
    const TfLiteTensor* operand = node.input(context, 0);
    const TfLiteTensor* indices = node.input(context, 1);
    TfLiteTensor* output = node.output(context, 0);
    const auto in = dimsOf(*operand);
    const auto id = dimsOf(*indices);
    const auto inStrides = stridesOf(in);
    const auto idStrides = stridesOf(id);
    const size_t element = elementSize(operand->type);
    const size_t ivd = static_cast<size_t>(p.indexVectorDim);
    const size_t resultRank = p.resultDims.size();
    const size_t count = countOf(*output);
    // Per result dimension: a batch dimension's stride in the start indices, or the operand dimension an offset
    // dimension runs along.
    std::vector<int64_t> batchStride(resultRank, 0), offsetOperandDim(resultRank, -1);
    for (size_t j = 0, b = 0, k = 0, d = 0, c = 0; j < resultRank; ++j) {
        if (k < p.offsetDims.size() && p.offsetDims[k] == static_cast<int64_t>(j)) {
            while (c < p.collapsed.size() && p.collapsed[c] == static_cast<int64_t>(d))
                ++c, ++d;
            offsetOperandDim[j] = static_cast<int64_t>(d++);
            ++k;
        } else {
            if (b == ivd && ivd < id.size())
                ++b;
            batchStride[j] = idStrides[b++];
        }
    }
    const int64_t vectorStride = ivd < id.size() ? idStrides[ivd] : 0;
    std::vector<int> r(resultRank, 0);
    std::vector<int64_t> start(in.size());
    const auto* from = static_cast<const uint8_t*>(operand->data.raw);
    auto* to = static_cast<uint8_t*>(output->data.raw);
    for (size_t i = 0; i < count; ++i) {
        int64_t batchAt = 0;
        for (size_t j = 0; j < resultRank; ++j)
            batchAt += int64_t{r[j]} * batchStride[j];
        std::fill(start.begin(), start.end(), 0);
        for (size_t k = 0; k < p.indexVectorLength; ++k) {
            const size_t at = static_cast<size_t>(batchAt + static_cast<int64_t>(k) * vectorStride);
            start[static_cast<size_t>(p.startMap[k])] =
                indices->type == kTfLiteInt64 ? elementsOf<int64_t>(indices)[at] : elementsOf<int32_t>(indices)[at];
        }
        int64_t operandAt = 0;
        for (size_t d = 0; d < in.size(); ++d)
            operandAt += std::clamp<int64_t>(start[d], 0, in[d] - p.sliceSizes[d]) * inStrides[d];
        for (size_t j = 0; j < resultRank; ++j)
            if (offsetOperandDim[j] >= 0)
                operandAt += int64_t{r[j]} * inStrides[static_cast<size_t>(offsetOperandDim[j])];
        std::memcpy(to + i * element, from + static_cast<size_t>(operandAt) * element, element);
        for (size_t j = resultRank; j-- > 0;) {
            if (++r[j] < p.resultDims[j])
                break;
            r[j] = 0;
        }
    }
}
} // namespace tflite

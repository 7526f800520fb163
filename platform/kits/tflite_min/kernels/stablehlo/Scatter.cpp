// STABLEHLO_SCATTER: the operand copied to the output, then each update element combined into the output element
// its start index and window position name, in the updates' row-major order. The combination is read from the
// update computation subgraph as the reference reads it: no operator replaces, one STABLEHLO_ADD, MULTIPLY,
// MAXIMUM or MINIMUM combines; any other body is refused. An update whose place lies outside the operand is
// dropped, as StableHLO's reference interpreter drops it. The dimension numbers are checked in full at prepare.

#include "platform/kits/tflite_min/ElementTypes.h"
#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/KernelUtil.h"
#include "platform/kits/tflite_min/kernels/stablehlo/DimensionNumbers.h"

#include <algorithm>
#include <cstring>

namespace tflite {
using namespace schema;

namespace {
constexpr const char* kScatterName = "STABLEHLO_SCATTER";
constexpr int64_t kFar = int64_t{1} << 40;

struct cScatterPlan
{
    std::vector<int64_t> windowDims, inserted, toOperand;
    size_t indexVectorDim = 0;
    size_t indexVectorLength = 1;
    int combine = -1; // the body's operator code; -1 replaces
};

bool plan(cKernelContext& context, const cNode& node, cScatterPlan& p)
{
    const auto* o = node.op->builtin_options_2_as_StablehloScatterOptions();
    const TfLiteTensor* operand = node.input(context, 0);
    const TfLiteTensor* indices = node.input(context, 1);
    const TfLiteTensor* updates = node.input(context, 2);
    if (o == nullptr || node.inputs.size() != 3 || node.outputs.size() != 1 || operand == nullptr ||
        indices == nullptr || updates == nullptr)
        return refuse(context, kScatterName,
                      "an operand, integer indices, updates, one output and scatter options expected");
    const auto in = dimsOf(*operand);
    const auto id = dimsOf(*indices);
    const auto ud = dimsOf(*updates);
    p.windowDims = dimensionList(o->update_window_dims());
    p.inserted = dimensionList(o->inserted_window_dims());
    p.toOperand = dimensionList(o->scatter_dims_to_operand_dims());
    if (o->index_vector_dim() < 0 || o->index_vector_dim() > static_cast<int64_t>(id.size()))
        return refuse(context, kScatterName, "index_vector_dim outside the indices' rank");
    p.indexVectorDim = static_cast<size_t>(o->index_vector_dim());
    p.indexVectorLength = p.indexVectorDim < id.size() ? static_cast<size_t>(id[p.indexVectorDim]) : 1;
    if (!ascendingWithin(p.windowDims, static_cast<int64_t>(ud.size())) ||
        !ascendingWithin(p.inserted, static_cast<int64_t>(in.size())) ||
        p.windowDims.size() + p.inserted.size() != in.size())
        return refuse(context, kScatterName,
                      "update_window_dims and inserted_window_dims ascending, inside their tensors "
                      "and together one per operand dimension expected");
    if (p.toOperand.size() != p.indexVectorLength)
        return refuse(context, kScatterName, "scatter_dims_to_operand_dims of the index vector's length expected");
    std::vector<char> mapped(in.size(), 0);
    for (const int64_t m : p.toOperand) {
        if (m < 0 || m >= static_cast<int64_t>(in.size()) || mapped[static_cast<size_t>(m)])
            return refuse(context, kScatterName, "scatter_dims_to_operand_dims repeated or outside the operand");
        mapped[static_cast<size_t>(m)] = 1;
    }
    // The updates' scatter dimensions are the indices' batch dimensions, in order and of their sizes.
    std::vector<int> batch;
    for (size_t d = 0; d < id.size(); ++d)
        if (d != p.indexVectorDim)
            batch.push_back(id[d]);
    std::vector<int> scatter;
    for (size_t d = 0, w = 0; d < ud.size(); ++d) {
        if (w < p.windowDims.size() && p.windowDims[w] == static_cast<int64_t>(d))
            ++w;
        else
            scatter.push_back(ud[d]);
    }
    if (scatter != batch)
        return refuse(context, kScatterName, "update scatter dimensions of the indices' batch shape expected");
    for (size_t d = 0, w = 0, i = 0; d < in.size(); ++d) {
        if (i < p.inserted.size() && p.inserted[i] == static_cast<int64_t>(d)) {
            ++i;
            continue;
        }
        if (ud[static_cast<size_t>(p.windowDims[w++])] > in[d])
            return refuse(context, kScatterName, "an update window larger than its operand dimension");
    }
    const std::vector<int> body =
        context.graphs->subgraphOperatorCodes(static_cast<size_t>(o->update_computation_subgraph_index()));
    if (body.size() > 1 ||
        (body.size() == 1 && body[0] != BuiltinOperator_STABLEHLO_ADD &&
         body[0] != BuiltinOperator_STABLEHLO_MULTIPLY && body[0] != BuiltinOperator_STABLEHLO_MAXIMUM &&
         body[0] != BuiltinOperator_STABLEHLO_MINIMUM))
        return refuse(context, kScatterName,
                      "an update computation of no operator or one STABLEHLO_ADD, MULTIPLY, MAXIMUM "
                      "or MINIMUM expected");
    p.combine = body.empty() ? -1 : body[0];
    return true;
}

template <class T> T combined(int code, T x, T u)
{
    switch (code) {
    case BuiltinOperator_STABLEHLO_ADD:
        if constexpr (std::is_same_v<T, bool>)
            return x || u;
        else if constexpr (std::is_integral_v<T>)
            return static_cast<T>(static_cast<std::make_unsigned_t<T>>(x) + static_cast<std::make_unsigned_t<T>>(u));
        else
            return x + u;
    case BuiltinOperator_STABLEHLO_MULTIPLY:
        if constexpr (std::is_same_v<T, bool>)
            return x && u;
        else if constexpr (std::is_integral_v<T>)
            return static_cast<T>(static_cast<uint64_t>(x) * static_cast<uint64_t>(u));
        else
            return x * u;
    case BuiltinOperator_STABLEHLO_MAXIMUM:
        return std::max(x, u);
    case BuiltinOperator_STABLEHLO_MINIMUM:
        return std::min(x, u);
    default:
        return u;
    }
}
} // namespace

bool prepareStablehloScatter(cKernelContext& context, cNode& node)
{
    cScatterPlan p;
    if (!plan(context, node, p))
        return false;
    const TfLiteTensor* updates = node.input(context, 2);
    // Each update reads its index vector and walks its own dimensions and the operand's.
    const size_t walk = p.indexVectorLength + dimsOf(*updates).size() + dimsOf(*node.input(context, 0)).size() + 1;
    if (!withinWorkBudget(context, kScatterName, {static_cast<int64_t>(countOf(*updates)), static_cast<int64_t>(walk)}))
        return false;
    return prepareInputShape(context, node);
}

void evalStablehloScatter(cKernelContext& context, const cNode& node)
{
    cScatterPlan p;
    plan(context, node, p);
    const TfLiteTensor* operand = node.input(context, 0);
    const TfLiteTensor* indices = node.input(context, 1);
    const TfLiteTensor* updates = node.input(context, 2);
    TfLiteTensor* output = node.output(context, 0);
    if (output->bytes > 0 && output->data.raw != operand->data.raw)
        std::memcpy(output->data.raw, operand->data.raw, output->bytes);
    const auto in = dimsOf(*operand);
    const auto id = dimsOf(*indices);
    const auto ud = dimsOf(*updates);
    const auto inStrides = stridesOf(in);
    const auto idStrides = stridesOf(id);
    // Per update dimension: its stride in the indices (a scatter dimension) or the operand dimension it moves along
    // (a window dimension).
    std::vector<int64_t> indexStride(ud.size(), 0), operandDim(ud.size(), -1);
    for (size_t d = 0, w = 0, b = 0; d < ud.size(); ++d) {
        if (w < p.windowDims.size() && p.windowDims[w] == static_cast<int64_t>(d)) {
            ++w;
            continue;
        }
        if (b == p.indexVectorDim && p.indexVectorDim < id.size())
            ++b;
        indexStride[d] = idStrides[b++];
    }
    for (size_t od = 0, w = 0, i = 0; od < in.size(); ++od) {
        if (i < p.inserted.size() && p.inserted[i] == static_cast<int64_t>(od))
            ++i;
        else
            operandDim[static_cast<size_t>(p.windowDims[w++])] = static_cast<int64_t>(od);
    }
    const int64_t vectorStride = p.indexVectorDim < id.size() ? idStrides[p.indexVectorDim] : 0;
    const size_t count = countOf(*updates);
    withElementType<float, int32_t, int64_t, int16_t, int8_t, uint8_t, uint32_t, uint64_t, bool>(
        output->type, [&](auto zero) {
            using T = decltype(zero);
            T* out = elementsOf<T>(output);
            std::vector<int> u(ud.size(), 0);
            std::vector<int64_t> place(in.size());
            for (size_t i = 0; i < count; ++i) {
                std::fill(place.begin(), place.end(), 0);
                int64_t at = 0;
                for (size_t d = 0; d < ud.size(); ++d)
                    at += int64_t{u[d]} * indexStride[d];
                for (size_t k = 0; k < p.indexVectorLength; ++k) {
                    const auto j = static_cast<size_t>(at + static_cast<int64_t>(k) * vectorStride);
                    const int64_t v = indices->type == kTfLiteInt64 ? elementsOf<int64_t>(indices)[j]
                                                                    : elementsOf<int32_t>(indices)[j];
                    // Held far outside every dimension, so that adding a window offset cannot overflow.
                    place[static_cast<size_t>(p.toOperand[k])] = std::clamp<int64_t>(v, -kFar, kFar);
                }
                for (size_t d = 0; d < ud.size(); ++d)
                    if (operandDim[d] >= 0)
                        place[static_cast<size_t>(operandDim[d])] += u[d];
                int64_t flat = 0;
                bool inside = true;
                for (size_t d = 0; d < in.size() && inside; ++d) {
                    inside = place[d] >= 0 && place[d] < in[d];
                    flat += place[d] * inStrides[d];
                }
                if (inside)
                    out[flat] = combined<T>(p.combine, out[flat], elementAt<T>(updates, i));
                for (size_t d = ud.size(); d-- > 0;) {
                    if (++u[d] < ud[d])
                        break;
                    u[d] = 0;
                }
            }
        });
}
} // namespace tflite

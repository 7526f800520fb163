// SPACE_TO_BATCH_ND and BATCH_TO_SPACE_ND: the spatial dimensions of [batch, spatial..., depth] cut into blocks
// whose offsets become batches (after padding), and back (then cropping). Batch k * batch + b of the blocked side
// holds, for the block offset numbered k, the positions p * block + offset - pad of the spatial side's batch b.
// Both directions are one strided copy per blocked batch over the positions that lie inside the spatial side.

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/kernels/shape/DataMovement.h"

#include <cstring>
#include <limits>

namespace tflite {
using namespace schema;

namespace {
struct cBlockPlan
{
    std::vector<int64_t> block;
    std::vector<int64_t> pads; // [M, 2]: SPACE_TO_BATCH_ND's paddings or BATCH_TO_SPACE_ND's crops
};

// What needs no block or padding values: the types, the ranks and the parameters' shapes.
bool blockForm(cKernelContext& context, const cNode& node, const char* name)
{
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* block = node.input(context, 1);
    const TfLiteTensor* pads = node.input(context, 2);
    // The types are its rules' (TypeRules.cpp).
    const size_t rank = static_cast<size_t>(input->dims->size);
    if (rank < 3 || rank > 4)
        return refuse(context, name, "an input of rank 3 or 4 expected");
    const auto m = static_cast<int>(rank - 2);
    const auto blockShape = dimsOf(*block);
    const auto padShape = dimsOf(*pads);
    if (blockShape.size() != 1 || blockShape[0] != m || padShape.size() != 2 || padShape[0] != m || padShape[1] != 2)
        return refuse(context, name, "a block size and two paddings per spatial dimension expected");
    return true;
}

bool blockPlan(cKernelContext& context, const cNode& node, const char* name, cBlockPlan& plan)
{
    if (!blockForm(context, node, name))
        return false;
    if (!integerValues(context, node.input(context, 1), plan.block) ||
        !integerTable(context, node.input(context, 2), plan.pads))
        return refuse(context, name, "integer block shape and paddings expected");
    const size_t m = plan.block.size();
    for (size_t i = 0; i < m; ++i)
        if (plan.block[i] < 1 || plan.block[i] > std::numeric_limits<int32_t>::max() || plan.pads[2 * i] < 0 ||
            plan.pads[2 * i + 1] < 0 || plan.pads[2 * i] > std::numeric_limits<int32_t>::max() ||
            plan.pads[2 * i + 1] > std::numeric_limits<int32_t>::max())
            return refuse(context, name, "a block size below 1 or a negative or too large padding");
    return true;
}

// Copies between the spatial side (shape space) and the blocked side (shape blocked): toBatch moves space into
// blocked, else the reverse. Positions of the blocked side that fall outside the space side are left alone.
void moveBlocks(const cBlockPlan& plan, const TfLiteTensor* spaceTensor, const TfLiteTensor* blockedTensor,
                const uint8_t* from, uint8_t* to, bool toBatch)
{
    // A blocked side with elements has a batch of at least one per block offset, so the loop below is bounded.
    if (countOf(*blockedTensor) == 0)
        return;
    const auto space = dimsOf(*spaceTensor);
    const auto blocked = dimsOf(*blockedTensor);
    const size_t m = plan.block.size();
    const size_t element = elementSize(spaceTensor->type);
    const auto spaceStrides = stridesOf(space);
    const auto blockedStrides = stridesOf(blocked);
    const int64_t batch = space[0];
    int64_t offsets = 1;
    for (const int64_t b : plan.block)
        offsets *= b;
    for (int64_t k = 0; k < offsets; ++k) {
        // The block offset numbered k, the first spatial dimension most significant.
        std::vector<int64_t> offset(m);
        for (size_t i = m, rest = static_cast<size_t>(k); i-- > 0;) {
            offset[i] = static_cast<int64_t>(rest % static_cast<size_t>(plan.block[i]));
            rest /= static_cast<size_t>(plan.block[i]);
        }
        std::vector<int> dims(m + 2);
        std::vector<int64_t> spaceStep(m + 2), blockedStep(m + 2);
        int64_t spaceStart = 0, blockedStart = k * batch * blockedStrides[0];
        bool empty = false;
        for (size_t i = 0; i < m; ++i) {
            // Blocked positions p with 0 <= p * block + offset - pad < space.
            const int64_t shift = offset[i] - plan.pads[2 * i];
            const int64_t first = shift >= 0 ? 0 : (-shift + plan.block[i] - 1) / plan.block[i];
            const int64_t reach = space[i + 1] - shift; // p * block < reach
            const int64_t end = std::min<int64_t>(blocked[i + 1], reach <= 0 ? 0 : (reach - 1) / plan.block[i] + 1);
            if (end <= first) {
                empty = true;
                break;
            }
            dims[i + 1] = static_cast<int>(end - first);
            spaceStart += (first * plan.block[i] + shift) * spaceStrides[i + 1];
            blockedStart += first * blockedStrides[i + 1];
            spaceStep[i + 1] = plan.block[i] * spaceStrides[i + 1];
            blockedStep[i + 1] = blockedStrides[i + 1];
        }
        if (empty)
            continue;
        dims[0] = static_cast<int>(batch);
        spaceStep[0] = spaceStrides[0];
        blockedStep[0] = blockedStrides[0];
        dims[m + 1] = space[m + 1];
        spaceStep[m + 1] = blockedStep[m + 1] = 1;
        if (toBatch)
            copyStrided(from, spaceStart, spaceStep, to, blockedStart, blockedStep, dims, element);
        else
            copyStrided(from, blockedStart, blockedStep, to, spaceStart, spaceStep, dims, element);
    }
}
} // namespace

bool prepareSpaceToBatchNd(cKernelContext& context, cNode& node)
{
    const char* name = "SPACE_TO_BATCH_ND";
    if (!blockForm(context, node, name))
        return false;
    if (const eValues v = valuesForShapes(context, node, {1, 2}, name); v != eValues::kReadable)
        return v == eValues::kDeferred;
    cBlockPlan plan;
    if (!blockPlan(context, node, name, plan))
        return false;
    std::vector<int> dims = dimsVector(*node.input(context, 0));
    int64_t batch = dims[0];
    for (size_t i = 0; i < plan.block.size(); ++i) {
        const int64_t padded = dims[i + 1] + plan.pads[2 * i] + plan.pads[2 * i + 1];
        if (padded % plan.block[i] != 0)
            return refuse(context, name, "a padded spatial dimension not a multiple of its block size");
        dims[i + 1] = static_cast<int>(padded / plan.block[i]);
        batch *= plan.block[i];
        if (batch > std::numeric_limits<int32_t>::max())
            return refuse(context, name, "output too large");
    }
    dims[0] = static_cast<int>(batch);
    return setChecked(context, node.outputs[0], std::move(dims), name);
}

void evalSpaceToBatchNd(cKernelContext& context, const cNode& node)
{
    cBlockPlan plan;
    blockPlan(context, node, "SPACE_TO_BATCH_ND", plan);
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    const bool quantised = output->type == kTfLiteInt8 || output->type == kTfLiteUInt8;
    if (output->bytes != 0)
        std::memset(output->data.raw, quantised ? static_cast<uint8_t>(output->params.zero_point) : 0, output->bytes);
    moveBlocks(plan, input, output, bytesOf(input), bytesOf(output), true);
}

bool prepareBatchToSpaceNd(cKernelContext& context, cNode& node)
{
    const char* name = "BATCH_TO_SPACE_ND";
    if (!blockForm(context, node, name))
        return false;
    if (const eValues v = valuesForShapes(context, node, {1, 2}, name); v != eValues::kReadable)
        return v == eValues::kDeferred;
    cBlockPlan plan;
    if (!blockPlan(context, node, name, plan))
        return false;
    std::vector<int> dims = dimsVector(*node.input(context, 0));
    int64_t blocks = 1;
    for (size_t i = 0; i < plan.block.size(); ++i) {
        const int64_t d = dims[i + 1] * plan.block[i] - plan.pads[2 * i] - plan.pads[2 * i + 1];
        if (d < 0 || d > std::numeric_limits<int32_t>::max())
            return refuse(context, name, "crops larger than the spatial dimension or output too large");
        dims[i + 1] = static_cast<int>(d);
        blocks *= plan.block[i];
        if (blocks > std::numeric_limits<int32_t>::max())
            return refuse(context, name, "block sizes too large");
    }
    if (dims[0] % blocks != 0)
        return refuse(context, name, "batch not a multiple of the block sizes' product");
    dims[0] = static_cast<int>(dims[0] / blocks);
    return setChecked(context, node.outputs[0], std::move(dims), name);
}

void evalBatchToSpaceNd(cKernelContext& context, const cNode& node)
{
    cBlockPlan plan;
    blockPlan(context, node, "BATCH_TO_SPACE_ND", plan);
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    moveBlocks(plan, output, input, bytesOf(input), bytesOf(output), false);
}
} // namespace tflite

// NON_MAX_SUPPRESSION_V4 and V5 (float32 boxes [n, 4] as two corners, scores [n]): the boxes picked greedily by
// score above the score threshold, each dropped when it overlaps a picked one by the IoU threshold or more; V5 also
// lowers the scores of overlapping boxes by exp(-0.5 IoU^2 / sigma) (soft suppression) and gives the picked scores.
// The walk, the candidate queue and the float arithmetic are the reference's, so ties and soft scores come out as
// its do. The outputs hold max_output_size entries (constant: sized at allocation; computed: when the node runs),
// those past the count picked zero.

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/KernelUtil.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <queue>

namespace tflite {
using namespace schema;

namespace {
bool softSuppression(const cNode& node)
{
    return node.kernel->code == BuiltinOperator_NON_MAX_SUPPRESSION_V5;
}

const char* suppressionName(const cNode& node)
{
    return softSuppression(node) ? "NON_MAX_SUPPRESSION_V5" : "NON_MAX_SUPPRESSION_V4";
}

bool floatScalar(const TfLiteTensor* t)
{
    return t->dims->size == 0;
}

// max_output_size, readable now; refused below 0.
bool outputCount(cKernelContext& context, const cNode& node, int64_t& count)
{
    if (!integerScalar(context, node.input(context, 2), count) || count < 0)
        return refuse(context, suppressionName(node), "a max_output_size of 0 or more expected");
    return true;
}

float overlap(const float* boxes, int i, int j)
{
    const float* a = boxes + 4 * static_cast<size_t>(i);
    const float* b = boxes + 4 * static_cast<size_t>(j);
    const float ay0 = std::min(a[0], a[2]), ay1 = std::max(a[0], a[2]);
    const float ax0 = std::min(a[1], a[3]), ax1 = std::max(a[1], a[3]);
    const float by0 = std::min(b[0], b[2]), by1 = std::max(b[0], b[2]);
    const float bx0 = std::min(b[1], b[3]), bx1 = std::max(b[1], b[3]);
    const float areaA = (ay1 - ay0) * (ax1 - ax0);
    const float areaB = (by1 - by0) * (bx1 - bx0);
    if (areaA <= 0 || areaB <= 0)
        return 0.0f;
    const float meet = std::max(std::min(ay1, by1) - std::max(ay0, by0), 0.0f) *
                       std::max(std::min(ax1, bx1) - std::max(ax0, bx0), 0.0f);
    return meet / (areaA + areaB - meet);
}

struct cCandidate
{
    int index;
    float score;
    int suppressBegin;
};

// Picks into indices (and scores when given); returns the count picked.
int suppress(const float* boxes, const float* scores, int boxCount, int maxOutputs, float iouThreshold,
             float scoreThreshold, float sigma, int32_t* indices, float* picked)
{
    const auto lower = [](const cCandidate& a, const cCandidate& b) { return a.score < b.score; };
    std::priority_queue<cCandidate, std::deque<cCandidate>, decltype(lower)> queue(lower);
    for (int i = 0; i < boxCount; ++i)
        if (scores[i] > scoreThreshold)
            queue.push({i, scores[i], 0});
    const int wanted = std::min(static_cast<int>(queue.size()), maxOutputs);
    int count = 0;
    const float scale = sigma > 0.0f ? static_cast<float>(-0.5 / sigma) : 0.0f;
    while (count < wanted && !queue.empty()) {
        cCandidate next = queue.top();
        const float original = next.score;
        queue.pop();
        bool dropped = false;
        for (int j = count - 1; j >= next.suppressBegin; --j) {
            const float iou = overlap(boxes, next.index, indices[j]);
            if (iou >= iouThreshold) {
                dropped = true;
                break;
            }
            if (sigma > 0.0f)
                next.score = next.score * std::exp(scale * iou * iou);
            if (next.score <= scoreThreshold)
                break;
        }
        next.suppressBegin = count;
        if (dropped)
            continue;
        if (next.score == original) {
            indices[count] = next.index;
            if (picked != nullptr)
                picked[count] = next.score;
            ++count;
        }
        if (next.score > scoreThreshold)
            queue.push(next);
    }
    return count;
}
} // namespace

bool prepareNonMaxSuppression(cKernelContext& context, cNode& node)
{
    const char* name = suppressionName(node);
    const TfLiteTensor* boxes = node.input(context, 0);
    const TfLiteTensor* scores = node.input(context, 1);
    const size_t outputs = softSuppression(node) ? 3 : 2;
    if (node.inputs.size() != (softSuppression(node) ? 6u : 5u) || node.outputs.size() != outputs ||
        boxes->dims->size != 2 || boxes->dims->data[1] != 4 || scores->dims->size != 1 ||
        scores->dims->data[0] != boxes->dims->data[0] || node.input(context, 2)->dims->size != 0 ||
        !floatScalar(node.input(context, 3)) || !floatScalar(node.input(context, 4)) ||
        (softSuppression(node) && !floatScalar(node.input(context, 5))))
        return refuse(context, name,
                      "boxes [n, 4], scores [n], scalar max_output_size and thresholds and the outputs expected");
    if (const eValues v = valuesForShapes(context, node, {2}, name); v != eValues::kReadable)
        return v == eValues::kDeferred;
    int64_t count = 0;
    if (!outputCount(context, node, count) ||
        !withinWorkBudget(context, name, {boxes->dims->data[0], std::min<int64_t>(count, boxes->dims->data[0]) + 1}))
        return false;
    // The candidates' queue: a box's index, score and place, in a double-ended queue's blocks.
    if (!reserveMemory(context, name, {boxes->dims->data[0], 2 * sizeof(cCandidate)}))
        return false;
    for (size_t o = 0; o + 1 < outputs; ++o)
        if (!setChecked(context, node.outputs[o], {static_cast<int>(count)}, name))
            return false;
    return setChecked(context, node.outputs[outputs - 1], {}, name);
}

void evalNonMaxSuppression(cKernelContext& context, const cNode& node)
{
    const char* name = suppressionName(node);
    const TfLiteTensor* boxes = node.input(context, 0);
    int64_t count = 0;
    outputCount(context, node, count);
    const float iouThreshold = node.input(context, 3)->data.f[0];
    const float scoreThreshold = node.input(context, 4)->data.f[0];
    const float sigma = softSuppression(node) ? node.input(context, 5)->data.f[0] : 0.0f;
    if (sigma < 0.0f)
        return failRun(context, name, "negative sigma for soft suppression");
    int32_t* indices = node.output(context, 0)->data.i32;
    float* picked = softSuppression(node) ? node.output(context, 1)->data.f : nullptr;
    const int taken = suppress(boxes->data.f, node.input(context, 1)->data.f, boxes->dims->data[0],
                               static_cast<int>(count), iouThreshold, scoreThreshold, sigma, indices, picked);
    std::fill(indices + taken, indices + count, 0);
    if (picked != nullptr)
        std::fill(picked + taken, picked + count, 0.0f);
    node.output(context, softSuppression(node) ? 2 : 1)->data.i32[0] = taken;
}
} // namespace tflite

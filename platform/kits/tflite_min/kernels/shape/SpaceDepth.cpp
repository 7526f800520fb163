// DEPTH_TO_SPACE and SPACE_TO_DEPTH over NHWC images: blocks of block_size x block_size pixels trade places
// with channels. Both are one strided copy: the output walked as [b, h, i, w, j, c] (or [b, h, w, i, j, c]) reads
// the input with the strides of the block inside it.

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/kernels/shape/DataMovement.h"

namespace tflite {
using namespace schema;

namespace {
// The element types the reference kernels take.
bool depthPlan(cKernelContext& context, const cNode& node, const char* name, int block, int& b, int& h, int& w, int& c)
{
    const TfLiteTensor* input = node.input(context, 0);
    if (!rank4(input)) // the types are its rules' (TypeRules.cpp)
        return refuse(context, name, "an NHWC input and an output of one type expected");
    if (block < 1)
        return refuse(context, name, "block size below 1");
    const auto d = dimsOf(*input);
    b = d[0], h = d[1], w = d[2], c = d[3];
    return true;
}

int depthToSpaceBlock(const cNode& node)
{
    const auto* options = node.op->builtin_options_as_DepthToSpaceOptions();
    return options != nullptr ? options->block_size() : 0;
}

int spaceToDepthBlock(const cNode& node)
{
    const auto* options = node.op->builtin_options_as_SpaceToDepthOptions();
    return options != nullptr ? options->block_size() : 0;
}
} // namespace

bool prepareDepthToSpace(cKernelContext& context, cNode& node)
{
    const int s = depthToSpaceBlock(node);
    int b = 0, h = 0, w = 0, c = 0;
    if (!depthPlan(context, node, "DEPTH_TO_SPACE", s, b, h, w, c))
        return false;
    const int64_t area = int64_t{s} * s;
    if (c % area != 0)
        return refuse(context, "DEPTH_TO_SPACE", "depth not a multiple of the block's area");
    if (int64_t{h} * s > INT32_MAX || int64_t{w} * s > INT32_MAX)
        return refuse(context, "DEPTH_TO_SPACE", "output too large");
    return setChecked(context, node.outputs[0], {b, h * s, w * s, static_cast<int>(c / area)}, "DEPTH_TO_SPACE");
}

void evalDepthToSpace(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    const auto d = dimsOf(*input);
    const int64_t s = depthToSpaceBlock(node);
    const int64_t h = d[1], w = d[2], c = d[3], oc = c / (s * s);
    const std::vector<int> dims = {d[0], d[1], static_cast<int>(s), d[2], static_cast<int>(s), static_cast<int>(oc)};
    const std::vector<int64_t> strides = {h * w * c, w * c, s * oc, c, oc, 1};
    gatherStrided(input, 0, strides, node.output(context, 0), dims);
}

bool prepareSpaceToDepth(cKernelContext& context, cNode& node)
{
    const int s = spaceToDepthBlock(node);
    int b = 0, h = 0, w = 0, c = 0;
    if (!depthPlan(context, node, "SPACE_TO_DEPTH", s, b, h, w, c))
        return false;
    if (h % s != 0 || w % s != 0)
        return refuse(context, "SPACE_TO_DEPTH", "height or width not a multiple of the block size");
    if (int64_t{c} * s * s > INT32_MAX)
        return refuse(context, "SPACE_TO_DEPTH", "output too large");
    return setChecked(context, node.outputs[0], {b, h / s, w / s, c * s * s}, "SPACE_TO_DEPTH");
}

void evalSpaceToDepth(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    const auto d = dimsOf(*input);
    const int64_t s = spaceToDepthBlock(node);
    const int64_t w = d[2], c = d[3];
    const int bs = static_cast<int>(s);
    const std::vector<int> dims = {d[0], d[1] / bs, d[2] / bs, bs, bs, d[3]};
    const std::vector<int64_t> strides = {int64_t{d[1]} * w * c, s * w * c, s * c, w * c, c, 1};
    gatherStrided(input, 0, strides, node.output(context, 0), dims);
}
} // namespace tflite

// AVERAGE_POOL_2D, MAX_POOL_2D and L2_POOL_2D over NHWC images, float32 (and int8, uint8 for the first two); positions
// outside the image are left out, so the average and the root mean square count only those inside.

#include "platform/kits/tflite_min/Quantized16.h"
#include "platform/kits/tflite_min/QuantizedKernels.h"
#include "platform/kits/tflite_min/kernels/native/NativeEngines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tflite {
using namespace schema;

// ---- AVERAGE_POOL_2D, MAX_POOL_2D and L2_POOL_2D over each channel; the means count only positions inside the image.

namespace {
cWindow poolWindow(std::span<const int> in, const Pool2DOptions& o)
{
    cWindow window;
    windowAxis(o.padding(), in[1], o.filter_height(), o.stride_h(), 1, window.h);
    windowAxis(o.padding(), in[2], o.filter_width(), o.stride_w(), 1, window.w);
    return window;
}

enum class ePool
{
    average,
    max,
    l2,
};

template <ePool kKind> void evalPool(cKernelContext& context, const cNode& node)
{
    constexpr bool kMax = kKind == ePool::max;
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    const auto* options = node.op->builtin_options_as_Pool2DOptions();
    const auto in = dimsOf(*input);
    const cWindow window = poolWindow(in, *options);
    const size_t channels = static_cast<size_t>(in[3]);
    float* out = output->data.f;
    for (int n = 0; n < in[0]; ++n)
        for (int oy = 0; oy < window.h.out; ++oy) {
            const int64_t y0 = window.h.first(oy), y1 = window.h.end(oy);
            for (int ox = 0; ox < window.w.out; ++ox, out += channels) {
                const int64_t x0 = window.w.first(ox), x1 = window.w.end(ox);
                std::fill_n(out, channels, kMax ? std::numeric_limits<float>::lowest() : 0.0f);
                for (int64_t y = y0; y < y1; ++y)
                    for (int64_t x = x0; x < x1; ++x) {
                        const float* v = input->data.f + ((static_cast<size_t>(n) * in[1] + y) * in[2] + x) * channels;
                        for (size_t c = 0; c < channels; ++c)
                            out[c] = kMax                 ? std::max(out[c], v[c])
                                     : kKind == ePool::l2 ? out[c] + v[c] * v[c]
                                                          : out[c] + v[c];
                    }
                if (!kMax) {
                    const float count = static_cast<float>((y1 - y0) * (x1 - x0));
                    for (size_t c = 0; c < channels; ++c)
                        out[c] = kKind == ePool::l2 ? std::sqrt(out[c] / count) : out[c] / count;
                }
            }
        }
    applyActivation(options->fused_activation_function(), output->data.f, countOf(*output));
}
} // namespace

bool preparePool2D(cKernelContext& context, cNode& node)
{
    const char* name = "pool";
    const TfLiteTensor* input = node.input(context, 0);
    const auto* options = node.op->builtin_options_as_Pool2DOptions();
    if (options == nullptr)
        return refuse(context, name, "missing options");
    if (!rank4(input))
        return refuse(context, name, "float32 images of rank 4 expected");
    const auto in = dimsOf(*input);
    cWindow window;
    // Every SAME window then holds at least one position of the image, so no average divides by zero.
    if (!windowAxis(options->padding(), in[1], options->filter_height(), options->stride_h(), 1, window.h) ||
        !windowAxis(options->padding(), in[2], options->filter_width(), options->stride_w(), 1, window.w))
        return refuse(context, name, "stride, padding or window size invalid for the input");
    if (!withinPoolBudget(context, name, window.h, window.w, in[0], in[3]))
        return false;
    if (!setChecked(context, node.outputs[0], {in[0], window.h.out, window.w.out, in[3]}, name))
        return false;
    const int code = node.kernel->code;
    if ((code == BuiltinOperator_AVERAGE_POOL_2D || code == BuiltinOperator_MAX_POOL_2D) &&
        native::nativeCandidate(context, node))
        native::adopt(node,
                      native::floatPool(native::convShape(in, window, in[3], true), code == BuiltinOperator_MAX_POOL_2D,
                                        options->fused_activation_function()));
    return true;
}

void evalAveragePool2D(cKernelContext& context, const cNode& node)
{
    evalPool<ePool::average>(context, node);
}

void evalMaxPool2D(cKernelContext& context, const cNode& node)
{
    evalPool<ePool::max>(context, node);
}

void evalL2Pool2D(cKernelContext& context, const cNode& node)
{
    evalPool<ePool::l2>(context, node);
}

// ---- The quantised forms.

namespace {
// ---- AVERAGE_POOL_2D and MAX_POOL_2D over int8 and uint8 (input and output share scale and zero point) and int16.

struct cPoolPlan
{
    int batches = 0, channels = 0;
    cWindowAxis y, x;
    int32_t lo = -128, hi = 127;
};

bool poolPlan(cKernelContext& context, const cNode& node, cPoolPlan& plan, const char* name)
{
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* output = node.output(context, 0);
    const auto* o = node.op->builtin_options_as_Pool2DOptions();
    if (input->dims->size != 4 || o == nullptr)
        return refuse(context, name, "input of rank 4 and options expected");
    if (input->type == kTfLiteInt16) {
        // The reference copies int16 codes whatever the scales.
        if (!quantisedInt16(input) || !quantisedInt16(output))
            return refuse(context, name, "int16 input and output with one scale and zero point 0 expected");
    } else if (input->type == kTfLiteUInt8) {
        if (!quantisedUint8(input) || !quantisedUint8(output) || input->params.scale != output->params.scale ||
            input->params.zero_point != output->params.zero_point)
            return refuse(context, name, "uint8 input and output of one scale and zero point expected");
    } else if (!quantisedInt8(input) || output == nullptr || !quantisedInt8(output) ||
               input->params.scale != output->params.scale || input->params.zero_point != output->params.zero_point) {
        return refuse(context, name, "int8 input and output of one scale and zero point expected");
    }
    const auto in = dimsOf(*input);
    plan.batches = in[0];
    plan.channels = in[3];
    if (!windowAxis(o->padding(), in[1], o->filter_height(), o->stride_h(), 1, plan.y) ||
        !windowAxis(o->padding(), in[2], o->filter_width(), o->stride_w(), 1, plan.x))
        return refuse(context, name, "strides, padding or window do not fit the input");
    if (!activationRange(o->fused_activation_function(), *output, plan.lo, plan.hi))
        return refuse(context, name, "fused activation has no integer form");
    return withinPoolBudget(context, name, plan.y, plan.x, plan.batches, plan.channels);
}

bool preparePoolQuantized(cKernelContext& context, cNode& node)
{
    const char* name = node.kernel->code == BuiltinOperator_MAX_POOL_2D ? "MAX_POOL_2D" : "AVERAGE_POOL_2D";
    if (!int16Input(context, node) && !quantisedAt0(context, node))
        return plain(context, node, preparePool2D);
    cPoolPlan plan;
    if (!poolPlan(context, node, plan, name))
        return false;
    std::vector<int> dims = {plan.batches, plan.y.out, plan.x.out, plan.channels};
    context.setDims(node.outputs[0], std::move(dims));
    if (int8Input(context, node) && native::nativeCandidate(context, node))
        native::adopt(node, native::int8Pool(native::convShape(dimsOf(*node.input(context, 0)), {plan.y, plan.x},
                                                               plan.channels, true),
                                             node.kernel->code == BuiltinOperator_MAX_POOL_2D, plan.lo, plan.hi));
    // The reference's sum or maximum of every channel of a window, in 64 bits at most.
    return node.native != nullptr || reserveMemory(context, name, {plan.channels, sizeof(int64_t)});
}

// Codes as they are: int8 and uint8 share their quantisation with the output, int16 has zero points 0. The sums in
// Acc: 64 bits for int16, where a window of more than 2^16 codes passes 32 bits.
template <bool Max, class T, class Acc> void poolCodes(cKernelContext& context, const cNode& node)
{
    cPoolPlan plan;
    poolPlan(context, node, plan, "POOL_2D");
    const TfLiteTensor* input = node.input(context, 0);
    const T* image = static_cast<const T*>(input->data.raw);
    T* out = static_cast<T*>(node.output(context, 0)->data.raw);
    const size_t c = static_cast<size_t>(plan.channels);
    // The channels innermost: each window position adds one contiguous row of the image.
    std::vector<Acc> acc(c);
    for (int b = 0; b < plan.batches; ++b)
        for (int oy = 0; oy < plan.y.out; ++oy)
            for (int ox = 0; ox < plan.x.out; ++ox) {
                const int64_t y0 = plan.y.first(oy), y1 = plan.y.end(oy);
                const int64_t x0 = plan.x.first(ox), x1 = plan.x.end(ox);
                const auto count = static_cast<Acc>(std::max<int64_t>(y1 - y0, 0) * std::max<int64_t>(x1 - x0, 0));
                std::fill(acc.begin(), acc.end(), Max ? Acc{std::numeric_limits<T>::min()} : Acc{0});
                for (int64_t y = y0; y < y1; ++y)
                    for (int64_t x = x0; x < x1; ++x) {
                        const T* v = image + ((static_cast<size_t>(b) * plan.y.in + y) * plan.x.in + x) * c;
                        for (size_t ch = 0; ch < c; ++ch)
                            acc[ch] = Max ? std::max<Acc>(acc[ch], v[ch]) : acc[ch] + v[ch];
                    }
                for (size_t ch = 0; ch < c; ++ch) {
                    Acc a = acc[ch];
                    if (!Max && count > 0)
                        a = a > 0 ? (a + count / 2) / count : (a - count / 2) / count;
                    *out++ = static_cast<T>(std::clamp<Acc>(a, plan.lo, plan.hi));
                }
            }
}

template <bool Max> void evalPoolQuantized(cKernelContext& context, const cNode& node)
{
    const TfLiteType type = node.input(context, 0)->type;
    if (type == kTfLiteInt16)
        poolCodes<Max, int16_t, int64_t>(context, node);
    else if (type == kTfLiteUInt8)
        poolCodes<Max, uint8_t, int32_t>(context, node);
    else
        poolCodes<Max, int8_t, int32_t>(context, node);
}

} // namespace

bool preparePool2DAny(cKernelContext& context, cNode& node)
{
    node.eval = node.kernel->code == BuiltinOperator_MAX_POOL_2D ? evalPoolQuantized<true> : evalPoolQuantized<false>;
    return preparePoolQuantized(context, node);
}
} // namespace tflite

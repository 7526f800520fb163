// CONV_2D (im2col in blocks that stay in cache, then a matrix product on Eigen) and DEPTHWISE_CONV_2D over NHWC
// images, in float32 and with int8 and uint8 (reference integer arithmetic) or hybrid (int8 weights, float32
// activations) forms, which share one prepare. Windows follow the format's SAME and VALID rules; positions outside the
// image count as zeros. A CONV_2D whose filter depth divides the input channels is grouped: float32 on a plain loop,
// int8 and hybrid through an im2col row per group.

#include "platform/kits/tflite_min/Quantized16.h"
#include "platform/kits/tflite_min/QuantizedKernels.h"
#include "platform/kits/tflite_min/kernels/convolution/ConvolutionChecks.h"
#include "platform/kits/tflite_min/kernels/convolution/WideConvolution.h"
#include "platform/kits/tflite_min/kernels/native/NativeEngines.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <Eigen/Core>

namespace tflite {
using namespace schema;

namespace {
const float* floatsOf(const TfLiteTensor* t)
{
    return t != nullptr ? t->data.f : nullptr;
}

using tConvMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Floats of one block of im2col rows: small enough to stay in the second-level cache with the filter.
constexpr size_t kIm2colBlockFloats = size_t{1} << 15;

// The float32 prepare of both: the output channels are filter dimension 0 of a CONV_2D, 3 of a DEPTHWISE_CONV_2D,
// whose output channels each read one input channel.
template <class Options> bool prepareFloatConv(cKernelContext& context, cNode& node, const Options* options)
{
    constexpr bool depthwise = std::is_same_v<Options, DepthwiseConv2DOptions>;
    constexpr size_t channelsAt = depthwise ? 3 : 0;
    const char* name = depthwise ? "DEPTHWISE_CONV_2D" : "CONV_2D";
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* filter = node.input(context, 1);
    if (options == nullptr)
        return refuse(context, name, "missing options");
    if (!convTensorsValid(context, name, input, filter, node.input(context, 2),
                          filter->dims->size > static_cast<int>(channelsAt) ? filter->dims->data[channelsAt] : 0))
        return false;
    const auto in = dimsOf(*input);
    const auto f = dimsOf(*filter);
    if constexpr (depthwise) {
        if (f[0] != 1 || in[3] <= 0 || f[3] % in[3] != 0)
            return refuse(context, name, "filter [1, h, w, channels x multiplier] expected");
        // The multiplier follows from the shapes; a file that states one must agree with them.
        if (options->depth_multiplier() < 0 ||
            (options->depth_multiplier() > 0 && options->depth_multiplier() != f[3] / in[3]))
            return refuse(context, name, "the depth multiplier differs from the filter's channels");
    } else if (in[3] < f[3] || in[3] % f[3] != 0 || f[0] % (in[3] / f[3]) != 0) {
        // A filter depth below the channels is a grouped convolution: each group of filters reads its own slice.
        return refuse(context, name,
                      "filter depth a divisor of the input channels and filters a multiple of the groups "
                      "expected");
    }
    cWindow window;
    if (!convWindow(*options, in[1], in[2], f, window))
        return refuse(context, name, "stride, dilation, padding or filter size invalid for the input");
    const int channels = f[channelsAt];
    if (!withinWorkBudget(
            context, name,
            {in[0], window.h.out, window.w.out, f[1], f[2], tapChannels(int64_t{channels} * (depthwise ? 1 : f[3]))}))
        return false;
    if (!setChecked(context, node.outputs[0], {in[0], window.h.out, window.w.out, channels}, name))
        return false;
    if ((depthwise || f[3] == in[3]) && native::nativeCandidate(context, node))
        native::adopt(node,
                      native::floatConvolution(native::convShape(in, window, channels, depthwise), filter->data.f,
                                               floatsOf(node.input(context, 2)), options->fused_activation_function()));
    // The reference's block of im2col rows: at most the block's floats, or one row when a row is longer.
    if (depthwise || f[3] != in[3] || node.native != nullptr)
        return true;
    const int64_t row = int64_t{f[1]} * f[2] * f[3];
    return reserveMemory(context, name, {std::max(row, static_cast<int64_t>(kIm2colBlockFloats)), sizeof(float)});
}
} // namespace

// ---- CONV_2D: input [n, h, w, c], filter [out, kh, kw, c], bias [out] -> [n, oh, ow, out].

bool prepareConv2D(cKernelContext& context, cNode& node)
{
    return prepareFloatConv(context, node, node.op->builtin_options_as_Conv2DOptions());
}

namespace {
// A grouped convolution, in the reference's order of terms: output channel o reads the input channels of its
// group, (o / filters per group) x filter depth onwards.
void groupedConv2D(const cConvNode<Conv2DOptions>& node)
{
    const auto& [input, filter, bias, output, options, in, f, window] = node;
    const int depth = f[3];
    const int perGroup = f[0] / (in[3] / depth);
    float* out = output->data.f;
    for (int n = 0; n < in[0]; ++n)
        for (int oy = 0; oy < window.h.out; ++oy)
            for (int ox = 0; ox < window.w.out; ++ox)
                for (int o = 0; o < f[0]; ++o, ++out) {
                    const int first = o / perGroup * depth;
                    float total = 0.0f;
                    for (int ky = 0; ky < f[1]; ++ky) {
                        const int64_t iy = window.h.at(oy, ky);
                        for (int kx = 0; kx < f[2]; ++kx) {
                            const int64_t ix = window.w.at(ox, kx);
                            if (iy < 0 || iy >= in[1] || ix < 0 || ix >= in[2])
                                continue;
                            const float* x = input->data.f + ((int64_t{n} * in[1] + iy) * in[2] + ix) * in[3] + first;
                            const float* w = filter->data.f + ((int64_t{o} * f[1] + ky) * f[2] + kx) * depth;
                            for (int c = 0; c < depth; ++c)
                                total += x[c] * w[c];
                        }
                    }
                    *out = total;
                }
}
} // namespace

void evalConv2D(cKernelContext& context, const cNode& node)
{
    const cConvNode<Conv2DOptions> conv(context, node);
    if (conv.f[3] != conv.in[3]) {
        groupedConv2D(conv);
        const size_t pixels = static_cast<size_t>(conv.in[0]) * conv.window.h.out * conv.window.w.out;
        return addBiasAndActivate(conv.output->data.f, pixels, static_cast<size_t>(conv.f[0]), conv.bias,
                                  conv.options.fused_activation_function());
    }
    const auto& [input, filter, bias, output, options, in, f, window] = conv;
    const Eigen::Index channels = in[3];
    const Eigen::Index outChannels = f[0];
    const Eigen::Index depth = Eigen::Index{f[1]} * f[2] * channels; // one im2col row
    const size_t pixels = static_cast<size_t>(window.h.out) * static_cast<size_t>(window.w.out);
    Eigen::Map<const tConvMatrix> weights(filter->data.f, outChannels, depth);
    const size_t total = static_cast<size_t>(in[0]) * pixels;

    const bool pointwise = f[1] == 1 && f[2] == 1 && window.h.stride == 1 && window.w.stride == 1;
    if (pointwise) {
        // A 1x1 filter over every pixel: the image already is the im2col matrix.
        Eigen::Map<const tConvMatrix> image(input->data.f, static_cast<Eigen::Index>(total), channels);
        Eigen::Map<tConvMatrix> out(output->data.f, static_cast<Eigen::Index>(total), outChannels);
        out.noalias() = image * weights.transpose();
    } else if (total > 0) {
        const size_t blockRows =
            std::clamp<size_t>(kIm2colBlockFloats / static_cast<size_t>(depth), 1, std::max<size_t>(pixels, 1));
        std::vector<float> columns(blockRows * static_cast<size_t>(depth));
        const size_t tapFloats = static_cast<size_t>(channels);
        for (int n = 0; n < in[0]; ++n) {
            const float* image = input->data.f + static_cast<size_t>(n) * in[1] * in[2] * in[3];
            for (size_t first = 0; first < pixels; first += blockRows) {
                const size_t rows = std::min(blockRows, pixels - first);
                float* row = columns.data();
                for (size_t p = first; p < first + rows; ++p) {
                    const int oy = static_cast<int>(p / static_cast<size_t>(window.w.out));
                    const int ox = static_cast<int>(p % static_cast<size_t>(window.w.out));
                    for (int ky = 0; ky < f[1]; ++ky) {
                        const int64_t iy = window.h.at(oy, ky);
                        for (int kx = 0; kx < f[2]; ++kx, row += tapFloats) {
                            const int64_t ix = window.w.at(ox, kx);
                            if (iy < 0 || iy >= in[1] || ix < 0 || ix >= in[2])
                                std::fill_n(row, tapFloats, 0.0f);
                            else
                                std::copy_n(image + (static_cast<size_t>(iy) * in[2] + ix) * tapFloats, tapFloats, row);
                        }
                    }
                }
                Eigen::Map<const tConvMatrix> block(columns.data(), static_cast<Eigen::Index>(rows), depth);
                Eigen::Map<tConvMatrix> out(output->data.f + (static_cast<size_t>(n) * pixels + first) * outChannels,
                                            static_cast<Eigen::Index>(rows), outChannels);
                out.noalias() = block * weights.transpose();
            }
        }
    }
    addBiasAndActivate(output->data.f, total, static_cast<size_t>(outChannels), bias,
                       options.fused_activation_function());
}

// ---- DEPTHWISE_CONV_2D: input [n, h, w, c], filter [1, kh, kw, c x m] -> [n, oh, ow, c x m]; output channel
// k x m + j is input channel k through filter channel k x m + j.

bool prepareDepthwiseConv2D(cKernelContext& context, cNode& node)
{
    return prepareFloatConv(context, node, node.op->builtin_options_as_DepthwiseConv2DOptions());
}

void evalDepthwiseConv2D(cKernelContext& context, const cNode& node)
{
    const auto& [input, filter, bias, output, options, in, f, window] =
        cConvNode<DepthwiseConv2DOptions>(context, node);
    const size_t channels = static_cast<size_t>(in[3]);
    const size_t outChannels = static_cast<size_t>(f[3]);
    const size_t multiplier = outChannels / channels;
    float* out = output->data.f;
    std::fill_n(out, countOf(*output), 0.0f);
    for (int n = 0; n < in[0]; ++n) {
        const float* image = input->data.f + static_cast<size_t>(n) * in[1] * in[2] * channels;
        for (int oy = 0; oy < window.h.out; ++oy)
            for (int ox = 0; ox < window.w.out; ++ox, out += outChannels)
                for (int ky = 0; ky < f[1]; ++ky) {
                    const int64_t iy = window.h.at(oy, ky);
                    if (iy < 0 || iy >= in[1])
                        continue;
                    for (int kx = 0; kx < f[2]; ++kx) {
                        const int64_t ix = window.w.at(ox, kx);
                        if (ix < 0 || ix >= in[2])
                            continue;
                        const float* x = image + (static_cast<size_t>(iy) * in[2] + ix) * channels;
                        const float* w = filter->data.f + (static_cast<size_t>(ky) * f[2] + kx) * outChannels;
                        if (multiplier == 1)
                            for (size_t c = 0; c < channels; ++c)
                                out[c] += x[c] * w[c];
                        else
                            for (size_t c = 0; c < channels; ++c)
                                for (size_t m = 0; m < multiplier; ++m)
                                    out[c * multiplier + m] += x[c] * w[c * multiplier + m];
                    }
                }
    }
    addBiasAndActivate(output->data.f, countOf(*output) / std::max<size_t>(outChannels, 1), outChannels, bias,
                       options.fused_activation_function());
}

// ---- The quantised forms.

namespace {
// ---- CONV_2D and DEPTHWISE_CONV_2D: input [n, h, w, c], output [n, oh, ow, oc], int32 bias [oc].

struct cConvPlan
{
    int batches = 0, channelsIn = 0, channelsOut = 0, multiplier = 1;
    // A CONV_2D's filter depth and the groups of input channels it splits them into (one unless grouped).
    int depth = 0, groups = 1;
    cWindowAxis y, x;
    ActivationFunctionType activation = ActivationFunctionType_NONE;

    size_t taps() const { return static_cast<size_t>(y.filter) * static_cast<size_t>(x.filter); }
    size_t pixels() const { return static_cast<size_t>(batches) * static_cast<size_t>(y.out) * x.out; }
};

// The plan of a convolution node; depthwise when multiplier is read from the depthwise options.
bool convPlan(cKernelContext& context, const cNode& node, bool depthwise, cConvPlan& plan, const char* name)
{
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* filter = node.input(context, 1);
    if (input == nullptr || filter == nullptr || input->dims->size != 4 || filter->dims->size != 4)
        return refuse(context, name, "input and filter of rank 4 expected");
    if (!filter->is_constant && !isFloat(input))
        return refuse(context, name, "constant filter expected");
    const auto in = dimsOf(*input);
    const auto f = dimsOf(*filter);
    cWindow window;
    bool fits = false;
    if (depthwise) {
        const auto* o = node.op->builtin_options_as_DepthwiseConv2DOptions();
        if (o == nullptr)
            return refuse(context, name, "options expected");
        plan.activation = o->fused_activation_function();
        plan.channelsOut = f[3];
        if (f[0] != 1 || in[3] <= 0 || f[3] % in[3] != 0)
            return refuse(context, name, "filter [1, h, w, channels x multiplier] expected");
        plan.multiplier = f[3] / in[3];
        if (o->depth_multiplier() != 0 && o->depth_multiplier() != plan.multiplier)
            return refuse(context, name, "depth multiplier differs from the filter");
        fits = convWindow(*o, in[1], in[2], f, window);
    } else {
        const auto* o = node.op->builtin_options_as_Conv2DOptions();
        if (o == nullptr)
            return refuse(context, name, "options expected");
        plan.activation = o->fused_activation_function();
        plan.channelsOut = f[0];
        // A filter depth below the channels is a grouped convolution: each group of filters reads its own slice.
        if (f[3] != in[3] && (f[3] <= 0 || in[3] < f[3] || in[3] % f[3] != 0 || f[0] % (in[3] / f[3]) != 0))
            return refuse(context, name,
                          "filter depth a divisor of the input channels and filters a multiple of the groups "
                          "expected");
        plan.groups = f[3] != in[3] ? in[3] / f[3] : 1;
        fits = convWindow(*o, in[1], in[2], f, window);
    }
    plan.batches = in[0];
    plan.channelsIn = in[3];
    plan.depth = depthwise ? 1 : f[3];
    plan.y = window.h;
    plan.x = window.w;
    if (plan.channelsOut <= 0 || !fits)
        return refuse(context, name, "strides, dilations, padding or filter do not fit the input");
    const TfLiteTensor* bias = node.input(context, 2);
    if (bias != nullptr && countOf(*bias) != static_cast<size_t>(plan.channelsOut))
        return refuse(context, name, "bias size differs from the output channels");
    return true;
}

// The filter's output channels run along dimension 0 of a CONV_2D's filter, 3 of a DEPTHWISE_CONV_2D's.
cWeightedForm weightedForm(const cConvPlan& plan, bool depthwise)
{
    return {0, 1, 2, depthwise ? 3 : 0, plan.channelsOut, plan.activation};
}

// Calls fn(b, oy, ox, at) for every output pixel, at the offset of its first channel.
template <class Fn> void eachPixel(const cConvPlan& plan, Fn&& fn)
{
    size_t at = 0;
    for (int b = 0; b < plan.batches; ++b)
        for (int oy = 0; oy < plan.y.out; ++oy)
            for (int ox = 0; ox < plan.x.out; ++ox, at += static_cast<size_t>(plan.channelsOut))
                fn(b, oy, ox, at);
}

// The im2col row of output pixel (b, oy, ox): channels [first, first + depth) of every tap, zeros where the tap lies
// outside the image, which is what zero points 0 and centred codes make of padding.
void im2colRow(const cConvPlan& plan, const int16_t* x, int b, int oy, int ox, int first, int depth, int16_t* col)
{
    for (int ky = 0; ky < plan.y.filter; ++ky) {
        const int64_t iy = plan.y.at(oy, ky);
        for (int kx = 0; kx < plan.x.filter; ++kx, col += depth) {
            const int64_t ix = plan.x.at(ox, kx);
            if (iy < 0 || iy >= plan.y.in || ix < 0 || ix >= plan.x.in)
                std::fill_n(col, depth, int16_t{0});
            else
                std::copy_n(x + ((int64_t{b} * plan.y.in + iy) * plan.x.in + ix) * plan.channelsIn + first, depth, col);
        }
    }
}

// The 64-bit sums of four im2col rows a (stride apart, a multiple of 8 long) against weight rows w0 and w1 (within
// int8): out[p x count] and out[p x count + 1]. Lanes hold pairs of products below 2^23 and move to 64 bits every
// 1024 values. Four pixels and two rows keep their eight sums in registers.
void wideFourByTwo(const int16_t* a, const int16_t* w0, const int16_t* w1, size_t stride, size_t count, int64_t* out)
{
    const auto load = [](const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const int16_t *a0 = a, *a1 = a + stride, *a2 = a1 + stride, *a3 = a2 + stride;
    int64_t t[8] = {};
    for (size_t start = 0; start < stride; start += 1024) {
        const size_t end = std::min(stride, start + 1024);
        __m128i s0 = _mm_setzero_si128(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
        for (size_t i = start; i < end; i += 8) {
            const __m128i v0 = load(w0 + i), v1 = load(w1 + i);
            __m128i x = load(a0 + i);
            s0 = _mm_add_epi32(s0, _mm_madd_epi16(x, v0)), s1 = _mm_add_epi32(s1, _mm_madd_epi16(x, v1));
            x = load(a1 + i);
            s2 = _mm_add_epi32(s2, _mm_madd_epi16(x, v0)), s3 = _mm_add_epi32(s3, _mm_madd_epi16(x, v1));
            x = load(a2 + i);
            s4 = _mm_add_epi32(s4, _mm_madd_epi16(x, v0)), s5 = _mm_add_epi32(s5, _mm_madd_epi16(x, v1));
            x = load(a3 + i);
            s6 = _mm_add_epi32(s6, _mm_madd_epi16(x, v0)), s7 = _mm_add_epi32(s7, _mm_madd_epi16(x, v1));
        }
        t[0] += laneSum(s0), t[1] += laneSum(s1), t[2] += laneSum(s2), t[3] += laneSum(s3);
        t[4] += laneSum(s4), t[5] += laneSum(s5), t[6] += laneSum(s6), t[7] += laneSum(s7);
    }
    for (size_t p = 0; p < 4; ++p)
        out[p * count] = t[2 * p], out[p * count + 1] = t[2 * p + 1];
}

// The sums of `pixels` (a multiple of 4) im2col rows against `count` weight rows, all stride long:
// out[p x count + r]. Two weight rows
// at a time meet every row of the block, four at once, so the weights pass through the cache once per block and each
// step of them is loaded once for four pixels.
void wideProducts(const int16_t* a, size_t pixels, const int16_t* w, size_t stride, size_t count, int64_t* out)
{
    size_t r = 0;
    for (; r + 2 <= count; r += 2)
        for (size_t p = 0; p < pixels; p += 4)
            wideFourByTwo(a + p * stride, w + r * stride, w + (r + 1) * stride, stride, count, out + p * count + r);
    for (; r < count; ++r)
        for (size_t p = 0; p < pixels; ++p)
            out[p * count + r] = dot16Wide(a + p * stride, w + r * stride, stride);
}

// int16 values of one block of im2col rows: 32 KiB, within the first-level cache.
constexpr size_t kIm2colBlockCodes = size_t{1} << 14;

// Adds 32-bit partial sums to the accumulators: 64-bit ones exactly, 32-bit ones wrapping as the reference's int32
// sums do where a hostile depth overflows them.
template <class Acc> void takePartials(Acc* acc, uint32_t* part, size_t n)
{
    for (size_t c = 0; c < n; ++c) {
        if constexpr (sizeof(Acc) == 8)
            acc[c] += static_cast<int32_t>(part[c]);
        else
            acc[c] = q::wrappingAdd(acc[c], static_cast<int32_t>(part[c]));
        part[c] = 0;
    }
}

// Eight weights as int16 lanes.
inline __m128i eightWeights(const int8_t* f)
{
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(f));
    return _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8);
}

inline __m128i eightWeights(const int16_t* f)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
}

// The taps of a depthwise window that lie inside the image: where their pixel's channels and their weights start.
template <class W> struct cDepthwiseTap
{
    const int16_t* x;
    const W* w;
};

// The sums of one depthwise output pixel over codes x and weights w. Products gather in 32 bits; a 64-bit
// accumulator (16x8: products below 2^22) takes them every 256 taps, before they could overflow. With a multiplier
// of 1, eight channels at a time keep their sums in registers over every tap.
template <class Acc, class W>
void depthwisePixel(const cConvPlan& plan, const int16_t* x, const W* w, int b, int oy, int ox, Acc* acc,
                    uint32_t* part, std::vector<cDepthwiseTap<W>>& taps)
{
    const size_t co = static_cast<size_t>(plan.channelsOut);
    const size_t m = static_cast<size_t>(plan.multiplier);
    std::fill_n(acc, co, Acc{0});
    taps.clear();
    for (int ky = 0; ky < plan.y.filter; ++ky) {
        const int64_t iy = plan.y.at(oy, ky);
        if (iy < 0 || iy >= plan.y.in)
            continue;
        for (int kx = 0; kx < plan.x.filter; ++kx) {
            const int64_t ix = plan.x.at(ox, kx);
            if (ix >= 0 && ix < plan.x.in)
                taps.push_back({x + ((int64_t{b} * plan.y.in + iy) * plan.x.in + ix) * plan.channelsIn,
                                w + (static_cast<size_t>(ky) * plan.x.filter + kx) * co});
        }
    }
    size_t c = 0;
    if (m == 1)
        for (; c + 8 <= co; c += 8) {
            __m128i s0 = _mm_setzero_si128(), s1 = s0;
            for (size_t t = 0; t < taps.size(); ++t) {
                const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps[t].x + c));
                const __m128i fv = eightWeights(taps[t].w + c);
                const __m128i lo = _mm_mullo_epi16(xv, fv), hi = _mm_mulhi_epi16(xv, fv);
                s0 = _mm_add_epi32(s0, _mm_unpacklo_epi16(lo, hi));
                s1 = _mm_add_epi32(s1, _mm_unpackhi_epi16(lo, hi));
                if ((t + 1) % 256 == 0 || t + 1 == taps.size()) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(part + c), s0);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(part + c + 4), s1);
                    takePartials(acc + c, part + c, 8);
                    s0 = s1 = _mm_setzero_si128();
                }
            }
        }
    for (size_t t = 0; t < taps.size(); ++t) {
        for (size_t k = c; k < co; ++k)
            part[k] += static_cast<uint32_t>(int32_t{taps[t].x[k / m]} * int32_t{taps[t].w[k]});
        if ((t + 1) % 256 == 0)
            takePartials(acc + c, part + c, co - c);
    }
    takePartials(acc + c, part + c, co - c);
}

// ---- The 16x8 forms: int16 images, int8 filters; CONV_2D takes an int64 or int32 bias, DEPTHWISE_CONV_2D an
// int64 one.

// The filter of a 16x8 CONV_2D, made once at prepare: int8 rows padded to the im2col stride for the AVX2 product,
// or int16 ones (the base's) for the SSE2 one.
struct cConv16Filter : cWidenedWeights
{
    std::vector<int8_t> narrow;
    size_t bytesHeld() const override { return cWidenedWeights::bytesHeld() + narrow.capacity(); }
};

bool wideConvolutionRuns(const cKernelContext& context)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return context.native && avx2;
}

std::vector<int8_t> narrowRows(const int8_t* w, size_t rows, size_t depth)
{
    const size_t stride = paddedLength(depth);
    std::vector<int8_t> out(rows * stride, 0);
    for (size_t r = 0; r < rows; ++r)
        std::copy_n(w + r * depth, depth, out.begin() + static_cast<ptrdiff_t>(r * stride));
    return out;
}

void prepareConv16Filter(const cKernelContext& context, cConv16Filter& filter, const TfLiteTensor& weights, size_t rows,
                         size_t depth)
{
    if (wideConvolutionRuns(context))
        filter.narrow = narrowRows(weights.data.int8, rows, depth);
    else
        filter.rows = widenedRows(weights.data.int8, rows, depth);
}

void evalConv16(cKernelContext& context, const cNode& node)
{
    cConvPlan plan;
    convPlan(context, node, false, plan, "CONV_2D");
    cOutput16 writer;
    writer.init(context, node, weightedForm(plan, false), false);
    const int16_t* x = node.input(context, 0)->data.i16;
    int16_t* y = node.output(context, 0)->data.i16;
    const size_t co = static_cast<size_t>(plan.channelsOut);
    const size_t depth = plan.taps() * static_cast<size_t>(plan.channelsIn);
    const size_t stride = paddedLength(depth);
    cConv16Filter local;
    const auto* prepared = dynamic_cast<const cConv16Filter*>(node.native.get());
    if (prepared == nullptr) {
        prepareConv16Filter(context, local, *node.input(context, 1), co, depth);
        prepared = &local;
    }
    const cConv16Filter& filter = *prepared;
    const bool wide = !filter.narrow.empty();
    // A block of pixels' rows that stays in the first-level cache meets the filter at once.
    const size_t block = std::clamp<size_t>(kIm2colBlockCodes / stride, 1, std::max<size_t>(plan.pixels(), 1));
    // Rows past the last pixel stay zeros: the product takes pixels by fours.
    std::vector<int16_t> columns((block + 3) / 4 * 4 * stride, 0);
    std::vector<int64_t> acc((block + 3) / 4 * 4 * co);
    const size_t pixels = plan.pixels(), perImage = static_cast<size_t>(plan.y.out) * plan.x.out;
    for (size_t first = 0; first < pixels; first += block) {
        const size_t rows = std::min(block, pixels - first);
        for (size_t p = 0; p < rows; ++p) {
            const size_t at = (first + p) % perImage;
            im2colRow(plan, x, static_cast<int>((first + p) / perImage), static_cast<int>(at / plan.x.out),
                      static_cast<int>(at % plan.x.out), 0, plan.channelsIn, columns.data() + p * stride);
        }
        if (rows < block)
            std::fill(columns.begin() + static_cast<ptrdiff_t>(rows * stride), columns.end(), int16_t{0});
        const size_t fours = (rows + 3) / 4 * 4;
        if (wide)
            dravelWideConvolution(columns.data(), fours, filter.narrow.data(), stride, co, acc.data());
        else
            wideProducts(columns.data(), fours, filter.rows.data(), stride, co, acc.data());
        for (size_t p = 0; p < rows; ++p)
            writer.write(acc.data() + p * co, plan.channelsOut, y + (first + p) * co);
    }
}

void evalDepthwise16(cKernelContext& context, const cNode& node)
{
    cConvPlan plan;
    convPlan(context, node, true, plan, "DEPTHWISE_CONV_2D");
    cOutput16 writer;
    writer.init(context, node, weightedForm(plan, true), true);
    const int16_t* x = node.input(context, 0)->data.i16;
    const int8_t* filter = node.input(context, 1)->data.int8;
    int16_t* y = node.output(context, 0)->data.i16;
    std::vector<int64_t> acc(static_cast<size_t>(plan.channelsOut));
    std::vector<uint32_t> part(acc.size(), 0);
    std::vector<cDepthwiseTap<int8_t>> taps;
    eachPixel(plan, [&](int b, int oy, int ox, size_t at) {
        depthwisePixel(plan, x, filter, b, oy, ox, acc.data(), part.data(), taps);
        writer.write(acc.data(), plan.channelsOut, y + at);
    });
}

// What the reference evals allocate while they run: per output channel its sums and the writer's multipliers or
// scales; a depthwise pixel's taps; the 16x8 CONV_2D's block of im2col rows and their sums (its filter rows are
// the node's prepared operation); the int8 and hybrid forms' copy of the input as centred int16 codes (with the
// batches' scales), the weights' int16 rows and one im2col row.
bool reserveConvBuffers(cKernelContext& context, const cConvPlan& plan, bool depthwise, const char* name,
                        const TfLiteTensor* codesOf = nullptr)
{
    const size_t taps = plan.taps();
    const size_t depth = taps * static_cast<size_t>(depthwise ? plan.channelsOut : plan.depth);
    const auto stride = static_cast<int64_t>(paddedLength(depth));
    if (!reserveMemory(context, name, {plan.channelsOut, 3 * sizeof(int64_t)}) ||
        (depthwise && !reserveMemory(context, name, {static_cast<int64_t>(taps), 2 * sizeof(void*)})))
        return false;
    if (codesOf == nullptr) {
        if (depthwise)
            return true;
        const int64_t block = static_cast<int64_t>((std::clamp<size_t>(kIm2colBlockCodes / std::max<size_t>(stride, 1),
                                                                       1, std::max<size_t>(plan.pixels(), 1)) +
                                                    3) /
                                                   4 * 4);
        return reserveMemory(context, name, {block, stride, sizeof(int16_t)}) &&
               reserveMemory(context, name, {block, plan.channelsOut, sizeof(int64_t)});
    }
    return reserveCentredCopies(context, name, *codesOf, plan.batches,
                                depthwise ? 1 : static_cast<size_t>(plan.channelsOut), depth) &&
           reserveMemory(context, name, {stride, sizeof(int16_t)});
}

bool prepareConv16(cKernelContext& context, cNode& node, bool depthwise)
{
    const char* name = depthwise ? "DEPTHWISE_CONV_2D" : "CONV_2D";
    node.eval = depthwise ? evalDepthwise16 : evalConv16;
    cConvPlan plan;
    if (!convPlan(context, node, depthwise, plan, name))
        return false;
    if (plan.groups != 1)
        return refuse(context, name, "a grouped convolution of int16 activations is not supported");
    if (!withinWorkBudget(context, name,
                          {plan.batches, plan.y.out, plan.x.out, plan.y.filter, plan.x.filter,
                           tapChannels(int64_t{plan.channelsOut} * plan.depth)}) ||
        !int16DenseChecks(context, node, weightedForm(plan, depthwise), !depthwise, name))
        return false;
    const std::vector<int> dims{plan.batches, plan.y.out, plan.x.out, plan.channelsOut};
    if (elementCount(dims) < 0)
        return refuse(context, name, "output too large");
    context.setDims(node.outputs[0], dims);
    if (!reserveConvBuffers(context, plan, depthwise, name))
        return false;
    // The filter is constant (convPlan), so its rows are made here once.
    if (!depthwise) {
        auto filter = std::make_unique<cConv16Filter>();
        prepareConv16Filter(context, *filter, *node.input(context, 1), static_cast<size_t>(plan.channelsOut),
                            plan.taps() * static_cast<size_t>(plan.channelsIn));
        node.native = std::move(filter);
    }
    return true;
}

// The prepare of both: the float32 one unless the node is int8 or hybrid.
bool prepareConvFamily(cKernelContext& context, cNode& node, bool depthwise)
{
    const char* name = depthwise ? "DEPTHWISE_CONV_2D" : "CONV_2D";
    if (int16Input(context, node))
        return prepareConv16(context, node, depthwise);
    if (!quantisedOrHybrid(context, node))
        return plain(context, node, depthwise ? prepareDepthwiseConv2D : prepareConv2D);
    cConvPlan plan;
    if (!convPlan(context, node, depthwise, plan, name))
        return false;
    if (plan.groups != 1 && uint8Input(context, node))
        return refuse(context, name, "a grouped convolution of uint8 activations is not supported");
    if (!prepareWeighted(context, node, name, weightedForm(plan, depthwise),
                         {plan.batches, plan.y.out, plan.x.out, plan.y.filter, plan.x.filter,
                          tapChannels(int64_t{plan.channelsOut} * plan.depth)},
                         {plan.batches, plan.y.out, plan.x.out, plan.channelsOut}))
        return false;
    // The engine's convolution has no groups.
    if (int8Input(context, node) && plan.groups == 1 && native::nativeCandidate(context, node)) {
        const TfLiteTensor* input = node.input(context, 0);
        const TfLiteTensor* filter = node.input(context, 1);
        const TfLiteTensor* bias = node.input(context, 2);
        const native::cInt8Quantisation q = native::int8QuantisationOf(context, node, plan.activation);
        native::adopt(node, native::int8Convolution(
                                native::convShape(dimsOf(*input), {plan.y, plan.x}, plan.channelsOut, depthwise),
                                filter->data.int8, bias != nullptr ? bias->data.i32 : nullptr, q));
    }
    return node.native != nullptr || reserveConvBuffers(context, plan, depthwise, name, node.input(context, 0));
}

bool prepareConvQuantized(cKernelContext& context, cNode& node)
{
    return prepareConvFamily(context, node, false);
}

bool prepareDepthwiseQuantized(cKernelContext& context, cNode& node)
{
    return prepareConvFamily(context, node, true);
}

// A grouped hybrid pixel as the reference's grouped path writes it: the sum times the channel's scale, then the
// batch's, then the bias.
void writeGroupedHybrid(const cConvOutput& writer, const int32_t* acc, int channels, float batchScale, float* y)
{
    for (int c = 0; c < channels; ++c) {
        float v = static_cast<float>(acc[c]) * writer.scales[static_cast<size_t>(c)] * batchScale;
        if (writer.biasFloat != nullptr)
            v += writer.biasFloat[c];
        y[c] = v;
    }
    applyActivation(writer.activation, y, static_cast<size_t>(channels));
}

// Writes one output pixel's channels from int32 sums: int8 requantised, or float scaled (hybrid).
void evalConvQuantized(cKernelContext& context, const cNode& node)
{
    cConvPlan plan;
    convPlan(context, node, false, plan, "CONV_2D");
    const cWeightedNode weighted(context, node, weightedForm(plan, false));
    const TfLiteTensor* input = weighted.input;
    const TfLiteTensor* filter = weighted.weights;
    // Named for the pixels' lambda, which cannot capture structured bindings.
    const cConvOutput& writer = weighted.writer;
    TfLiteTensor* output = weighted.output;
    std::vector<float> batchScales;
    // TensorFlow Lite's per-channel hybrid path, taken when the channel scales differ or the convolution is grouped,
    // quantises with a zero point.
    const TfLiteAffineQuantization* scales = affineOf(filter);
    const bool perChannel =
        plan.groups != 1 ||
        (scales != nullptr && std::any_of(scales->scale->data, scales->scale->data + scales->scale->size,
                                          [&](float s) { return s != scales->scale->data[0]; }));
    const std::vector<int16_t> x = centredInput(*input, plan.batches, batchScales, perChannel);

    const size_t depth = plan.taps() * static_cast<size_t>(plan.depth);
    const size_t stride = paddedLength(depth);
    const std::vector<int16_t> w = centredRows(*filter, static_cast<size_t>(plan.channelsOut), depth);
    const int perGroup = plan.channelsOut / plan.groups;
    // One im2col row per output pixel and group, its padding to the stride zeros.
    std::vector<int16_t> column(stride, 0);
    std::vector<int32_t> acc(static_cast<size_t>(plan.channelsOut));
    const bool groupedHybrid = plan.groups != 1 && isFloat(input);
    eachPixel(plan, [&](int b, int oy, int ox, size_t at) {
        for (int g = 0; g < plan.groups; ++g) {
            im2colRow(plan, x.data(), b, oy, ox, g * plan.depth, plan.depth, column.data());
            for (int oc = g * perGroup; oc < (g + 1) * perGroup; ++oc)
                acc[static_cast<size_t>(oc)] =
                    dot16(column.data(), w.data() + static_cast<size_t>(oc) * stride, stride);
        }
        const float batchScale = batchScales[static_cast<size_t>(b)];
        if (groupedHybrid)
            writeGroupedHybrid(writer, acc.data(), plan.channelsOut, batchScale, output->data.f + at);
        else
            writer.write(acc.data(), plan.channelsOut, batchScale, output->data.raw, at);
    });
}

void evalDepthwiseQuantized(cKernelContext& context, const cNode& node)
{
    cConvPlan plan;
    convPlan(context, node, true, plan, "DEPTHWISE_CONV_2D");
    const cWeightedNode weighted(context, node, weightedForm(plan, true));
    const TfLiteTensor* input = weighted.input;
    const TfLiteTensor* filter = weighted.weights;
    const cConvOutput& writer = weighted.writer;
    TfLiteTensor* output = weighted.output;
    std::vector<float> batchScales;
    // TensorFlow Lite's only hybrid depthwise path is the per-channel one, which quantises with a zero point.
    const std::vector<int16_t> x = centredInput(*input, plan.batches, batchScales, true);
    const std::vector<int16_t> weights = centredRows(*filter, 1, plan.taps() * static_cast<size_t>(plan.channelsOut));
    std::vector<int32_t> acc(static_cast<size_t>(plan.channelsOut));
    std::vector<uint32_t> part(acc.size(), 0);
    std::vector<cDepthwiseTap<int16_t>> taps;
    eachPixel(plan, [&](int b, int oy, int ox, size_t at) {
        depthwisePixel(plan, x.data(), weights.data(), b, oy, ox, acc.data(), part.data(), taps);
        writer.write(acc.data(), plan.channelsOut, batchScales[static_cast<size_t>(b)], output->data.raw, at);
    });
}
} // namespace

DRAVEL_TFLITE_QUANTISED(prepareConv2DAny, prepareConvQuantized, evalConvQuantized)
DRAVEL_TFLITE_QUANTISED(prepareDepthwiseConv2DAny, prepareDepthwiseQuantized, evalDepthwiseQuantized)
} // namespace tflite

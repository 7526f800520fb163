// The makers of the nodes oneDNN runs: float32 convolutions, transposed convolutions, dense layers, LSTMs, pools
// and matrix products, and int8 pools, matrix products and transposed convolutions of per-channel scales.

#include "platform/kits/tflite_min/QuantizedKernels.h"
#include "platform/kits/tflite_min/kernels/native/EngineParts.h"
#include "platform/kits/tflite_min/kernels/native/NativeEngines.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include <dnnl.hpp>

// oneDNN's OpenMP build spreads a primitive over omp_get_max_threads() threads; the interpreter runs on its
// caller's thread alone. Declared here rather than from omp.h, which not every compiler of the project ships.
extern "C" {
int omp_get_max_threads();
void omp_set_num_threads(int count);
}

namespace tflite::native {
using namespace schema;

namespace {
// One OpenMP thread while oneDNN plans and runs a primitive; the caller's own setting afterwards.
class cOneThread
{
public:
    cOneThread() : fBefore(omp_get_max_threads()) { omp_set_num_threads(1); }
    ~cOneThread() { omp_set_num_threads(fBefore); }
    cOneThread(const cOneThread&) = delete;
    cOneThread& operator=(const cOneThread&) = delete;

private:
    int fBefore;
};

bool clampRange(ActivationFunctionType activation, float& lo, float& hi)
{
    const float inf = std::numeric_limits<float>::infinity();
    switch (activation) {
    case ActivationFunctionType_NONE:
        lo = -inf, hi = inf;
        return true;
    case ActivationFunctionType_RELU:
        lo = 0, hi = inf;
        return true;
    case ActivationFunctionType_RELU_N1_TO_1:
        lo = -1, hi = 1;
        return true;
    case ActivationFunctionType_RELU6:
        lo = 0, hi = 6;
        return true;
    default:
        return false;
    }
}

const dnnl::engine& cpu()
{
    static const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

// A oneDNN primitive with its packed weights and scratchpad, reading and writing the arena in place.
class cOnednnOperation final : public cNativeOperation
{
public:
    // srcMd and dstMd: the arena's layout. With inputOneMd, the primitive's weights are the node's input 1, read
    // where it is at each run.
    template <class PrimitiveDesc>
    cOnednnOperation(const PrimitiveDesc& pd, const dnnl::memory::desc& srcMd, const dnnl::memory::desc& dstMd,
                     const dnnl::memory::desc* inputOneMd = nullptr)
        : fStream(cpu()), fPrimitive(pd), fSrc(srcMd, cpu(), DNNL_MEMORY_NONE), fDst(dstMd, cpu(), DNNL_MEMORY_NONE)
    {
        fArgs = {{DNNL_ARG_SRC, fSrc},
                 {DNNL_ARG_DST, fDst},
                 {DNNL_ARG_SCRATCHPAD, dnnl::memory(pd.scratchpad_desc(), cpu())}};
        fHeld = pd.scratchpad_desc().get_size();
        if (inputOneMd != nullptr) {
            fInputOne = dnnl::memory(*inputOneMd, cpu(), DNNL_MEMORY_NONE);
            fArgs.emplace(DNNL_ARG_WEIGHTS, fInputOne);
        }
    }

    // Weights reordered from userWeights to what the primitive chose; the source is the node's input srcInput.
    template <class PrimitiveDesc>
    cOnednnOperation(const PrimitiveDesc& pd, const dnnl::memory::desc& srcMd, const dnnl::memory::desc& dstMd,
                     const dnnl::memory::desc& userWeights, const float* weights, const float* bias,
                     size_t srcInput = 0)
        : cOnednnOperation(pd, srcMd, dstMd)
    {
        fSrcInput = srcInput;
        dnnl::memory packed(pd.weights_desc(), cpu());
        dnnl::memory user(userWeights, cpu(), const_cast<float*>(weights));
        dnnl::reorder(user, packed).execute(fStream, user, packed);
        fArgs.emplace(DNNL_ARG_WEIGHTS, packed);
        fHeld += pd.weights_desc().get_size() + (bias != nullptr ? pd.bias_desc().get_size() : 0);
        if (bias != nullptr) {
            dnnl::memory copy(pd.bias_desc(), cpu());
            std::copy_n(bias, pd.bias_desc().get_size() / sizeof(float), static_cast<float*>(copy.get_data_handle()));
            fArgs.emplace(DNNL_ARG_BIAS, copy);
        }
        fStream.wait();
    }

    void run(cKernelContext& context, const cNode& node) override
    {
        cOneThread one;
        fSrc.set_data_handle(node.input(context, fSrcInput)->data.raw);
        if (fInputOne)
            fInputOne.set_data_handle(node.input(context, 1)->data.raw);
        fDst.set_data_handle(node.output(context, 0)->data.raw);
        fPrimitive.execute(fStream, fArgs);
        fStream.wait();
    }

    size_t bytesHeld() const override { return fHeld; }

private:
    dnnl::stream fStream;
    dnnl::primitive fPrimitive;
    dnnl::memory fSrc, fDst, fInputOne;
    size_t fSrcInput = 0;
    size_t fHeld = 0; // scratchpad, packed weights and bias
    std::unordered_map<int, dnnl::memory> fArgs;
};

// scale: a factor applied to the result before the clamp, 1 for none.
dnnl::primitive_attr clampAttributes(float lo, float hi, float scale = 1)
{
    dnnl::primitive_attr attr;
    attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    dnnl::post_ops ops;
    if (scale != 1)
        ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_linear, scale, 0.0f);
    if (lo > -std::numeric_limits<float>::infinity() || hi < std::numeric_limits<float>::infinity())
        ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_clip, lo, hi);
    if (ops.len() > 0)
        attr.set_post_ops(ops);
    return attr;
}

// oneDNN's LSTM over the node's sequence. Its states cannot be updated in place: the last step's land in buffers of
// its own and are copied to the node's state tensors after the run.
class cOnednnLstm final : public cNativeOperation
{
public:
    cOnednnLstm(const dnnl::lstm_forward::primitive_desc& pd, const cLstmShape& s, const dnnl::memory::desc& layerMd,
                const dnnl::memory::desc& outputMd, const dnnl::memory::desc& stateMd)
        : fStream(cpu()), fPrimitive(pd), fSrc(layerMd, cpu(), DNNL_MEMORY_NONE),
          fDst(outputMd, cpu(), DNNL_MEMORY_NONE), fH(stateMd, cpu(), DNNL_MEMORY_NONE),
          fC(stateMd, cpu(), DNNL_MEMORY_NONE), fNextH(stateMd, cpu()), fNextC(stateMd, cpu()),
          fStateFloats(static_cast<size_t>(s.batch) * static_cast<size_t>(s.cells))
    {
        using tag = dnnl::memory::format_tag;
        const auto f32 = dnnl::memory::data_type::f32;
        const dnnl::memory::dim cells = s.cells;
        // The model's per-gate [cells, width] rows laid end to end are oneDNN's ldgoi layout.
        const auto packed = [&](const float* const(&gates)[4], dnnl::memory::dim width,
                                const dnnl::memory::desc& chosen) {
            dnnl::memory user({{1, 1, width, 4, cells}, f32, tag::ldgoi}, cpu());
            float* at = static_cast<float*>(user.get_data_handle());
            for (const float* g : gates)
                at = std::copy_n(g, static_cast<size_t>(width * cells), at);
            dnnl::memory out(chosen, cpu());
            dnnl::reorder(user, out).execute(fStream, user, out);
            return out;
        };
        dnnl::memory bias(pd.bias_desc(), cpu());
        float* at = static_cast<float*>(bias.get_data_handle());
        for (const float* g : s.bias)
            at = std::copy_n(g, static_cast<size_t>(cells), at);
        fArgs = {{DNNL_ARG_SRC_LAYER, fSrc},
                 {DNNL_ARG_SRC_ITER, fH},
                 {DNNL_ARG_SRC_ITER_C, fC},
                 {DNNL_ARG_WEIGHTS_LAYER, packed(s.inputWeights, s.inputs, pd.weights_layer_desc())},
                 {DNNL_ARG_WEIGHTS_ITER, packed(s.recurrentWeights, cells, pd.weights_iter_desc())},
                 {DNNL_ARG_BIAS, bias},
                 {DNNL_ARG_DST_LAYER, fDst},
                 {DNNL_ARG_DST_ITER, fNextH},
                 {DNNL_ARG_DST_ITER_C, fNextC},
                 {DNNL_ARG_WORKSPACE, dnnl::memory(pd.workspace_desc(), cpu())},
                 {DNNL_ARG_SCRATCHPAD, dnnl::memory(pd.scratchpad_desc(), cpu())}};
        fHeld = 2 * stateMd.get_size() + pd.weights_layer_desc().get_size() + pd.weights_iter_desc().get_size() +
                pd.bias_desc().get_size() + pd.workspace_desc().get_size() + pd.scratchpad_desc().get_size() +
                std::max(pd.weights_layer_desc().get_size(), pd.weights_iter_desc().get_size()); // the user layout
        fStream.wait();
    }

    void run(cKernelContext& context, const cNode& node) override
    {
        constexpr size_t kOutputState = 18, kCellState = 19;
        cOneThread one;
        float* h = node.input(context, kOutputState)->data.f;
        float* c = node.input(context, kCellState)->data.f;
        fSrc.set_data_handle(node.input(context, 0)->data.raw);
        fDst.set_data_handle(node.output(context, 0)->data.raw);
        fH.set_data_handle(h);
        fC.set_data_handle(c);
        fPrimitive.execute(fStream, fArgs);
        fStream.wait();
        std::copy_n(static_cast<const float*>(fNextH.get_data_handle()), fStateFloats, h);
        std::copy_n(static_cast<const float*>(fNextC.get_data_handle()), fStateFloats, c);
    }

    size_t bytesHeld() const override { return fHeld; }

private:
    dnnl::stream fStream;
    dnnl::primitive fPrimitive;
    dnnl::memory fSrc, fDst, fH, fC, fNextH, fNextC;
    size_t fStateFloats;
    size_t fHeld = 0; // next states, packed weights, bias, workspace, scratchpad
    std::unordered_map<int, dnnl::memory> fArgs;
};

// The arena's and the model's layouts of a (de)convolution: source, destination, the filter as the model holds it,
// the filter for the primitive to choose, the bias.
struct cWindowLayouts
{
    dnnl::memory::desc src, dst, user, any, bias;
};

// A convolution or deconvolution primitive (both take the same descriptors) reading the node's input srcInput.
template <class Primitive>
std::unique_ptr<cNativeOperation>
windowOperation(dnnl::algorithm algorithm, const cWindowLayouts& m, const dnnl::memory::dims& strides,
                const dnnl::memory::dims& dilation, const dnnl::memory::dims& padL, const dnnl::memory::dims& padR,
                float lo, float hi, const float* filter, const float* bias, size_t srcInput)
{
    try {
        cOneThread one;
        const auto inference = dnnl::prop_kind::forward_inference;
        const auto desc = bias != nullptr ? typename Primitive::desc(inference, algorithm, m.src, m.any, m.bias, m.dst,
                                                                     strides, dilation, padL, padR)
                                          : typename Primitive::desc(inference, algorithm, m.src, m.any, m.dst, strides,
                                                                     dilation, padL, padR);
        const typename Primitive::primitive_desc pd(desc, clampAttributes(lo, hi), cpu());
        return std::make_unique<cOnednnOperation>(pd, m.src, m.dst, m.user, filter, bias, srcInput);
    } catch (const dnnl::error&) {
        return nullptr;
    }
}
} // namespace

std::unique_ptr<cNativeOperation> floatConvolution(const cConvShape& s, const float* filter, const float* bias,
                                                   ActivationFunctionType activation)
{
    float lo, hi;
    if (!clampRange(activation, lo, hi) || !ordinaryWindow(s))
        return nullptr;
    using dims = dnnl::memory::dims;
    using tag = dnnl::memory::format_tag;
    const auto f32 = dnnl::memory::data_type::f32;
    const dnnl::memory::desc src({s.batches, s.channelsIn, s.inH, s.inW}, f32, tag::nhwc);
    const dnnl::memory::desc dst({s.batches, s.channelsOut, s.outH, s.outW}, f32, tag::nhwc);
    const dnnl::memory::dim oc = s.channelsOut, ic = s.channelsIn, kh = s.kernelH, kw = s.kernelW;
    // The model's filter layouts as strides: [out, kh, kw, in]; depthwise [kh, kw, group x multiplier].
    const dims weightDims = s.depthwise ? dims{ic, oc / ic, 1, kh, kw} : dims{oc, ic, kh, kw};
    const dims weightStrides = s.depthwise ? dims{oc / ic, 1, 1, kw * oc, oc} : dims{kh * kw * ic, 1, kw * ic, ic};
    const dnnl::memory::desc user(weightDims, f32, weightStrides);
    const dnnl::memory::desc any(weightDims, f32, tag::any);
    const dnnl::memory::desc biasMd({oc}, f32, tag::x);
    return windowOperation<dnnl::convolution_forward>(
        dnnl::algorithm::convolution_direct, {src, dst, user, any, biasMd}, {s.strideH, s.strideW},
        {s.dilationH - 1, s.dilationW - 1}, {s.padTop, s.padLeft}, {s.padBottom, s.padRight}, lo, hi, filter, bias, 0);
}

namespace {
// A float32 TRANSPOSE_CONV's layouts, the filter as the model holds it: [out, kh, kw, in].
cWindowLayouts transposeLayouts(std::span<const int> input, std::span<const int> output, const cWindow& window)
{
    using dims = dnnl::memory::dims;
    using tag = dnnl::memory::format_tag;
    const auto f32 = dnnl::memory::data_type::f32;
    const dnnl::memory::dim oc = output[3], ic = input[3], kh = window.h.filter, kw = window.w.filter;
    return {{{input[0], ic, input[1], input[2]}, f32, tag::nhwc},
            {{output[0], oc, output[1], output[2]}, f32, tag::nhwc},
            {{oc, ic, kh, kw}, f32, dims{kh * kw * ic, 1, kw * ic, ic}},
            {{oc, ic, kh, kw}, f32, tag::any},
            {{oc}, f32, tag::x}};
}
} // namespace

std::unique_ptr<cNativeOperation> floatTransposeConvolution(std::span<const int> input, std::span<const int> output,
                                                            const cWindow& window, const float* filter,
                                                            const float* bias, ActivationFunctionType activation)
{
    float lo, hi;
    if (!clampRange(activation, lo, hi) || !transposeFits(input, output, window))
        return nullptr;
    return windowOperation<dnnl::deconvolution_forward>(
        dnnl::algorithm::deconvolution_direct, transposeLayouts(input, output, window),
        {window.h.stride, window.w.stride}, {window.h.dilation - 1, window.w.dilation - 1},
        {window.h.padBefore, window.w.padBefore}, {transposePadAfter(window.h), transposePadAfter(window.w)}, lo, hi,
        filter, bias, 2);
}

std::unique_ptr<cNativeOperation> floatFullyConnected(int batches, int inputs, int outputs, const float* weights,
                                                      const float* bias, ActivationFunctionType activation)
{
    float lo, hi;
    // One row is a matrix-vector product, bound by reading the weights, where the engine gains nothing.
    if (!clampRange(activation, lo, hi) || batches <= 1 || inputs <= 0 || outputs <= 0 ||
        int64_t{batches} * inputs * outputs < kLeastWork)
        return nullptr;
    using tag = dnnl::memory::format_tag;
    const auto f32 = dnnl::memory::data_type::f32;
    const dnnl::memory::desc src({batches, inputs}, f32, tag::nc);
    const dnnl::memory::desc dst({batches, outputs}, f32, tag::nc);
    const dnnl::memory::desc user({outputs, inputs}, f32, tag::oi);
    const dnnl::memory::desc any({outputs, inputs}, f32, tag::any);
    const dnnl::memory::desc biasMd({outputs}, f32, tag::x);
    try {
        cOneThread one;
        const auto inference = dnnl::prop_kind::forward_inference;
        const auto desc = bias != nullptr ? dnnl::inner_product_forward::desc(inference, src, any, biasMd, dst)
                                          : dnnl::inner_product_forward::desc(inference, src, any, dst);
        const dnnl::inner_product_forward::primitive_desc pd(desc, clampAttributes(lo, hi), cpu());
        return std::make_unique<cOnednnOperation>(pd, src, dst, user, weights, bias);
    } catch (const dnnl::error&) {
        return nullptr;
    }
}

std::unique_ptr<cNativeOperation> floatLstm(const cLstmShape& s)
{
    if (s.batch <= 0 || s.time <= 0 || s.inputs <= 0 || s.cells <= 0 ||
        int64_t{4} * s.batch * s.time * s.cells * (int64_t{s.inputs} + s.cells) < kLeastWork)
        return nullptr;
    using tag = dnnl::memory::format_tag;
    const auto f32 = dnnl::memory::data_type::f32;
    const dnnl::memory::dim t = s.time, n = s.batch, cells = s.cells;
    const tag sequence = s.timeMajor ? tag::tnc : tag::ntc;
    const dnnl::memory::desc src({t, n, s.inputs}, f32, sequence), dst({t, n, cells}, f32, sequence);
    const dnnl::memory::desc state({1, 1, n, cells}, f32, tag::ldnc);
    const dnnl::memory::desc weights({1, 1, s.inputs, 4, cells}, f32, tag::any);
    const dnnl::memory::desc recurrent({1, 1, cells, 4, cells}, f32, tag::any);
    const dnnl::memory::desc bias({1, 1, 4, cells}, f32, tag::ldgo);
    try {
        cOneThread one;
        dnnl::primitive_attr attr;
        attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
        const dnnl::lstm_forward::desc d(dnnl::prop_kind::forward_inference,
                                         dnnl::rnn_direction::unidirectional_left2right, src, state, state, weights,
                                         recurrent, bias, dst, state, state);
        const dnnl::lstm_forward::primitive_desc pd(d, attr, cpu());
        return std::make_unique<cOnednnLstm>(pd, s, src, dst, state);
    } catch (const dnnl::error&) {
        return nullptr;
    }
}

namespace {
// The engine rounds an int8 average to even where TensorFlow Lite's reference rounds ties away from zero. Scaling the
// average by 1 + 2^-20 before the rounding moves every tie away from zero, and no other average across a half for
// windows of up to 2^11 positions: those lie at least 1 / (2 x positions) from a half, the engine's float quotient
// within 2^-23 of the exact one.
constexpr float kTieNudge = 1.0f + 0x1p-20f;
constexpr int kMostNudgedPositions = 1 << 11;

// Average counts only the positions inside the image; the clamp applies to the output's values (int8: its codes).
std::unique_ptr<cNativeOperation> pool(const cConvShape& s, bool max, bool int8, float lo, float hi)
{
    if (!ordinaryWindow(s) || (int8 && !max && int64_t{s.kernelH} * s.kernelW > kMostNudgedPositions))
        return nullptr;
    const auto type = int8 ? dnnl::memory::data_type::s8 : dnnl::memory::data_type::f32;
    const auto nhwc = dnnl::memory::format_tag::nhwc;
    const dnnl::memory::desc src({s.batches, s.channelsIn, s.inH, s.inW}, type, nhwc);
    const dnnl::memory::desc dst({s.batches, s.channelsIn, s.outH, s.outW}, type, nhwc);
    try {
        cOneThread one;
        const dnnl::pooling_forward::desc desc(
            dnnl::prop_kind::forward_inference,
            max ? dnnl::algorithm::pooling_max : dnnl::algorithm::pooling_avg_exclude_padding, src, dst,
            {s.strideH, s.strideW}, {s.kernelH, s.kernelW}, {s.padTop, s.padLeft}, {s.padBottom, s.padRight});
        const dnnl::pooling_forward::primitive_desc pd(desc, clampAttributes(lo, hi, int8 && !max ? kTieNudge : 1),
                                                       cpu());
        return std::make_unique<cOnednnOperation>(pd, src, dst);
    } catch (const dnnl::error&) {
        return nullptr;
    }
}
} // namespace

std::unique_ptr<cNativeOperation> floatPool(const cConvShape& s, bool max, ActivationFunctionType activation)
{
    float lo, hi;
    if (!clampRange(activation, lo, hi))
        return nullptr;
    return pool(s, max, false, lo, hi);
}

std::unique_ptr<cNativeOperation> int8Pool(const cConvShape& s, bool max, int lo, int hi)
{
    const float inf = std::numeric_limits<float>::infinity();
    return pool(s, max, true, lo > -128 ? float(lo) : -inf, hi < 127 ? float(hi) : inf);
}

namespace {
// A BATCH_MATMUL's operands and product as oneDNN describes them, and its multiply-adds.
struct cMatMulLayouts
{
    dnnl::memory::desc x, y, z;
    int64_t m = 0, k = 0, work = 0;
};

// Null when the engine gains nothing or cannot describe the shapes.
std::optional<cMatMulLayouts> matMulLayouts(std::span<const int> x, std::span<const int> y, bool adjX, bool adjY,
                                            dnnl::memory::data_type type)
{
    const size_t rank = std::max(x.size(), y.size());
    if (x.size() < 2 || y.size() < 2 || rank > DNNL_MAX_NDIMS)
        return std::nullopt;
    using dims = dnnl::memory::dims;
    // The operand's dimensions as the product reads them (leading ones added, the last two swapped when adjoint)
    // and the strides of its layout in the tensor.
    const auto operand = [rank](std::span<const int> d, bool adjoint) {
        dims shape(rank, 1), strides(rank, 1);
        std::copy(d.begin(), d.end(), shape.begin() + static_cast<std::ptrdiff_t>(rank - d.size()));
        for (size_t i = rank - 1; i-- > 0;)
            strides[i] = strides[i + 1] * shape[i + 1];
        if (adjoint) {
            std::swap(shape[rank - 1], shape[rank - 2]);
            std::swap(strides[rank - 1], strides[rank - 2]);
        }
        return std::pair{shape, strides};
    };
    const auto [xShape, xStrides] = operand(x, adjX);
    const auto [yShape, yStrides] = operand(y, adjY);
    const int64_t m = xShape[rank - 2], k = xShape[rank - 1], n = yShape[rank - 1];
    dims zShape(rank);
    int64_t matrices = 1;
    for (size_t i = 0; i + 2 < rank; ++i)
        matrices *= zShape[i] = std::max(xShape[i], yShape[i]);
    zShape[rank - 2] = m, zShape[rank - 1] = n;
    // A product of one row is bound by reading y, where the engine gains nothing.
    const int64_t work = matrices * m * k * n;
    if (m <= 1 || work < kLeastWork)
        return std::nullopt;
    dims zStrides(rank, 1);
    for (size_t i = rank - 1; i-- > 0;)
        zStrides[i] = zStrides[i + 1] * zShape[i + 1];
    return cMatMulLayouts{{xShape, type, xStrides}, {yShape, type, yStrides}, {zShape, type, zStrides}, m, k, work};
}

std::optional<dnnl::matmul::primitive_desc> matMulPrimitive(const cMatMulLayouts& l)
{
    try {
        cOneThread one;
        dnnl::primitive_attr attr;
        attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
        return dnnl::matmul::primitive_desc(dnnl::matmul::desc(l.x, l.y, l.z), attr, cpu());
    } catch (const dnnl::error&) {
        return std::nullopt;
    }
}

// The reference's requantisation of an integer sum is a non-decreasing step function of it: per output channel, the
// least sum whose code is at least c, for every c. A float estimate of the code, then steps to the thresholds around
// it, give the reference's codes exactly at a fraction of its fixed-point cost. Sums must lie within +-2^24.
class cCodeSteps
{
public:
    // code(channel, sum): the reference's code; slopes and offsets: the code's rough line per channel.
    template <class Code>
    cCodeSteps(size_t channels, Code code, std::vector<float> slopes, std::vector<float> offsets)
        : fChannels(channels), fThresholds(channels * 257), fSlopes(std::move(slopes)), fOffsets(std::move(offsets))
    {
        constexpr int32_t kBound = int32_t{1} << 25; // beyond every sum
        for (size_t ch = 0; ch < channels; ++ch) {
            int32_t* t = fThresholds.data() + ch * 257;
            t[0] = std::numeric_limits<int32_t>::min();
            t[256] = std::numeric_limits<int32_t>::max();
            for (int c = -127; c <= 127; ++c) {
                int32_t lo = -kBound, hi = kBound + 1;
                while (lo < hi) {
                    const int32_t mid = lo + (hi - lo) / 2;
                    if (code(ch, mid) >= c)
                        hi = mid;
                    else
                        lo = mid + 1;
                }
                t[c + 128] = lo;
            }
        }
        for (float& offset : fOffsets)
            offset += 0.5f; // the estimate truncates
    }

    // sums: channels innermost.
    void apply(const float* sums, size_t n, int8_t* out) const
    {
        for (size_t i = 0, ch = 0; i < n; ++i, ch = ch + 1 == fChannels ? 0 : ch + 1) {
            const auto sum = static_cast<int32_t>(sums[i]);
            const int32_t* t = fThresholds.data() + ch * 257 + 128;
            // Only an estimate, held where int converts: the steps correct it.
            int c = static_cast<int>(std::clamp(sums[i] * fSlopes[ch] + fOffsets[ch], -128.0f, 127.0f));
            while (c < 127 && sum >= t[c + 1])
                ++c;
            while (c > -128 && sum < t[c])
                --c;
            out[i] = static_cast<int8_t>(c);
        }
    }

    size_t bytesHeld() const
    {
        return fThresholds.capacity() * sizeof(int32_t) + (fSlopes.capacity() + fOffsets.capacity()) * sizeof(float);
    }

private:
    size_t fChannels;
    std::vector<int32_t> fThresholds;
    std::vector<float> fSlopes, fOffsets;
};

float realOf(const quantized::cMultiplier& m)
{
    return static_cast<float>(std::ldexp(double(m.multiplier), m.shift - 31));
}

// An int8 node as a oneDNN float32 primitive over its centred codes, which float32 sums exactly while every partial
// sum stays below 2^24, then the reference's requantisation of the integer sums. oneDNN's own int8 primitives
// saturate on processors without VNNI and round their zero-point terms.
class cCentredOperation final : public cNativeOperation
{
public:
    // The source is the node's input srcInput. weights: the node's input 1, centred at each run; or null when args
    // hold the primitive's packed weights.
    cCentredOperation(const dnnl::primitive& primitive, const dnnl::memory::desc& src, const dnnl::memory::desc& dst,
                      const dnnl::memory::desc* weights, const dnnl::memory::desc& scratchpad,
                      std::unordered_map<int, dnnl::memory> args, size_t srcInput, int32_t srcZero, int32_t weightsZero,
                      cCodeSteps steps)
        : fStream(cpu()), fPrimitive(primitive), fArgs(std::move(args)), fSrcInput(srcInput), fSrcZero(srcZero),
          fWeightsZero(weightsZero), fSteps(std::move(steps)), fSrc(src.get_size() / sizeof(float)),
          fWeights(weights != nullptr ? weights->get_size() / sizeof(float) : 0), fDst(dst.get_size() / sizeof(float))
    {
        fArgs.emplace(DNNL_ARG_SRC, dnnl::memory(src, cpu(), fSrc.data()));
        fArgs.emplace(DNNL_ARG_DST, dnnl::memory(dst, cpu(), fDst.data()));
        fArgs.emplace(DNNL_ARG_SCRATCHPAD, dnnl::memory(scratchpad, cpu()));
        if (weights != nullptr)
            fArgs.emplace(DNNL_ARG_WEIGHTS, dnnl::memory(*weights, cpu(), fWeights.data()));
        fHeld =
            scratchpad.get_size() + (fSrc.size() + fWeights.size() + fDst.size()) * sizeof(float) + fSteps.bytesHeld();
        if (const auto packed = fArgs.find(DNNL_ARG_WEIGHTS); weights == nullptr && packed != fArgs.end())
            fHeld += packed->second.get_desc().get_size();
    }

    size_t bytesHeld() const override { return fHeld; }

    void run(cKernelContext& context, const cNode& node) override
    {
        centred(node.input(context, fSrcInput)->data.int8, fSrcZero, fSrc);
        if (!fWeights.empty())
            centred(node.input(context, 1)->data.int8, fWeightsZero, fWeights);
        {
            cOneThread one;
            fPrimitive.execute(fStream, fArgs);
            fStream.wait();
        }
        fSteps.apply(fDst.data(), fDst.size(), node.output(context, 0)->data.int8);
    }

    static void centred(const int8_t* codes, int32_t zero, std::vector<float>& to)
    {
        for (size_t i = 0; i < to.size(); ++i)
            to[i] = static_cast<float>(int32_t{codes[i]} - zero);
    }

private:
    dnnl::stream fStream;
    dnnl::primitive fPrimitive;
    std::unordered_map<int, dnnl::memory> fArgs;
    size_t fSrcInput;
    int32_t fSrcZero, fWeightsZero;
    cCodeSteps fSteps;
    std::vector<float> fSrc, fWeights, fDst;
    size_t fHeld = 0;
};

// The most floats the int8 product keeps for its centred operands and sums.
constexpr size_t kMostInt8MatMulFloats = size_t{1} << 24;
} // namespace

std::unique_ptr<cNativeOperation> floatBatchMatMul(std::span<const int> x, std::span<const int> y, bool adjX, bool adjY)
{
    const auto layouts = matMulLayouts(x, y, adjX, adjY, dnnl::memory::data_type::f32);
    const auto pd = layouts ? matMulPrimitive(*layouts) : std::nullopt;
    if (!pd)
        return nullptr;
    return std::make_unique<cOnednnOperation>(*pd, layouts->x, layouts->z, &layouts->y);
}

std::unique_ptr<cNativeOperation> int8BatchMatMul(std::span<const int> x, std::span<const int> y, bool adjX, bool adjY,
                                                  const cInt8MatMulQuantisation& q)
{
    const auto layouts = matMulLayouts(x, y, adjX, adjY, dnnl::memory::data_type::f32);
    // Centred codes lie within +-255: k products of at most 255 x 255 sum exactly in float32 up to 2^24.
    if (!layouts || layouts->k * 255 * 255 > (int64_t{1} << 24) ||
        (layouts->x.get_size() + layouts->y.get_size() + layouts->z.get_size()) / sizeof(float) > kMostInt8MatMulFloats)
        return nullptr;
    const auto pd = matMulPrimitive(*layouts);
    if (!pd)
        return nullptr;
    cCodeSteps steps(1, [&q](size_t, int32_t sum) { return requantised(sum, q.multiplier, q.outputZero, -128, 127); },
                     {realOf(q.multiplier)}, {static_cast<float>(q.outputZero)});
    return std::make_unique<cCentredOperation>(dnnl::matmul(*pd), layouts->x, layouts->z, &layouts->y,
                                               pd->scratchpad_desc(), std::unordered_map<int, dnnl::memory>{}, 0,
                                               q.xZero, q.yZero, std::move(steps));
}

std::unique_ptr<cNativeOperation> centredTransposeConvolution(std::span<const int> input, std::span<const int> output,
                                                              const cWindow& window, const int8_t* filter,
                                                              const int32_t* bias, const cInt8Quantisation& q)
{
    // The filter taps that reach one output: with stride s, every s-th of an undilated window.
    const auto taps = [](const cWindowAxis& a) {
        return a.dilation == 1 ? (int64_t{a.filter} + a.stride - 1) / a.stride : int64_t{a.filter};
    };
    const size_t co = static_cast<size_t>(output[3]);
    if (int64_t{input[3]} * taps(window.h) * taps(window.w) * 255 * 128 > (int64_t{1} << 24) ||
        q.filterScales.size() != co)
        return nullptr;
    std::vector<quantized::cMultiplier> multipliers(co);
    std::vector<float> slopes(co), offsets(co);
    for (size_t c = 0; c < co; ++c) {
        // As the reference forms its multipliers.
        if (!usableMultiplier(double(q.inputScale) * double(q.filterScales[c]) / double(q.outputScale), multipliers[c]))
            return nullptr;
        slopes[c] = realOf(multipliers[c]);
        offsets[c] = static_cast<float>(bias != nullptr ? bias[c] : 0) * slopes[c] + static_cast<float>(q.outputZero);
    }
    cCodeSteps steps(
        co,
        [&](size_t c, int32_t sum) {
            return requantised(bias != nullptr ? q::wrappingAdd(sum, bias[c]) : sum, multipliers[c], q.outputZero, q.lo,
                               q.hi);
        },
        std::move(slopes), std::move(offsets));
    const cWindowLayouts m = transposeLayouts(input, output, window);
    try {
        cOneThread one;
        dnnl::primitive_attr attr;
        attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
        const dnnl::deconvolution_forward::primitive_desc pd(
            dnnl::deconvolution_forward::desc(
                dnnl::prop_kind::forward_inference, dnnl::algorithm::deconvolution_direct, m.src, m.any, m.dst,
                {window.h.stride, window.w.stride}, {window.h.dilation - 1, window.w.dilation - 1},
                {window.h.padBefore, window.w.padBefore}, {transposePadAfter(window.h), transposePadAfter(window.w)}),
            attr, cpu());
        // The filter codes as floats.
        dnnl::memory user(m.user, cpu());
        std::copy_n(filter, m.user.get_size() / sizeof(float), static_cast<float*>(user.get_data_handle()));
        dnnl::memory packed(pd.weights_desc(), cpu());
        dnnl::stream stream(cpu());
        dnnl::reorder(user, packed).execute(stream, user, packed);
        stream.wait();
        return std::make_unique<cCentredOperation>(
            dnnl::deconvolution_forward(pd), m.src, m.dst, nullptr, pd.scratchpad_desc(),
            std::unordered_map<int, dnnl::memory>{{DNNL_ARG_WEIGHTS, packed}}, 2, q.inputZero, 0, std::move(steps));
    } catch (const dnnl::error&) {
        return nullptr;
    }
}
} // namespace tflite::native

// The makers of the nodes XNNPACK runs: int8 convolutions, dense layers and transposed convolutions of one filter
// scale.

#include "platform/kits/tflite_min/kernels/native/EngineParts.h"
#include "platform/kits/tflite_min/kernels/native/NativeEngines.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <xnnpack.h>

namespace tflite::native {
using namespace schema;

namespace {
// An XNNPACK operator and how it takes its buffers; set up again only when the arena moved (XNNPACK then rebuilds
// its indirection pointers).
class cXnnpackOperation final : public cNativeOperation
{
public:
    using tSetup = std::function<xnn_status(xnn_operator_t, const void* input, void* output)>;

    // srcInput: the node's input the operator reads; held: what its packed weights and indirection take at most.
    cXnnpackOperation(xnn_operator_t op, tSetup setup, size_t held, size_t srcInput = 0)
        : fOp(op), fSetup(std::move(setup)), fSrcInput(srcInput), fHeld(held)
    {}
    ~cXnnpackOperation() override { xnn_delete_operator(fOp); }
    cXnnpackOperation(const cXnnpackOperation&) = delete;
    cXnnpackOperation& operator=(const cXnnpackOperation&) = delete;

    void run(cKernelContext& context, const cNode& node) override
    {
        const void* input = node.input(context, fSrcInput)->data.raw;
        void* output = node.output(context, 0)->data.raw;
        if (input != fInput || output != fOutput) {
            fSetup(fOp, input, output);
            fInput = input, fOutput = output;
        }
        xnn_run_operator(fOp, nullptr);
    }

    size_t bytesHeld() const override { return fHeld; }

private:
    xnn_operator_t fOp;
    tSetup fSetup;
    size_t fSrcInput;
    size_t fHeld;
    const void* fInput = nullptr;
    void* fOutput = nullptr;
};

bool xnnpackReady()
{
    static const bool ready = xnn_initialize(nullptr) == xnn_status_success;
    return ready;
}

// XNNPACK does not tell what it holds; these bound it. Packed weights: per group, the output channels rounded up to
// its widest tile, each with its taps of input channels rounded up to 16 and a bias, scale and padding word.
size_t packedWeights(size_t groups, size_t groupOut, size_t taps, size_t groupIn)
{
    return groups * ((groupOut + 63) / 64 * 64) * (taps * ((groupIn + 15) / 16 * 16) + 16);
}

// Indirection: a pointer per tap of every output pixel, and a zero row for the padding.
size_t indirection(size_t pixels, size_t taps, size_t channels)
{
    return pixels * taps * sizeof(void*) + channels + 256;
}
} // namespace

std::unique_ptr<cNativeOperation> int8Convolution(const cConvShape& s, const int8_t* filter, const int32_t* bias,
                                                  const cInt8Quantisation& q)
{
    if (!ordinaryWindow(s) || q.filterScales.empty() || !xnnpackReady())
        return nullptr;
    // XNNPACK's per-channel form serves a filter with one scale too.
    std::vector<float> scales(static_cast<size_t>(s.channelsOut));
    for (size_t c = 0; c < scales.size(); ++c)
        scales[c] = q.filterScales[q.filterScales.size() == 1 ? 0 : c];
    const uint32_t groups = static_cast<uint32_t>(s.depthwise ? s.channelsIn : 1);
    const size_t groupIn = s.depthwise ? 1 : static_cast<size_t>(s.channelsIn);
    const size_t groupOut = static_cast<size_t>(s.channelsOut) / groups;
    const auto u = [](int v) { return static_cast<uint32_t>(v); };
    xnn_operator_t op = nullptr;
    const xnn_status status = xnn_create_convolution2d_nhwc_qc8(
        u(s.padTop), u(s.padRight), u(s.padBottom), u(s.padLeft), u(s.kernelH), u(s.kernelW), u(s.strideH),
        u(s.strideW), u(s.dilationH), u(s.dilationW), groups, groupIn, groupOut, static_cast<size_t>(s.channelsIn),
        static_cast<size_t>(s.channelsOut), static_cast<int8_t>(q.inputZero), q.inputScale, scales.data(), filter, bias,
        static_cast<int8_t>(q.outputZero), q.outputScale, static_cast<int8_t>(q.lo), static_cast<int8_t>(q.hi),
        s.depthwise ? XNN_FLAG_DEPTHWISE_CONVOLUTION : 0, &op);
    if (status != xnn_status_success)
        return nullptr;
    const size_t taps = static_cast<size_t>(s.kernelH) * static_cast<size_t>(s.kernelW);
    const size_t pixels = static_cast<size_t>(s.batches) * static_cast<size_t>(s.outH) * static_cast<size_t>(s.outW);
    // A depthwise filter packs its channels side by side, one tap after another.
    const size_t held = (s.depthwise ? (static_cast<size_t>(s.channelsOut) + 63) / 64 * 64 * (taps + 16)
                                     : packedWeights(groups, groupOut, taps, groupIn)) +
                        indirection(pixels, taps, static_cast<size_t>(s.channelsIn));
    return std::make_unique<cXnnpackOperation>(
        op,
        [s](xnn_operator_t op, const void* input, void* output) {
            return xnn_setup_convolution2d_nhwc_qc8(op, static_cast<size_t>(s.batches), static_cast<size_t>(s.inH),
                                                    static_cast<size_t>(s.inW), static_cast<const int8_t*>(input),
                                                    static_cast<int8_t*>(output), nullptr);
        },
        held);
}

std::unique_ptr<cNativeOperation> int8FullyConnected(int batches, int inputs, int outputs, const int8_t* weights,
                                                     const int32_t* bias, const cInt8Quantisation& q)
{
    if (batches <= 0 || inputs <= 0 || outputs <= 0 || int64_t{batches} * inputs * outputs < kLeastWork ||
        !xnnpackReady())
        return nullptr;
    // XNNPACK's int8 dense layer takes one filter scale; its per-channel convolution takes the others, each row a
    // 1x1 image of the same filters.
    if (q.filterScales.size() != 1) {
        cConvShape s;
        s.batches = batches, s.inH = s.inW = s.outH = s.outW = 1;
        s.channelsIn = inputs, s.channelsOut = outputs;
        return int8Convolution(s, weights, bias, q);
    }
    xnn_operator_t op = nullptr;
    const size_t in = static_cast<size_t>(inputs), out = static_cast<size_t>(outputs);
    if (xnn_create_fully_connected_nc_qs8(in, out, in, out, static_cast<int8_t>(q.inputZero), q.inputScale,
                                          q.filterScales[0], weights, bias, static_cast<int8_t>(q.outputZero),
                                          q.outputScale, static_cast<int8_t>(q.lo), static_cast<int8_t>(q.hi), 0,
                                          &op) != xnn_status_success)
        return nullptr;
    return std::make_unique<cXnnpackOperation>(
        op,
        [batches](xnn_operator_t op, const void* input, void* output) {
            return xnn_setup_fully_connected_nc_qs8(op, static_cast<size_t>(batches), static_cast<const int8_t*>(input),
                                                    static_cast<int8_t*>(output), nullptr);
        },
        packedWeights(1, out, 1, in));
}

std::unique_ptr<cNativeOperation> int8TransposeConvolution(std::span<const int> input, std::span<const int> output,
                                                           const cWindow& window, const int8_t* filter,
                                                           const int32_t* bias, const cInt8Quantisation& q)
{
    if (q.filterScales.empty() || !transposeFits(input, output, window))
        return nullptr;
    // XNNPACK's int8 deconvolution takes one filter scale.
    if (std::adjacent_find(q.filterScales.begin(), q.filterScales.end(), std::not_equal_to<>()) != q.filterScales.end())
        return centredTransposeConvolution(input, output, window, filter, bias, q);
    if (!xnnpackReady())
        return nullptr;
    const auto u = [](int64_t v) { return static_cast<uint32_t>(v); };
    const cWindowAxis &h = window.h, &w = window.w;
    xnn_operator_t op = nullptr;
    if (xnn_create_deconvolution2d_nhwc_qs8(
            u(h.padBefore), u(transposePadAfter(w)), u(transposePadAfter(h)), u(w.padBefore), u(h.filter), u(w.filter),
            u(h.stride), u(w.stride), u(h.dilation), u(w.dilation), 1, static_cast<size_t>(input[3]),
            static_cast<size_t>(output[3]), static_cast<size_t>(input[3]), static_cast<size_t>(output[3]),
            static_cast<int8_t>(q.inputZero), q.inputScale, q.filterScales[0], filter, bias,
            static_cast<int8_t>(q.outputZero), q.outputScale, static_cast<int8_t>(q.lo), static_cast<int8_t>(q.hi), 0,
            &op) != xnn_status_success)
        return nullptr;
    const size_t batches = static_cast<size_t>(input[0]), inH = static_cast<size_t>(input[1]),
                 inW = static_cast<size_t>(input[2]);
    const size_t taps = static_cast<size_t>(h.filter) * static_cast<size_t>(w.filter);
    const size_t pixels =
        static_cast<size_t>(output[0]) * static_cast<size_t>(output[1]) * static_cast<size_t>(output[2]);
    return std::make_unique<cXnnpackOperation>(
        op,
        [batches, inH, inW](xnn_operator_t op, const void* in, void* out) {
            return xnn_setup_deconvolution2d_nhwc_qs8(op, batches, inH, inW, 0, 0, static_cast<const int8_t*>(in),
                                                      static_cast<int8_t*>(out), nullptr);
        },
        packedWeights(1, static_cast<size_t>(output[3]), taps, static_cast<size_t>(input[3])) +
            indirection(pixels, taps, static_cast<size_t>(input[3])),
        2);
}
} // namespace tflite::native

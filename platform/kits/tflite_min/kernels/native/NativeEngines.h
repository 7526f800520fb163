#pragma once
// The heavy nodes on the CPU engines Debian packages, which choose their instruction set at run time: float32
// convolutions, fully connected layers, LSTMs, pools and matrix products on oneDNN, int8 convolutions, fully
// connected layers and transposed convolutions on XNNPACK, int8 pools and matrix products on oneDNN (the faster or
// the exact engine for each, as bench/tflite_min.cpp measures). One thread. Everything is made when the node is
// prepared (filters packed in the engine's layout); a run only points the engine at the arena. A maker returns null for
// what its engine does not run or for a node too small to gain from it, and the kernel keeps its reference path for
// that node.

#include "platform/kits/tflite_min/KernelUtil.h"
#include "platform/kits/tflite_min/QuantizedArithmetic.h"
#include "schema_generated.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tflite::native {
// A 2-D convolution over NHWC images; depthwise: one group per input channel, channelsOut / channelsIn filters each.
struct cConvShape
{
    int batches = 0, inH = 0, inW = 0, channelsIn = 0;
    int outH = 0, outW = 0, channelsOut = 0;
    int kernelH = 1, kernelW = 1, strideH = 1, strideW = 1, dilationH = 1, dilationW = 1;
    int padTop = 0, padLeft = 0, padBottom = 0, padRight = 0;
    bool depthwise = false;
};

// The shape of a convolution node whose windows were laid out by windowAxis.
cConvShape convShape(std::span<const int> input, const cWindow& window, int channelsOut, bool depthwise);

// Filters as the model holds them: [out, kh, kw, in], or [1, kh, kw, in x multiplier] when depthwise. Null bias:
// none. The fused activation must be one the reference kernels clamp with (NONE, RELU, RELU_N1_TO_1, RELU6).
std::unique_ptr<cNativeOperation> floatConvolution(const cConvShape& shape, const float* filter, const float* bias,
                                                   schema::ActivationFunctionType activation);

// TRANSPOSE_CONV from input [n, h, w, in] (the node's input 2) to output [n, oh, ow, out]; window: the forward
// convolution's over the output. Filters [out, kh, kw, in]; null bias: none.
std::unique_ptr<cNativeOperation> floatTransposeConvolution(std::span<const int> input, std::span<const int> output,
                                                            const cWindow& window, const float* filter,
                                                            const float* bias,
                                                            schema::ActivationFunctionType activation);

// weights [outputs, inputs] row-major.
std::unique_ptr<cNativeOperation> floatFullyConnected(int batches, int inputs, int outputs, const float* weights,
                                                      const float* bias, schema::ActivationFunctionType activation);

// A float32 LSTM layer as oneDNN's LSTM runs it: four gates (input, forget, cell, output) with tanh, no peepholes,
// projection or clipping. Sequence [batch, time, inputs] or, time-major, [time, batch, inputs]; the node's output
// and cell states (its inputs 18 and 19) start the sequence and take its last step.
struct cLstmShape
{
    int batch = 0, time = 0, inputs = 0, cells = 0;
    bool timeMajor = false;
    const float* inputWeights[4] = {};     // [cells, inputs] per gate
    const float* recurrentWeights[4] = {}; // [cells, cells] per gate
    const float* bias[4] = {};             // [cells] per gate
};

std::unique_ptr<cNativeOperation> floatLstm(const cLstmShape& shape);

// BATCH_MATMUL over float32: x [.., m, k] and y [.., k, n] as the tensors hold them (each of the last two axes
// swapped when its adjoint flag is set), their batch dimensions (padded with leading ones to the output's rank)
// equal or 1. Reads inputs 0 and 1 where they are at each run.
std::unique_ptr<cNativeOperation> floatBatchMatMul(std::span<const int> x, std::span<const int> y, bool adjX,
                                                   bool adjY);

// The zero points of x, y and the output of an int8 BATCH_MATMUL and the multiplier from its integer sums to output
// codes.
struct cInt8MatMulQuantisation
{
    int32_t xZero = 0, yZero = 0, outputZero = 0;
    quantized::cMultiplier multiplier;
};

// BATCH_MATMUL over int8 as floatBatchMatMul lays it out, bit-exact to the reference arithmetic.
std::unique_ptr<cNativeOperation> int8BatchMatMul(std::span<const int> x, std::span<const int> y, bool adjX, bool adjY,
                                                  const cInt8MatMulQuantisation& q);

// AVERAGE_POOL_2D and MAX_POOL_2D over NHWC images, the window laid out as a depthwise convolution's with one
// output channel per input channel; the average counts only the positions inside the image.
std::unique_ptr<cNativeOperation> floatPool(const cConvShape& shape, bool max,
                                            schema::ActivationFunctionType activation);

// AVERAGE_POOL_2D and MAX_POOL_2D over int8 codes (input and output of one quantisation), clamped to the codes
// [lo, hi]; the average rounds as TensorFlow Lite's reference (ties away from zero).
std::unique_ptr<cNativeOperation> int8Pool(const cConvShape& shape, bool max, int lo, int hi);

// Quantisation of an int8 node: filter scales one per output channel or one for all, symmetric filters, an int32
// bias at input scale x filter scale, the output clamped to [lo, hi].
struct cInt8Quantisation
{
    int inputZero = 0;
    float inputScale = 1;
    std::span<const float> filterScales;
    int outputZero = 0;
    float outputScale = 1;
    int lo = -128, hi = 127;
};

// The quantisation of an int8 node with input data, filter 1 and output 0, which the int8 checks accepted.
cInt8Quantisation int8QuantisationOf(cKernelContext& context, const cNode& node,
                                     schema::ActivationFunctionType activation, size_t data = 0);

std::unique_ptr<cNativeOperation> int8Convolution(const cConvShape& shape, const int8_t* filter, const int32_t* bias,
                                                  const cInt8Quantisation& q);

// weights [outputs, inputs] row-major.
std::unique_ptr<cNativeOperation> int8FullyConnected(int batches, int inputs, int outputs, const int8_t* weights,
                                                     const int32_t* bias, const cInt8Quantisation& q);

// TRANSPOSE_CONV over int8 as floatTransposeConvolution lays it out: with one filter scale (or all of them equal) on
// XNNPACK, within one quantum of the reference; with a scale per channel on oneDNN's float32 deconvolution of the
// centred codes, bit-exact, where no output sums more than 2^24 / (255 x 128) products.
std::unique_ptr<cNativeOperation> int8TransposeConvolution(std::span<const int> input, std::span<const int> output,
                                                           const cWindow& window, const int8_t* filter,
                                                           const int32_t* bias, const cInt8Quantisation& q);

// The eval of a node whose prepare made node.native: input 0 to output 0.
void evalNative(cKernelContext& context, const cNode& node);

// Whether the engines may take the node: allowed by the resolver, its data input in the arena (engines may read
// past its end) and the other inputs before weightsEnd constant, so that the engine packs them once.
bool nativeCandidate(cKernelContext& context, const cNode& node, size_t weightsEnd = SIZE_MAX, size_t data = 0);

// Hands the node to the engine's operation when the maker made one; the reference eval stays otherwise.
void adopt(cNode& node, std::unique_ptr<cNativeOperation> operation);
} // namespace tflite::native

// LSTM's basic kernel in uint8, as older converters wrote it: uint8 input, previous output and output of the fixed
// quantisation 1/128 around 128, uint8 weights with a zero point of their own, an int32 bias whose scale is the
// products', and an int16 state of 2^-11 (4 integer bits). The gates' sums are scaled into 16-bit fixed point with
// 3 integer bits; the cell runs in 16-bit fixed point throughout, as the reference arithmetic does.

#include "platform/kits/tflite_min/QuantizedKernels.h"
#include "platform/kits/tflite_min/kernels/recurrent/Recurrence.h"

namespace tflite {

namespace basicLstmU8 {
constexpr const char* kKernel = "LSTM";
constexpr float kActivationScale = 1.0f / 128.0f;
constexpr int32_t kActivationZero = 128;
constexpr int kStateIntegerBits = 4;
constexpr double kMultiplierLimit = 1073741824.0; // 2^30

struct cBasicU8
{
    cBasicLstmShape s;
    q::cMultiplier accumulator;
    int32_t weightsZero = 0;
};

// The activations' fixed record: the arithmetic reads codes as (code - 128) / 128 whatever a record says.
bool activation(const TfLiteTensor* t)
{
    return t != nullptr && quantisedAs(t, kTfLiteUInt8) && t->params.scale == kActivationScale &&
           t->params.zero_point == kActivationZero;
}

// An int16 state of 2^-11 (its log within 1e-3 of -11, as the reference rounds it) and zero point 0.
bool state(const TfLiteTensor* t)
{
    return t != nullptr && quantisedAs(t, kTfLiteInt16) && t->params.zero_point == 0 &&
           std::fabs(std::log2(t->params.scale) + (15 - kStateIntegerBits)) < 1e-3;
}

const char* bind(cKernelContext& context, const cNode& node, cBasicU8& l)
{
    if (const char* why = basicLstmShape(context, node, l.s))
        return why;
    const auto in = [&](size_t i) { return node.input(context, i); };
    const auto out = [&](size_t i) { return node.output(context, i); };
    if (!activation(in(0)) || !activation(in(1)) || !activation(out(0)))
        return "uint8 input, previous output and output of scale 1/128 and zero point 128 expected";
    if (!state(in(4)) || !state(out(1)))
        return "int16 previous and new states of scale 2^-11 and zero point 0 expected";
    const TfLiteTensor* weights = in(2);
    const TfLiteTensor* bias = in(3);
    if (!quantisedAs(weights, kTfLiteUInt8))
        return "uint8 weights of one scale and zero point expected";
    const TfLiteAffineQuantization* b = affineOf(bias);
    if (bias->type != kTfLiteInt32 || b == nullptr || b->scale->size != 1)
        return "an int32 bias of one scale expected";
    // The sums (bias scale) into Q3.12.
    const double toGates = 4096.0 * static_cast<double>(bias->params.scale);
    if (!std::isfinite(toGates) || toGates <= 0.0 || toGates >= kMultiplierLimit)
        return "a bias scale positive, finite and below 2^18 expected";
    if (out(2)->type != kTfLiteUInt8 || out(3)->type != kTfLiteInt16)
        return "a uint8 concatenation and int16 gate sums expected";
    l.accumulator = q::quantizeMultiplier(toGates);
    l.weightsZero = weights->params.zero_point;
    return nullptr;
}

void eval(cKernelContext& context, const cNode& node)
{
    cBasicU8 l;
    bind(context, node, l);
    using F0 = q::cFixed<0, int16_t>;
    using F3 = q::cFixed<3, int16_t>;
    using FS = q::cFixed<kStateIntegerBits, int16_t>;
    const size_t units = static_cast<size_t>(l.s.units), inputs = static_cast<size_t>(l.s.inputs);
    const size_t both = inputs + units, rows = 4 * units;
    const uint8_t* input = node.input(context, 0)->data.uint8;
    const uint8_t* previous = node.input(context, 1)->data.uint8;
    const uint8_t* weights = node.input(context, 2)->data.uint8;
    const int32_t* bias = node.input(context, 3)->data.i32;
    const int16_t* previousState = node.input(context, 4)->data.i16;
    uint8_t* output = node.output(context, 0)->data.uint8;
    int16_t* newState = node.output(context, 1)->data.i16;
    uint8_t* concatenation = node.output(context, 2)->data.uint8;
    int16_t* gates = node.output(context, 3)->data.i16;
    for (size_t b = 0; b < static_cast<size_t>(l.s.batch); ++b) {
        uint8_t* x = concatenation + b * both;
        std::copy_n(input + b * inputs, inputs, x);
        std::copy_n(previous + b * units, units, x + inputs);
        int16_t* g = gates + b * rows;
        for (size_t r = 0; r < rows; ++r) {
            const uint8_t* w = weights + r * both;
            int32_t sum = bias[r];
            for (size_t i = 0; i < both; ++i)
                sum = q::wrappingAdd(sum, (int32_t{x[i]} - kActivationZero) * (int32_t{w[i]} - l.weightsZero));
            g[r] = static_cast<int16_t>(
                std::clamp<int32_t>(q::multiplyByQuantizedMultiplier(sum, l.accumulator), INT16_MIN, INT16_MAX));
        }
        // Gates in the kernel's order: input, new input, forget, output.
        for (size_t k = 0; k < units; ++k) {
            const F0 in = q::logistic(F3::fromRaw(g[k]));
            const F0 candidate = q::tanh(F3::fromRaw(g[units + k]));
            const F0 forget = q::logistic(F3::fromRaw(g[2 * units + k]));
            const F0 out = q::logistic(F3::fromRaw(g[3 * units + k]));
            const FS kept = forget * FS::fromRaw(previousState[b * units + k]);
            const FS cell = q::saturatingAdd(q::rescale<kStateIntegerBits>(in * candidate), kept);
            // tanh reads the state clamped to 3 integer bits, as the reference does.
            const F0 activated = out * q::tanh(q::rescale<3>(cell));
            newState[b * units + k] = cell.raw;
            const int32_t code = std::clamp(q::roundingDivideByPOT(activated.raw, 8), -128, 127);
            output[b * units + k] = static_cast<uint8_t>(code + kActivationZero);
        }
    }
}
} // namespace basicLstmU8

bool prepareQuantizedBasicLstm(cKernelContext& context, cNode& node)
{
    basicLstmU8::cBasicU8 l;
    if (const char* why = basicLstmU8::bind(context, node, l))
        return refuse(context, basicLstmU8::kKernel, why);
    node.eval = basicLstmU8::eval;
    return basicLstmOutputs(context, node, l.s);
}
} // namespace tflite

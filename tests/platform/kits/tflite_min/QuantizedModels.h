#pragma once
// Tiny int8 and uint8 models shared by the quantised kernel tests and the Arm NN oracle test: quantised tensors,
// symmetric per-channel weights, deterministic codes, and convolution models by a row of parameters.

#include "tests/platform/kits/tflite_min/RecordedCases.h"
#include "tests/support/TinyTfliteModel.h"

#include <string>
#include <type_traits>
#include <vector>

namespace QuantizedModels {
using namespace TinyTflite;
namespace s = tflite::schema;

constexpr auto kInt8 = s::TensorType_INT8;
constexpr auto kUint8 = s::TensorType_UINT8;
constexpr auto kFloat = s::TensorType_FLOAT32;

struct cQ
{
    float scale;
    int zero;
};

// Deterministic codes of T in [lo, hi].
template <class T> std::vector<T> noiseCodes(size_t n, int seed, int lo, int hi)
{
    std::vector<T> v(n);
    uint32_t state = 2654435761u * static_cast<uint32_t>(seed + 1);
    for (auto& x : v) {
        state = state * 1664525u + 1013904223u;
        x = static_cast<T>(lo + static_cast<int>((state >> 8) % static_cast<uint32_t>(hi - lo + 1)));
    }
    return v;
}

inline std::vector<int8_t> noise8(size_t n, int seed, int lo = -128, int hi = 127)
{
    return noiseCodes<int8_t>(n, seed, lo, hi);
}

inline std::vector<int32_t> biasValues(size_t n, int seed)
{
    std::vector<int32_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<int32_t>((static_cast<int>(i) * 977 + seed * 131) % 4001) - 2000;
    return v;
}

inline int qTensor(cModelBuilder& b, const std::string& name, std::vector<int> shape, cQ q, s::TensorType type = kInt8)
{
    const int t = b.tensor(name, type, std::move(shape));
    b.quantise(t, {q.scale}, {q.zero});
    return t;
}

// An int16 tensor of the 16x8 forms (zero point 0 unless given).
inline int q16(cModelBuilder& b, const std::string& name, std::vector<int> shape, float scale, int zero = 0)
{
    return qTensor(b, name, std::move(shape), {scale, zero}, s::TensorType_INT16);
}

inline int qWeights(cModelBuilder& b, const std::string& name, std::vector<int> shape,
                    const std::vector<int8_t>& values, std::vector<float> scales, int dimension)
{
    const int t = b.values(name, kInt8, std::move(shape), values);
    b.quantise(t, scales, std::vector<int64_t>(scales.size(), 0), dimension);
    return t;
}

// An int32 bias of the input scale times the weights', as the reference requires of uint8 nodes.
inline int uBias(cModelBuilder& b, const std::vector<int32_t>& v, cQ in, cQ w)
{
    const int t = b.ints("bias", {static_cast<int>(v.size())}, v);
    b.quantise(t, {in.scale * w.scale}, {0});
    return t;
}

inline std::vector<float> channelScales(size_t n, float base)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = base * (1.0f + 0.37f * static_cast<float>(i % 5));
    return v;
}

struct cConvCase
{
    const char* label;
    int h, w, ci, co, kh, kw;
    s::Padding padding;
    int stride, dilation, multiplier; // multiplier 0: CONV_2D
    s::ActivationFunctionType activation;
    bool perChannel;
};

inline const cQ kIn{0.05f, 3};
inline const cQ kOut{0.11f, -7};
// uint8 models as older converters wrote them: every tensor one scale and a zero point of its own, weights included.
inline const cQ kInU8{0.05f, 119}, kWeightsU8{0.03f, 135}, kOutU8{0.11f, 121};

// A convolution of codes T: int8 with symmetric weights (per channel or not) and a plain int32 bias, or uint8 with
// kInU8, kWeightsU8 and kOutU8 and the bias quantised as the product of the input's and the weights' scales.
template <class T> struct cConvModelOf
{
    static constexpr bool kU8 = std::is_same_v<T, uint8_t>;
    tBytes bytes;
    std::vector<T> weights;
    std::vector<int32_t> bias;
    std::vector<float> scales;
    cQ in = kU8 ? kInU8 : kIn, out = kU8 ? kOutU8 : kOut;
    int weightsZero = kU8 ? kWeightsU8.zero : 0;
    int oh, ow, co;
};
using cConvModel = cConvModelOf<int8_t>;

inline int outSize(s::Padding p, int in, int k, int stride, int dilation)
{
    const int effective = (k - 1) * dilation + 1;
    return p == s::Padding_SAME ? (in + stride - 1) / stride : (in + stride - effective) / stride;
}

inline int padBefore(int in, int out, int k, int stride, int dilation)
{
    return std::max((out - 1) * stride + (k - 1) * dilation + 1 - in, 0) / 2;
}

template <class T = int8_t> cConvModelOf<T> convModel(const cConvCase& c)
{
    cConvModelOf<T> m;
    const bool depthwise = c.multiplier > 0;
    m.co = depthwise ? c.ci * c.multiplier : c.co;
    m.oh = outSize(c.padding, c.h, c.kh, c.stride, c.dilation);
    m.ow = outSize(c.padding, c.w, c.kw, c.stride, c.dilation);
    const size_t count = static_cast<size_t>(m.co * c.kh * c.kw * (depthwise ? 1 : c.ci));
    m.weights = noiseCodes<T>(count, c.h * 7 + c.co, m.kU8 ? 0 : -127, m.kU8 ? 255 : 127);
    m.bias = biasValues(static_cast<size_t>(m.co), c.kh);
    m.scales = c.perChannel && !m.kU8 ? channelScales(static_cast<size_t>(m.co), 0.02f) : std::vector<float>{0.03f};
    const s::TensorType type = m.kU8 ? kUint8 : kInt8;
    cModelBuilder b;
    const int x = qTensor(b, "x", {1, c.h, c.w, c.ci}, m.in, type);
    const std::vector<int> wShape =
        depthwise ? std::vector<int>{1, c.kh, c.kw, m.co} : std::vector<int>{m.co, c.kh, c.kw, c.ci};
    const int w = b.values("w", type, wShape, m.weights);
    b.quantise(w, m.scales, std::vector<int64_t>(m.scales.size(), m.weightsZero), depthwise && !m.kU8 ? 3 : 0);
    const int bias = m.kU8 ? uBias(b, m.bias, m.in, kWeightsU8) : b.ints("bias", {m.co}, m.bias);
    const int y = qTensor(b, "y", {1, m.oh, m.ow, m.co}, m.out, type);
    if (depthwise)
        b.op(s::BuiltinOperator_DEPTHWISE_CONV_2D, {x, w, bias}, {y},
             depthwiseOptions(c.padding, c.stride, c.stride, c.multiplier, c.activation, c.dilation, c.dilation));
    else
        b.op(s::BuiltinOperator_CONV_2D, {x, w, bias}, {y},
             conv2dOptions(c.padding, c.stride, c.stride, c.activation, c.dilation, c.dilation));
    b.io({x}, {y});
    m.bytes = b.finish();
    return m;
}

} // namespace QuantizedModels

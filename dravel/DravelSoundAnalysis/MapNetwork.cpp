/*
 * Loads a chain of dense layers from a byte blob and runs a feature vector through them.
 * ZerarUzo::setup reads a header of counts, then each layer's weights and biases, and has every
 * layer prepare an interleaved weight copy. ZerarUzo::process normalises the features, appends a
 * value derived from the drum factor and passes the vector from layer to layer, each reading its
 * predecessor's output. setup has to succeed before process is called.
 */
#include "dravel/DravelSoundAnalysis/MapNetwork.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

std::int32_t mapBlobInt32(const std::uint8_t* p)
{
    // Assembling the value from single bytes works at any alignment and on any host byte order;
    // bytes 0, 1, 0, 0 give 256. The shifts are done unsigned so that a high top byte does not
    // shift into a sign bit.
    return static_cast<std::int32_t>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                     std::uint32_t(p[3]) << 24);
}

void mapBlobFloats(const std::uint8_t* p, std::size_t n, float* out)
{
    for (std::size_t i = 0; i < n; ++i, p += 4)
        out[i] = std::bit_cast<float>(static_cast<std::uint32_t>(mapBlobInt32(p)));
}

float mapActivate(NNLayer::ActivationType activation, float x)
{
    switch (activation) {
    case NNLayer::kRelu:
        return std::max(x, 0.0f);
    case NNLayer::kSigmoid:
        return 1.0f / (std::exp(-x) + 1.0f);
    // setup casts activation codes from the blob without checking them, so unlisted values do
    // arrive here.
    default:
        return x;
    }
}

} // namespace

NNLayer::NNLayer(int inputCount, int outputCount, ActivationType activationCode)
    : activation(activationCode), inputs(inputCount), outputs(outputCount),
      weights(std::size_t(inputCount) * std::size_t(outputCount), 0.0f), bias(std::size_t(outputCount), 0.0f),
      output(std::size_t(outputCount), 0.0f)
{}

namespace {
// Outputs per interleaved group: eight vectors of four lanes, enough independent sums to hide the latency of the adds.
constexpr std::size_t kMapLanes = 32;
using tMapVector = float __attribute__((vector_size(16)));
constexpr std::size_t kMapVectors = kMapLanes / 4;
} // namespace

void NNLayer::interleaveWeights()
{
    const std::size_t n = std::size_t(inputs);
    const std::size_t groups = std::size_t(outputs) / kMapLanes;
    // Only full groups are copied: 70 outputs give two groups covering 0 to 63, and fewer than 32
    // outputs leave the copy empty.
    fInterleaved.resize(groups * kMapLanes * n);
    for (std::size_t g = 0; g < groups; ++g)
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t k = 0; k < kMapLanes; ++k)
                fInterleaved[(g * n + i) * kMapLanes + k] = weights[(g * kMapLanes + k) * n + i];
}

void NNLayer::process(const std::vector<float>& in)
{
    // Each output's sum runs in input order; several outputs at a time keep independent chains in flight (lane k
    // of a vector sum is output k's own sum, so the vectors change no result).
    const std::size_t n = std::size_t(inputs);
    // in must not be this layer's own output, because results are stored while later outputs still
    // have to read x.
    const float* x = in.data();
    int j = 0;
    const std::size_t groups = std::size_t(outputs) / kMapLanes;
    // When the copy is absent or of another size, j stays 0 and the loops below compute every
    // output from weights.
    if (groups > 0 && fInterleaved.size() == groups * kMapLanes * n) {
        for (std::size_t g = 0; g < groups; ++g, j += int(kMapLanes)) {
            tMapVector s[kMapVectors];
            // The sums start from the bias, as in the scalar loops; adding it last could round
            // differently. It is read directly, so a changed bias needs no new interleaving.
            std::memcpy(s, bias.data() + j, sizeof s);
            const float* w = fInterleaved.data() + g * n * kMapLanes;
            for (std::size_t i = 0; i < n; ++i, w += kMapLanes) {
                tMapVector wv[kMapVectors];
                std::memcpy(wv, w, sizeof wv);
                for (std::size_t v = 0; v < kMapVectors; ++v)
                    s[v] = s[v] + x[i] * wv[v];
            }
            float sums[kMapLanes];
            std::memcpy(sums, s, sizeof sums);
            for (std::size_t k = 0; k < kMapLanes; ++k)
                output[std::size_t(j) + k] = mapActivate(activation, sums[k]);
        }
    }
    // Of 70 outputs, 64 to 67 are done here and 68 and 69 in the last loop.
    for (; j + 4 <= outputs; j += 4) {
        const float* w0 = weights.data() + std::size_t(j) * n;
        const float* w1 = w0 + n;
        const float* w2 = w1 + n;
        const float* w3 = w2 + n;
        float s0 = bias[j], s1 = bias[j + 1], s2 = bias[j + 2], s3 = bias[j + 3];
        for (std::size_t i = 0; i < n; ++i) {
            s0 = s0 + x[i] * w0[i];
            s1 = s1 + x[i] * w1[i];
            s2 = s2 + x[i] * w2[i];
            s3 = s3 + x[i] * w3[i];
        }
        output[j] = mapActivate(activation, s0);
        output[j + 1] = mapActivate(activation, s1);
        output[j + 2] = mapActivate(activation, s2);
        output[j + 3] = mapActivate(activation, s3);
    }
    for (; j < outputs; ++j) {
        const float* w = weights.data() + std::size_t(j) * n;
        float s = bias[j];
        for (std::size_t i = 0; i < n; ++i)
            s = s + x[i] * w[i];
        output[j] = mapActivate(activation, s);
    }
}

bool ZerarUzo::setup(const std::uint8_t* bytes, std::size_t count)
{
    if (count < 8)
        return false;
    const std::int32_t inputTotal = mapBlobInt32(bytes);
    const std::int32_t layerCount = mapBlobInt32(bytes + 4);
    if (inputTotal < 1 || layerCount < 1)
        return false;
    // Two leading counts, then an output count and an activation code per layer: two layers take
    // (2 * 2 + 2) * 4 = 24 bytes.
    const std::uint64_t header = (2 * std::uint64_t(layerCount) + 2) * 4;
    if (count < header)
        return false;
    std::size_t at = std::size_t(header);
    std::int32_t inputs = inputTotal;
    for (std::int32_t k = 0; k < layerCount; ++k) {
        const std::int32_t outputs = mapBlobInt32(bytes + 8 + 8 * std::size_t(k));
        const std::int32_t activation = mapBlobInt32(bytes + 12 + 8 * std::size_t(k));
        // Both factors are below 2^31, so the product times 4 still fits in 64 bits. A negative
        // output count is treated as 0 here and rejected below.
        const std::uint64_t weightBytes = std::uint64_t(inputs) * std::uint64_t(outputs > 0 ? outputs : 0) * 4;
        // A layer is only made when its weights are in the blob; its bias and output are no longer than them.
        if (outputs < 1 || weightBytes > count - at)
            return false;
        NNLayer& layer = layers.emplace_back(inputs, outputs, static_cast<NNLayer::ActivationType>(activation));
        mapBlobFloats(bytes + at, layer.weights.size(), layer.weights.data());
        at += std::size_t(weightBytes);
        // at never exceeds count, so the subtraction cannot wrap.
        if (std::uint64_t(outputs) * 4 > count - at)
            return false;
        mapBlobFloats(bytes + at, layer.bias.size(), layer.bias.data());
        // Has to follow the weight load, since it copies the values.
        layer.interleaveWeights();
        at += std::size_t(outputs) * 4;
        // The blob stores no input count per layer; it is the previous layer's output count.
        inputs = outputs;
    }
    // Sized only after all layers are read, so a new object whose setup fails earlier keeps an
    // empty input and process throws.
    input.assign(std::size_t(inputTotal), 0.0f);
    return at == count;
}

std::vector<float> ZerarUzo::process(const std::vector<float>& features, float drumFactor)
{
    if (layers.empty() || input.empty())
        throw std::logic_error("ZerarUzo: not set up");
    // The last input slot is reserved for the drum factor.
    const std::size_t n = input.size() - 1;
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        input[i] = std::sqrt(features[i]);
        sum += features[i];
    }
    // The squares of the roots add up to sum, so this scales the vector to length 1: features 1
    // and 3 become 0.5 and about 0.866.
    const float norm = 1.0f / std::sqrt(sum);
    for (std::size_t i = 0; i < n; ++i)
        input[i] *= norm;
    const double d = drumFactor;
    // Zero at d = 0.5 and antisymmetric around it: d = 1 gives about 0.417 and d = 0 about -0.417.
    // The poles, at 1.2 and -0.2, lie outside 0..1.
    input[n] = static_cast<float>((1.0 / (1.2 - d) - 1.0 / (d + 0.2)) * 0.10000000149011612);
    const std::vector<float>* in = &input;
    for (NNLayer& layer : layers) {
        layer.process(*in);
        in = &layer.output;
    }
    return *in;
}

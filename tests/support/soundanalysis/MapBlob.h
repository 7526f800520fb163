#pragma once
// Test-side companions of the map-coordinate network: a writer of its weight blob, random layers, and a
// double-precision forward pass as the oracle of its evaluation.

#include "dravel/DravelSoundAnalysis/MapNetwork.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace DravelTest {

struct cMapBlobLayer
{
    std::int32_t outputs;
    std::int32_t activation;
    // outputs x inputs, output-major; and outputs biases.
    std::vector<float> weights;
    std::vector<float> bias;
};

inline void appendMapBlobInt32(std::vector<std::uint8_t>& out, std::int32_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

inline std::vector<std::uint8_t> writeMapBlob(std::int32_t inputs, const std::vector<cMapBlobLayer>& layers)
{
    std::vector<std::uint8_t> out;
    appendMapBlobInt32(out, inputs);
    appendMapBlobInt32(out, std::int32_t(layers.size()));
    for (const cMapBlobLayer& l : layers) {
        appendMapBlobInt32(out, l.outputs);
        appendMapBlobInt32(out, l.activation);
    }
    for (const cMapBlobLayer& l : layers) {
        for (float w : l.weights)
            appendMapBlobInt32(out, std::bit_cast<std::int32_t>(w));
        for (float b : l.bias)
            appendMapBlobInt32(out, std::bit_cast<std::int32_t>(b));
    }
    return out;
}

// sizes: the layers' output counts; weights and biases uniform in [-scale, scale].
inline std::vector<cMapBlobLayer> makeRandomMapLayers(std::mt19937& rng, std::int32_t inputs,
                                                      const std::vector<std::int32_t>& sizes,
                                                      const std::vector<std::int32_t>& activations, float scale = 1.0f)
{
    std::uniform_real_distribution<float> v(-scale, scale);
    std::vector<cMapBlobLayer> layers;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        cMapBlobLayer l{sizes[k], activations[k], {}, {}};
        l.weights.resize(std::size_t(sizes[k]) * std::size_t(inputs));
        l.bias.resize(std::size_t(sizes[k]));
        for (float& w : l.weights)
            w = v(rng);
        for (float& b : l.bias)
            b = v(rng);
        layers.push_back(std::move(l));
        inputs = sizes[k];
    }
    return layers;
}

// The network's result in double precision from the same features and drum factor.
inline std::vector<double> mapForwardDouble(std::int32_t inputs, const std::vector<cMapBlobLayer>& layers,
                                            const std::vector<float>& features, float drumFactor)
{
    const std::size_t n = std::size_t(inputs) - 1;
    std::vector<double> x(n + 1);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = std::sqrt(double(features[i]));
        sum += features[i];
    }
    for (std::size_t i = 0; i < n; ++i)
        x[i] /= std::sqrt(sum);
    const double d = drumFactor;
    x[n] = (1.0 / (1.2 - d) - 1.0 / (d + 0.2)) * 0.1;
    for (const cMapBlobLayer& l : layers) {
        std::vector<double> y(std::size_t(l.outputs));
        for (std::size_t j = 0; j < y.size(); ++j) {
            double s = l.bias[j];
            for (std::size_t i = 0; i < x.size(); ++i)
                s += x[i] * double(l.weights[j * x.size() + i]);
            y[j] = l.activation == 1 ? std::max(s, 0.0) : l.activation == 2 ? 1.0 / (std::exp(-s) + 1.0) : s;
        }
        x = std::move(y);
    }
    return x;
}

} // namespace DravelTest

#pragma once
// Test-side companions of the drum network: a writer of its text, random networks, and a double-precision forward
// pass as the oracle of the evaluation.

#include "dravel/DravelSoundAnalysis/DrumNetwork.h"
#include "platform/common/model/CLocaleNumbers.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace DravelTest {

inline const char* networkActivationWord(eNetworkActivation a)
{
    switch (a) {
    case eNetworkActivation::relu:
        return "relu";
    case eNetworkActivation::sigmoid:
        return "sigmoid";
    case eNetworkActivation::tanH:
        return "tanH";
    case eNetworkActivation::softmax:
        return "softmax";
    case eNetworkActivation::identity:
        break;
    }
    return "identity";
}

// The network's text, every value in "%a" so that it reads back bit for bit.
inline std::string writeNetworkText(const Network& net)
{
    std::string out = std::to_string(net.layerCount) + "\n";
    for (const NetworkLayer& l : net.layers)
        out += std::to_string(l.size) + "\n";
    for (std::size_t i = 1; i < net.layers.size(); ++i)
        out += std::string(networkActivationWord(net.layers[i].activation)) + "\n";
    char buf[64];
    const auto put = [&](float v) {
        Model::CLocale::format(buf, sizeof buf, "%a\n", v);
        out += buf;
    };
    for (const NetworkConnection& c : net.connections)
        for (float w : c.weights.data)
            put(w);
    for (const NetworkConnection& c : net.connections)
        for (float b : c.bias.data)
            put(b);
    return out;
}

// sizes: input first; activations: one per layer above the input. Weights and biases uniform in [-scale, scale].
inline std::unique_ptr<Network> makeRandomNetwork(std::mt19937& rng, const std::vector<std::uint64_t>& sizes,
                                                  const std::vector<eNetworkActivation>& activations,
                                                  float scale = 1.0f)
{
    auto net = createNetwork(sizes.front(), sizes.size() - 2, sizes.data() + 1, activations.data(), sizes.back(),
                             activations.back());
    std::uniform_real_distribution<float> value(-scale, scale);
    for (NetworkConnection& c : net->connections) {
        for (float& w : c.weights.data)
            w = value(rng);
        for (float& b : c.bias.data)
            b = value(rng);
    }
    return net;
}

// The network evaluated in double precision on rows x inputSize values.
inline std::vector<double> forwardPassInDouble(const Network& net, const std::vector<float>& input, std::size_t rows)
{
    std::vector<double> x(input.begin(), input.end());
    for (const NetworkConnection& c : net.connections) {
        const std::size_t inner = c.from->size, n = c.to->size;
        std::vector<double> y(rows * n);
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t j = 0; j < n; ++j) {
                double s = 0;
                for (std::size_t k = 0; k < inner; ++k)
                    s += x[r * inner + k] * double(c.weights.data[k * n + j]);
                y[r * n + j] = s + double(c.bias.data[j]);
            }
            double* row = y.data() + r * n;
            switch (c.to->activation) {
            case eNetworkActivation::identity:
                break;
            case eNetworkActivation::relu:
                for (std::size_t j = 0; j < n; ++j)
                    row[j] = row[j] < 0 ? 0 : row[j];
                break;
            case eNetworkActivation::sigmoid:
                for (std::size_t j = 0; j < n; ++j)
                    row[j] = 1 / (std::exp(-row[j]) + 1);
                break;
            case eNetworkActivation::tanH:
                for (std::size_t j = 0; j < n; ++j)
                    row[j] = std::tanh(row[j]);
                break;
            case eNetworkActivation::softmax: {
                double sum = 0;
                for (std::size_t j = 0; j < n; ++j)
                    sum += std::exp(row[j]);
                for (std::size_t j = 0; j < n; ++j)
                    row[j] = std::exp(row[j]) / sum;
                break;
            }
            }
        }
        x = std::move(y);
    }
    return x;
}

} // namespace DravelTest

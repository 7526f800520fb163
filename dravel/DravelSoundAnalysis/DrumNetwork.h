#pragma once
// The small fully connected network of the drum factor: its records, its reader of the network text and its batch
// evaluation. A Network owns its layers and connections; it is not copied, and one evaluation at a time may run on
// it (the layers hold the values of the last batch).

#include <cstdint>
#include <memory>
#include <vector>

// Row-major: element (r, c) at r * columns + c.
struct NetworkMatrix
{
    NetworkMatrix() = default;
    NetworkMatrix(std::uint64_t r, std::uint64_t c) : rows(r), columns(c), data(r * c, 0.0f) {}

    float& at(std::uint64_t r, std::uint64_t c) { return data[r * columns + c]; }
    float at(std::uint64_t r, std::uint64_t c) const { return data[r * columns + c]; }

    std::uint64_t rows = 0;
    std::uint64_t columns = 0;
    std::vector<float> data;
};

enum class eNetworkActivation
{
    identity,
    relu,
    sigmoid,
    tanH,
    softmax,
};

// The activation a word of the network text names: whole words, case-sensitive; any other word is the identity.
eNetworkActivation networkActivationFromWord(const char* word, std::size_t length);

// In place, on every element (softmax: per row, summed in single precision without subtracting the maximum).
void applyNetworkActivation(eNetworkActivation activation, NetworkMatrix& values);

struct NetworkLayer
{
    enum eKind : std::int32_t
    {
        kInput = 0,
        kHidden = 1,
        kOutput = 2,
    };

    std::int32_t kind = kInput;
    std::uint64_t size = 0;
    eNetworkActivation activation = eNetworkActivation::identity;
    // 1 x size when created; batch rows x size after an evaluation.
    NetworkMatrix values;
};

struct NetworkConnection
{
    NetworkLayer* from = nullptr;
    NetworkLayer* to = nullptr;
    NetworkMatrix weights; // size(from) x size(to)
    NetworkMatrix bias;    // 1 x size(to)
};

struct Network
{
    Network() = default;
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    std::uint64_t layerCount = 0;
    // Layers are never added after creation: the connections point into this vector.
    std::vector<NetworkLayer> layers;
    std::vector<NetworkConnection> connections; // layerCount - 1, connection i joins layers i and i + 1
};

// Layers with zeroed 1 x size values, connections with zeroed weights and biases.
std::unique_ptr<Network> createNetwork(std::uint64_t inputSize, std::uint64_t hiddenCount,
                                       const std::uint64_t* hiddenSizes, const eNetworkActivation* hiddenActivations,
                                       std::uint64_t outputSize, eNetworkActivation outputActivation);

// Parses the network text (NUL-terminated). Invalid text throws std::runtime_error "drum network text: <what> at
// line <n>" without reading past the terminator; a layer count of 0 throws std::length_error.
std::unique_ptr<Network> readNetworkFromBuffer(const char* text);

// Evaluates every row of input (columns = the input layer's size) as one batch; the result is the output layer's
// values, input rows x output size, valid until the next evaluation.
const NetworkMatrix& runNetwork(Network& network, const NetworkMatrix& input);

#pragma once
// The map-coordinate network of the sample map: dense layers read from a little-endian weight blob, turning a
// spectrogram and a drum factor into map coordinates. One process call at a time per network (it writes its input
// vector and the layers' outputs).

#include <cstddef>
#include <cstdint>
#include <vector>

class NNLayer
{
public:
    // Any other code is the identity.
    enum ActivationType : std::int32_t
    {
        kIdentity = 0,
        kRelu = 1,
        kSigmoid = 2,
    };

    NNLayer(int inputs, int outputs, ActivationType activation);

    // in holds at least inputs floats; the result is left in output.
    void process(const std::vector<float>& in);

    ActivationType activation;
    int inputs;
    int outputs;
    // Output-major: the weights of output j are entries j * inputs ... j * inputs + inputs - 1.
    std::vector<float> weights;
    std::vector<float> bias;
    std::vector<float> output;

    // Copies the weights of each full group of eight outputs side by side per input, so that process runs eight
    // sums in vector lanes, each still in input order (the same result bit for bit). Call again after changing
    // weights; process uses the copy only while its size matches.
    void interleaveWeights();

private:
    std::vector<float> fInterleaved;
};

class ZerarUzo
{
public:
    ZerarUzo() = default;

    // True when the blob ended exactly after the last bias; the layers read before a failure stay. Counts are
    // checked against the bytes left before anything is allocated, so a hostile blob costs at most its own size.
    bool setup(const std::uint8_t* bytes, std::size_t count);

    // features holds at least I - 1 values. Throws std::logic_error when setup has not completed.
    std::vector<float> process(const std::vector<float>& features, float drumFactor);

    // The number of map coordinates: outputs of the last layer, -1 without layers.
    int outputCount() const { return layers.empty() ? -1 : layers.back().outputs; }
    // I, the length of the network input (0 before a completed setup).
    int inputCount() const { return static_cast<int>(input.size()); }

    std::vector<NNLayer> layers;
    std::vector<float> input;
};

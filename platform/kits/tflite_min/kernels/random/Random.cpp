// RANDOM_UNIFORM, RANDOM_STANDARD_NORMAL and MULTINOMIAL: TensorFlow's counter-based generator (Philox-4x32 with ten
// rounds) keyed by the options' seed and seed2, so that all three give the numbers TensorFlow Lite gives for the
// same seeds. The generator's position carries from one Invoke to the next and restarts at allocation (not when a shape
// or count the graph computes is read again during Invoke); seeds of 0 and 0 ask for a sequence nobody can predict.

#include "platform/kits/tflite_min/KernelUtil.h"
#include "platform/kits/tflite_min/kernels/random/Philox.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace tflite {
using namespace schema;

namespace {
using tBlock = std::array<uint32_t, 4>;

// The generator: a 128-bit counter and a 64-bit key; each call gives four 32-bit numbers and steps the counter.
class cPhilox
{
public:
    // The state a node keeps: counter, then key.
    static constexpr size_t kStateWords = 6;

    static void seed(std::vector<uint32_t>& state, int64_t seed, int64_t seed2)
    {
        if (seed == 0 && seed2 == 0) {
            std::random_device device;
            seed = static_cast<int64_t>((uint64_t{device()} << 32) | device());
            seed2 = static_cast<int64_t>((uint64_t{device()} << 32) | device());
        }
        const auto lo = static_cast<uint64_t>(seed), hi = static_cast<uint64_t>(seed2);
        // seed keys the rounds; seed2 starts the counter's upper half.
        state = {0,
                 0,
                 static_cast<uint32_t>(hi),
                 static_cast<uint32_t>(hi >> 32),
                 static_cast<uint32_t>(lo),
                 static_cast<uint32_t>(lo >> 32)};
    }

    explicit cPhilox(std::vector<uint32_t>& state) : fState(state) {}

    tBlock next()
    {
        const tBlock counter = philox4x32(fState[4], fState[5], {fState[0], fState[1], fState[2], fState[3]});
        skip(1);
        return counter;
    }

    // Moves the 128-bit counter on by a number of blocks.
    void skip(uint64_t blocks)
    {
        uint64_t carry = blocks;
        for (size_t i = 0; i < 4 && carry != 0; ++i) {
            const uint64_t sum = uint64_t{fState[i]} + (carry & 0xffffffffu);
            fState[i] = static_cast<uint32_t>(sum);
            carry = (carry >> 32) + (sum >> 32);
        }
    }

private:
    std::vector<uint32_t>& fState;
};

// A float in [0, 1) from the low 23 bits, as TensorFlow's uniform distribution makes it.
float unitFloat(uint32_t x)
{
    const uint32_t bits = (127u << 23) | (x & 0x7fffffu);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f - 1.0f;
}

// A double in [0, 1) from 52 bits of two numbers.
double unitDouble(uint32_t lo, uint32_t hi)
{
    const uint64_t bits = (uint64_t{1023} << 52) | (uint64_t{hi & 0xfffffu} << 32) | lo;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d - 1.0;
}

const RandomOptions* randomOptions(const cNode& node)
{
    return node.op->builtin_options_as_RandomOptions();
}

// Seeds from the options; a node without options draws its own. The runtime keeps each seed in 32 bits (the low
// ones, read as signed) and widens it again, so that is what keys the generator. Once per allocation: a deferred
// node's prepare runs again during every Invoke, which goes on from the position the last one left.
void seedNode(cNode& node)
{
    if (!node.state.empty())
        return;
    const RandomOptions* o = randomOptions(node);
    const auto narrowed = [](int64_t seed) { return static_cast<int64_t>(static_cast<int32_t>(seed)); };
    cPhilox::seed(node.state, o != nullptr ? narrowed(o->seed()) : 0, o != nullptr ? narrowed(o->seed2()) : 0);
}

// Fills n floats four at a time from the generator; a partial last block is dropped, as in the reference.
template <class Fill> void fillBlocks(const cNode& node, float* out, size_t n, Fill fill)
{
    cPhilox generator(node.state);
    for (size_t i = 0; i < n; i += 4) {
        std::array<float, 4> values = fill(generator.next());
        std::copy_n(values.begin(), std::min<size_t>(4, n - i), out + i);
    }
}
} // namespace

// ---- RANDOM_UNIFORM and RANDOM_STANDARD_NORMAL: a shape (int32 or int64, rank 1) to float32.

bool prepareRandom(cKernelContext& context, cNode& node)
{
    const char* name =
        node.kernel->code == BuiltinOperator_RANDOM_UNIFORM ? "RANDOM_UNIFORM" : "RANDOM_STANDARD_NORMAL";
    const TfLiteTensor* shapeTensor = node.input(context, 0);
    if (shapeTensor == nullptr || shapeTensor->dims->size != 1)
        return refuse(context, name, "a shape of rank 1 expected");
    seedNode(node);
    if (const eValues v = valuesForShapes(context, node, {0}, name); v != eValues::kReadable)
        return v == eValues::kDeferred;
    std::vector<int64_t> shape;
    integerValues(context, shapeTensor, shape);
    std::vector<int> dims;
    for (const int64_t d : shape) {
        if (d < 0 || d > std::numeric_limits<int>::max())
            return refuse(context, name, "invalid output shape");
        dims.push_back(static_cast<int>(d));
    }
    return setChecked(context, node.outputs[0], std::move(dims), name);
}

void evalRandomUniform(cKernelContext& context, const cNode& node)
{
    TfLiteTensor* output = node.output(context, 0);
    fillBlocks(node, output->data.f, countOf(*output), [](const tBlock& b) {
        return std::array<float, 4>{unitFloat(b[0]), unitFloat(b[1]), unitFloat(b[2]), unitFloat(b[3])};
    });
}

void evalRandomStandardNormal(cKernelContext& context, const cNode& node)
{
    TfLiteTensor* output = node.output(context, 0);
    // Box-Muller on pairs of uniforms, the first kept away from 0 for the logarithm.
    fillBlocks(node, output->data.f, countOf(*output), [](const tBlock& b) {
        std::array<float, 4> values;
        for (size_t i = 0; i < 4; i += 2) {
            const float u1 = std::max(unitFloat(b[i]), 1.0e-7f);
            const float angle = 2.0f * static_cast<float>(M_PI) * unitFloat(b[i + 1]);
            const float radius = std::sqrt(-2.0f * std::log(u1));
            values[i] = std::sin(angle) * radius;
            values[i + 1] = std::cos(angle) * radius;
        }
        return values;
    });
}

// ---- MULTINOMIAL: logits [batch, classes] (float32), an int32 sample count -> [batch, samples] class indices
// (int32 or int64), each drawn from the softmax of its row.

bool prepareMultinomial(cKernelContext& context, cNode& node)
{
    const char* name = "MULTINOMIAL";
    const TfLiteTensor* logits = node.input(context, 0);
    // The types are its rule's (TypeRules.cpp).
    if (logits->dims->size != 2)
        return refuse(context, name, "float32 logits of rank 2 expected");
    seedNode(node);
    int64_t samples = 0;
    if (const eValues v = int32ForShapes(context, node, 1, name, "one int32 sample count expected", samples);
        v != eValues::kReadable)
        return v == eValues::kDeferred;
    if (samples < 0 || samples > std::numeric_limits<int>::max())
        return refuse(context, name, "invalid sample count");
    const auto in = dimsOf(*logits);
    if (in[1] == 0 && in[0] > 0 && samples > 0)
        return refuse(context, name, "no classes to draw from");
    // A row's weights, then a binary search among them per sample.
    if (!withinWorkBudget(
            context, name,
            {in[0], in[1] + samples * (static_cast<int64_t>(std::bit_width(static_cast<uint32_t>(in[1]))) + 1)}))
        return false;
    // A row's cumulative weights in double.
    if (!reserveMemory(context, name, {in[1], sizeof(double)}))
        return false;
    return setChecked(context, node.outputs[0], {in[0], static_cast<int>(samples)}, name);
}

void evalMultinomial(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* logits = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    const auto in = dimsOf(*logits);
    const auto out = dimsOf(*output);
    const size_t classes = static_cast<size_t>(in[1]);
    if (classes == 0)
        return; // prepare allowed it only without samples to draw
    // As the runtime does: a run's doubles come two to a block, row after row, from where the run starts; the next
    // run starts 2048 blocks on for every row and every four samples begun, however many this one used.
    std::vector<uint32_t> position = node.state;
    cPhilox(node.state).skip(static_cast<uint64_t>(in[0]) * ((static_cast<uint64_t>(out[1]) + 3) / 4) * 2048);
    cPhilox generator(position);
    tBlock block{};
    bool secondHalf = false;
    std::vector<double> cumulative(classes);
    for (int b = 0; b < in[0]; ++b) {
        const float* row = logits->data.f + static_cast<size_t>(b) * classes;
        const float top = *std::max_element(row, row + classes);
        double total = 0.0;
        for (size_t c = 0; c < classes; ++c) {
            total += std::exp(row[c] - top);
            cumulative[c] = total;
        }
        for (int s = 0; s < out[1]; ++s) {
            if (!secondHalf)
                block = generator.next();
            // The first number of a pair holds the upper bits.
            const double point = unitDouble(block[secondHalf ? 3 : 1], block[secondHalf ? 2 : 0]) * total;
            secondHalf = !secondHalf;
            // A NaN or infinite logit leaves no class to find: the last one is taken.
            const auto found = std::upper_bound(cumulative.begin(), cumulative.end(), point);
            const auto index =
                static_cast<int64_t>(std::min<size_t>(static_cast<size_t>(found - cumulative.begin()), classes - 1));
            const size_t at = static_cast<size_t>(b) * static_cast<size_t>(out[1]) + static_cast<size_t>(s);
            if (output->type == kTfLiteInt64)
                output->data.i64[at] = index;
            else
                output->data.i32[at] = static_cast<int32_t>(index);
        }
    }
}
} // namespace tflite

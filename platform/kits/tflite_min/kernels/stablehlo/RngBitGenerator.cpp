// STABLEHLO_RNG_BIT_GENERATOR: random bits from a counter-based generator whose key and counter the model keeps in
// a uint64 state tensor, and the state after them. ThreeFry-2x32 (20 rounds) takes a state of two words (key,
// counter); Philox-4x32 (10 rounds), also the default, two (key, counter; the counter's upper half then repeats the
// key) or three (key, counter low, counter high). The output is filled with 32-bit words in order, the counter
// stepping once per block in its lower 64 bits only, as the reference does; the state given back holds the key and
// the stepped counter, a third word unchanged.

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/KernelUtil.h"
#include "platform/kits/tflite_min/kernels/random/Philox.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tflite {
using namespace schema;

namespace {
std::array<uint32_t, 2> threefry2x32(uint32_t key0, uint32_t key1, std::array<uint32_t, 2> x)
{
    constexpr int kRotations[2][4] = {{13, 15, 26, 6}, {17, 29, 16, 24}};
    const uint32_t keys[3] = {key0, key1, key0 ^ key1 ^ 0x1BD11BDAu};
    x[0] += keys[0];
    x[1] += keys[1];
    // Five groups of four rounds, each group followed by the next key injection.
    for (uint32_t group = 1; group <= 5; ++group) {
        for (const int r : kRotations[(group - 1) % 2]) {
            x[0] += x[1];
            x[1] = (x[1] << r) | (x[1] >> (32 - r));
            x[1] ^= x[0];
        }
        x[0] += keys[group % 3];
        x[1] += keys[(group + 1) % 3] + group;
    }
    return x;
}

// Writes count words from the generator's blocks; returns the counter after them.
template <size_t N, class Block>
std::array<uint32_t, N> fill(uint32_t* out, size_t count, std::array<uint32_t, N> counter, Block block)
{
    for (size_t i = 0; i < count; i += N) {
        const std::array<uint32_t, N> words = block(counter);
        std::copy_n(words.begin(), std::min(N, count - i), out + i);
        if (++counter[0] == 0)
            ++counter[1];
    }
    return counter;
}

// The state's 64-bit words as the generator reads them: low half first.
uint32_t half(const uint64_t* state, size_t word)
{
    return static_cast<uint32_t>(state[word / 2] >> (32 * (word % 2)));
}
} // namespace

bool prepareRngBitGenerator(cKernelContext& context, cNode& node)
{
    const char* name = "STABLEHLO_RNG_BIT_GENERATOR";
    const TfLiteTensor* state = node.input(context, 0);
    const TfLiteTensor* output = node.output(context, 1);
    if (node.inputs.size() != 1 || node.outputs.size() != 2 || state == nullptr || state->dims->size != 1)
        return refuse(context, name, "a uint64 state of rank 1, the next state and an output expected");
    const auto* o = node.op->builtin_options_2_as_StablehloRngBitGeneratorOptions();
    const RngAlgorithm algorithm = o != nullptr ? o->algorithm() : RngAlgorithm_DEFAULT;
    const int words = state->dims->data[0];
    if (algorithm == RngAlgorithm_THREEFRY
            ? words != 2
            : (algorithm != RngAlgorithm_PHILOX && algorithm != RngAlgorithm_DEFAULT) || (words != 2 && words != 3))
        return refuse(context, name, "a known algorithm and a state of its size (2, or 2 or 3 for Philox) expected");
    // The generator's work is per 32-bit word.
    if (!withinWorkBudget(
            context, name,
            {static_cast<int64_t>(countOf(*output)), static_cast<int64_t>(elementSize(output->type) / 4)}))
        return false;
    // The output keeps the shape the model gives it.
    context.setDims(node.outputs[0], {words});
    return true;
}

void evalRngBitGenerator(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* state = node.input(context, 0);
    TfLiteTensor* nextState = node.output(context, 0);
    TfLiteTensor* output = node.output(context, 1);
    const auto* o = node.op->builtin_options_2_as_StablehloRngBitGeneratorOptions();
    const RngAlgorithm algorithm = o != nullptr ? o->algorithm() : RngAlgorithm_DEFAULT;
    const auto* s = static_cast<const uint64_t*>(state->data.raw);
    const int words = state->dims->data[0];
    // Read before writing: the next state may be the same storage as the state.
    const uint64_t initial[3] = {s[0], s[1], words == 3 ? s[2] : 0};
    const uint32_t key0 = half(initial, 0), key1 = half(initial, 1);
    const size_t count = output->bytes / sizeof(uint32_t);
    auto* out = static_cast<uint32_t*>(output->data.raw);
    uint32_t counter0 = 0, counter1 = 0;
    if (algorithm == RngAlgorithm_THREEFRY) {
        const auto c = fill<2>(out, count, {half(initial, 2), half(initial, 3)},
                               [&](const std::array<uint32_t, 2>& x) { return threefry2x32(key0, key1, x); });
        counter0 = c[0], counter1 = c[1];
    } else {
        const bool wide = words == 3;
        const auto c = fill<4>(
            out, count, {half(initial, 2), half(initial, 3), half(initial, wide ? 4 : 0), half(initial, wide ? 5 : 1)},
            [&](const std::array<uint32_t, 4>& x) { return philox4x32(key0, key1, x); });
        counter0 = c[0], counter1 = c[1];
    }
    auto* next = static_cast<uint64_t*>(nextState->data.raw);
    next[0] = initial[0];
    next[1] = uint64_t{counter0} | (uint64_t{counter1} << 32);
    if (words == 3)
        next[2] = initial[2];
}
} // namespace tflite

// Effect units under chain specs and script-written values: the bytes choose a row of the factory that makes a
// unit, a rate of 8000 to 384000 Hz, a block size (a multiple of 4 up to 1024) and the channel form, then a
// sequence of parameter writes (indices -1 to 20; NaN, infinities, +-1e30 and any float) between blocks of noise,
// silence and bypass, and resets. No sanitizer may report; a block returned silent holds only zeros and a bypassed
// one is untouched and not silent; then, with every parameter at an in-range value, after 1 s of noise every output
// sample and feedback value must be finite.

#include "fuzz/ByteReader.h"
#include "platform/audio/EffectUnits/CreatePlug.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int kMaxBlock = 1024;

struct cFuzzBlock
{
    alignas(16) std::array<float, kMaxBlock> fSamples{};
};

float fuzzedValue(FuzzByteReader& in)
{
    const int choice = in.byte();
    if (choice < 128)
        return kFuzzSpecialFloats[choice % std::size(kFuzzSpecialFloats)];
    return in.number();
}

// Noise of a seeded generator, at one of four levels.
void fillNoise(cFuzzBlock& block, int frames, uint32_t seed, int level)
{
    static const float kLevels[] = {1.0f, 0.01f, 30.0f, 1e-6f};
    const float amplitude = kLevels[level % 4];
    for (int i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        block.fSamples[i] = amplitude * (float(seed >> 8) / 8388608.0f - 1.0f);
    }
}

[[noreturn]] void fail(const std::string& unit, const char* what, int step)
{
    std::fprintf(stderr, "%s: %s (step %d)\n", unit.c_str(), what, step);
    std::abort();
}

// Bit for bit: what a block held from an earlier step may be no number.
bool sameBits(const cFuzzBlock& a, const cFuzzBlock& b)
{
    return std::memcmp(a.fSamples.data(), b.fSamples.data(), sizeof a.fSamples) == 0;
}

bool allZero(const cFuzzBlock& block, int frames)
{
    return std::all_of(block.fSamples.begin(), block.fSamples.begin() + frames, [](float v) { return v == 0.0f; });
}

bool allFinite(const cFuzzBlock& block, int frames)
{
    return std::all_of(block.fSamples.begin(), block.fSamples.begin() + frames,
                       [](float v) { return std::isfinite(v); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzByteReader in(data, size);
    // A row of the table; rows without a unit in this build are passed over, so that a seed keeps its unit as
    // further units land.
    const std::string name = kPlugNames[size_t(in.byte()) % std::size(kPlugNames)];
    auto unit = CreatePlug(name, nullptr);
    if (!unit)
        return 0;
    uint32_t rateBits = 0;
    for (int b = 0; b < 3; ++b)
        rateBits |= uint32_t(in.byte()) << (8 * b);
    const float rate = 8000.0f + float(rateBits % 376001u);
    const int maxBlock = 4 * (1 + in.byte() % (kMaxBlock / 4));
    const bool stereo = unit->CanProcessStereo() && in.byte() % 2 == 1;
    unit->ResetAudio(rate, maxBlock, stereo);

    cFuzzBlock left, right;
    const auto process = [&](int frames, bool bypass, bool& silent) {
        unit->Process(frames, bypass, silent, left.fSamples.data(),
                      stereo ? right.fSamples.data() : left.fSamples.data());
    };
    for (int step = 0; step < 400 && in.more(); ++step) {
        const int op = in.byte() % 6;
        if (op == 0) {
            const int index = in.byte() % 22 - 1;
            unit->SetParam(index, fuzzedValue(in));
            continue;
        }
        if (op == 4) {
            unit->SoftResetAudio();
            continue;
        }
        const int frames = 4 * (1 + in.byte() % (maxBlock / 4));
        const uint32_t seed = in.word();
        const int level = in.byte();
        if (op == 2) { // silence
            left.fSamples.fill(0.0f);
            right.fSamples.fill(0.0f);
        } else {
            fillNoise(left, frames, seed, level);
            fillNoise(right, frames, seed ^ 0x9e3779b9u, level);
        }
        const cFuzzBlock leftIn = left, rightIn = right;
        const bool bypass = op == 3;
        bool silent = op == 2;
        process(frames, bypass, silent);
        if (silent && !(allZero(left, frames) && (!stereo || allZero(right, frames))))
            fail(name, "silent set on a block with sound", step);
        if (bypass && (silent || !sameBits(left, leftIn) || !sameBits(right, rightIn)))
            fail(name, "a bypassed block changed", step);
        for (int f = 0; f < unit->GetFeedbackCount(); ++f)
            unit->GetFeedback(f);
    }

    // Every parameter back in its range, at a value the remaining bytes choose.
    for (int p = 0; p < unit->GetParamCount(); ++p) {
        float minimum = 0.0f, maximum = 1.0f;
        unit->GetParamRange(p, minimum, maximum);
        unit->SetParam(p, minimum + (maximum - minimum) * float(in.byte()) / 255.0f);
    }
    const int blocksPerSecond = int(std::ceil(rate / float(maxBlock)));
    uint32_t seed = 12345;
    for (int b = 0; b < blocksPerSecond + 8; ++b) {
        fillNoise(left, maxBlock, seed++, 0);
        fillNoise(right, maxBlock, seed++, 0);
        bool silent = false;
        process(maxBlock, false, silent);
        if (b < blocksPerSecond)
            continue;
        if (!allFinite(left, maxBlock) || !allFinite(right, maxBlock))
            fail(name, "output not finite after 1 s of in-range parameters", b);
        for (int f = 0; f < unit->GetFeedbackCount(); ++f) {
            if (!std::isfinite(unit->GetFeedback(f)))
                fail(name, "feedback not finite after 1 s of in-range parameters", b);
        }
    }
    return 0;
}

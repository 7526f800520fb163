#pragma once

// A scalar double-precision model of the simple reverb block, sample by sample as the formulas give it: the summed
// input scaled by 0.015, the pre-delay, eight damped combs and four all-passes per channel, the reverb added to the
// input times Mix. Written from the formulas, not shared with the code under test; only the whole-sample line
// lengths follow the block's single-precision rule. One channel runs the first channel's room on its input alone.
// No enable switch or input gain: the tests feed it sounding batches.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace DspRef {

struct SimpleReverbParams
{
    double roomSize = 0.1, dampening = 0.1, preDelay = 0, mix = 1;
};

class SimpleReverb
{
public:
    // The line lengths at sampleRate: combs 0..7 then all-passes 0..3 of channel c (0 or 1).
    static std::array<int, 12> lengths(float sampleRate, int c)
    {
        static constexpr float kSeconds[12] = {0.0253061224f, 0.0269387756f, 0.0289569162f,  0.0307482984f,
                                               0.0322448984f, 0.033809524f,  0.0353061222f,  0.0366666652f,
                                               0.0126077095f, 0.01f,         0.00773242628f, 0.00510204071f};
        const float spread = c == 0 ? -0.000260770961f : 0.000260770961f;
        std::array<int, 12> out{};
        for (size_t j = 0; j < out.size(); ++j)
            out[j] = static_cast<int>((kSeconds[j] + spread) * sampleRate + 0.5f);
        return out;
    }

    SimpleReverb(float sampleRate, int channels) : fRate(sampleRate), fTanks(static_cast<size_t>(channels))
    {
        for (size_t c = 0; c < fTanks.size(); ++c) {
            const std::array<int, 12> n = lengths(sampleRate, static_cast<int>(c));
            for (size_t j = 0; j < 8; ++j)
                fTanks[c].combs[j].assign(static_cast<size_t>(n[j]), 0.0);
            for (size_t j = 0; j < 4; ++j)
                fTanks[c].allPasses[j].assign(static_cast<size_t>(n[8 + j]), 0.0);
        }
    }

    // One batch per channel, in place.
    void process(std::vector<std::vector<double>>& audio, const SimpleReverbParams& p)
    {
        if (p.preDelay != fPreDelaySetting) {
            fPreDelaySetting = p.preDelay;
            const double capacity = std::trunc(fRate * 0.5 + 0.5);
            const double n = std::clamp(std::trunc(p.preDelay * fRate * 0.5 + 0.5), 1.0, capacity);
            fPreDelay.assign(static_cast<size_t>(n), 0.0);
            fPreDelayAt = 0;
        }
        const double feedback = p.roomSize * 0.28 + 0.7;
        const double damp = p.dampening * 0.4;
        for (size_t k = 0; k < audio[0].size(); ++k) {
            const double sum = fTanks.size() == 2 ? audio[0][k] + audio[1][k] : audio[0][k];
            // A line of length n hands out what went in n - 1 samples before this one.
            fPreDelay[fPreDelayAt] = sum * 0.015;
            fPreDelayAt = (fPreDelayAt + 1) % fPreDelay.size();
            const double in = fPreDelay[fPreDelayAt];
            for (size_t c = 0; c < fTanks.size(); ++c) {
                Tank& t = fTanks[c];
                double out = 0;
                for (size_t j = 0; j < 8; ++j) {
                    std::vector<double>& line = t.combs[j];
                    const double y = line[t.combAt[j]];
                    t.store[j] = y * (1 - damp) + t.store[j] * damp;
                    line[t.combAt[j]] = in + t.store[j] * feedback;
                    t.combAt[j] = (t.combAt[j] + 1) % line.size();
                    out += y;
                }
                for (size_t j = 0; j < 4; ++j) {
                    std::vector<double>& line = t.allPasses[j];
                    const double b = line[t.allPassAt[j]];
                    line[t.allPassAt[j]] = out + b * 0.5;
                    t.allPassAt[j] = (t.allPassAt[j] + 1) % line.size();
                    out = b - out;
                }
                audio[c][k] += p.mix * out;
            }
        }
    }

private:
    struct Tank
    {
        std::array<std::vector<double>, 8> combs;
        std::array<size_t, 8> combAt{};
        std::array<double, 8> store{};
        std::array<std::vector<double>, 4> allPasses;
        std::array<size_t, 4> allPassAt{};
    };

    double fRate;
    std::vector<double> fPreDelay;
    size_t fPreDelayAt = 0;
    double fPreDelaySetting = std::nan("");
    std::vector<Tank> fTanks;
};

} // namespace DspRef

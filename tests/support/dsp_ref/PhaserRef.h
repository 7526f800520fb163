#pragma once

// A double-precision model of the phaser block, free-running: per channel a chain of first-order all-pass
// sections with feedback from its end, the coefficient swept by the LFO (the channels apart in phase in stereo),
// the ramped feedback and level with the loudness compensation. Written from the formulas, not shared with the
// code under test. It starts as the block's first enabled batch does (phases at 0 or their stereo offsets, ramps
// taking their first targets at once, the chain silent) and is fed sounding batches only; "XMod" is 0. The shapes
// are those without chance (0 to 6).

#include "tests/support/dsp_ref/EffectConventionsRef.h"
#include "tests/support/dsp_ref/LfoRef.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace DspRef {

struct PhaserParams
{
    float stages = 20, phase = 0.33f, feedback = 0.75f, shape = 0, invert = 0, rate = 0.5f, depth = 0.7f, stereo = 1,
          level = 1;
};

class Phaser
{
public:
    explicit Phaser(double sampleRate) : fRate(sampleRate), fEdge(0.001 * 44100 / sampleRate)
    {
        fLevelRamp.stepCount = static_cast<int>(static_cast<float>(0.1 * sampleRate / 64));
        fLevelRamp.maxStep = 441 / sampleRate;
        fFeedbackRamp.stepCount = static_cast<int>(static_cast<float>(0.05 * sampleRate / 64));
        fFeedbackRamp.maxStep = 2205 / sampleRate;
    }

    // One batch of 64 frames on one or two channels, in place.
    void process(std::vector<std::vector<double>>& audio, const PhaserParams& p)
    {
        const int setting = std::max(static_cast<int>(p.stages + 0.5f), 1);
        const int n = std::clamp(static_cast<int>(fRate / 44110 * setting + 0.5), 1, 104);
        // Growing the chain restarts the LFOs, as a change of shape does.
        if (fSections > 0 && fSections < n) {
            fNumber = -1;
            for (auto& channel : fChannels)
                std::fill(channel.sections.begin() + fSections, channel.sections.begin() + n,
                          channel.sections[static_cast<size_t>(fSections - 1)]);
        }
        fSections = n;
        const double spread = std::max(p.phase * 32.0 / setting, 0.01);
        const double fb = fFeedbackRamp.next(std::clamp(static_cast<double>(p.feedback), 0.01, 0.97));

        const int number = static_cast<int>(p.shape);
        const bool inverted = p.invert >= 0.5f;
        const bool stereo = p.stereo >= 0.5f;
        if (number != fNumber || inverted != fInverted || stereo != fStereo) {
            fNumber = number;
            fInverted = inverted;
            fStereo = stereo;
            const float offset = number == 0 || number == 1 || number == 2 || number == 5 ? 0.25f : 0.5f;
            for (size_t k = 0; k < 2; ++k) {
                fChannels[k].lfo.phase = stereo ? static_cast<float>(k) * offset : 0.0f;
                fChannels[k].edge = 0;
            }
        }
        const float hz = std::max(0.01f, 0.075f * p.rate / (0.925f - 0.85f * p.rate) * 12.0f);
        const bool half = stereo && (number == 2 || number == 3 || number == 4);
        for (auto& channel : fChannels)
            channel.lfo.setRate(half ? hz * 0.5f : hz, fRate);

        const double level = fLevelRamp.next(std::clamp(static_cast<double>(p.level), 0.0, 1.0));
        const double compensation = std::pow(1 + fb * level, -0.2);
        const double dry = std::sqrt(1 - level) * compensation, wet = std::sqrt(level) * compensation;
        const double limit = p.phase + 1.5;
        for (size_t i = 0; i < 64; ++i) {
            double s = 0;
            for (size_t k = 0; k < audio.size(); ++k) {
                Channel& channel = fChannels[k];
                if (k == 0 || stereo) {
                    s = spread + 2.0 * p.depth * (lfoShape(number, inverted, channel.lfo.phase) + 1);
                    channel.lfo.step();
                    if (number >= 2)
                        s = channel.edge = fEdge.p * channel.edge + fEdge.a * s;
                    s = std::max(s, 0.0);
                }
                const double c = (1 - s) / (1 + s);
                const double x = audio[k][i];
                double u = std::clamp(channel.feedback * fb + x, -limit, limit);
                for (int j = 0; j < fSections; ++j) {
                    Section& section = channel.sections[static_cast<size_t>(j)];
                    const double y = (u - section.output) * c + section.input;
                    section.input = u;
                    section.output = y;
                    u = y;
                }
                channel.feedback = u;
                audio[k][i] = dry * x + wet * u;
            }
        }
    }

private:
    struct Section
    {
        double input = 0, output = 0;
    };
    struct Channel
    {
        Lfo lfo;
        double edge = 0, feedback = 0;
        std::array<Section, 104> sections{};
    };

    double fRate;
    OnePole fEdge;
    BatchRamp fLevelRamp, fFeedbackRamp;
    int fSections = 0;
    int fNumber = -1;
    bool fInverted = false, fStereo = false;
    std::array<Channel, 2> fChannels{};
};

} // namespace DspRef

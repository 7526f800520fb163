/*
 * Turns mono batches into a mix of the input and twelve tuned feedback loops ringing on a delayed
 * copy of it. The constructor fixes the line lengths, loop gains and starting delay; processBatch
 * takes the parameters again and recomputes filters, mix and delay target, but does not read decay
 * there. Delay lines, cursors and filter states carry over between calls, so one object must
 * receive its batches in order.
 */
#pragma once

// A scalar double-precision model of one resonator bank of the resonator bank block (mono, no wobble), written
// from the formulas and not shared with the code under test: the smoothed pre-delay read with four-point
// Catmull-Rom interpolation, twelve whole-sample loops with negative feedback through the damping shelf and the
// softening low-pass, the four diffusing all-passes and the dry/wet mix. Line lengths follow the single-precision
// rule the block states for them, so that both use the same whole-sample lengths.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace DspRef {

struct ResonatorBankParams
{
    double decay = 0.8, level = 0.15, dampenHz = 0, softenHz = 22050, preDelayMs = 0.01;
    bool diffuse = true;
};

class ResonatorBank
{
public:
    ResonatorBank(double sampleRate, const ResonatorBankParams& p) : fRate(sampleRate)
    {
        const float sr = static_cast<float>(sampleRate);
        for (int k = 0; k < 12; ++k) {
            const float period = periodOf(23 + k, sr);
            // The period one semitone lower bounds the length, so rounding up cannot exceed it. At
            // 48 kHz note 23 is about 30.87 Hz, giving 1555 samples.
            const int capacity = static_cast<int>(periodOf(22 + k, sr)) + 1;
            const int length = std::clamp(static_cast<int>(period + 0.5f), 1, capacity);
            fLoops[static_cast<size_t>(k)].line.assign(static_cast<size_t>(length), 0.0);
            // Spreads a loss per second over the passes, so long and short loops fade at the same
            // rate: decay 0.8 loses 9.6 dB per second, about 0.31 dB per pass at 30.87 Hz.
            fLoops[static_cast<size_t>(k)].gain =
                std::pow(10.0, (p.decay - 1.0) * 48.0 / (sampleRate / static_cast<double>(period)) / 20.0);
        }
        const float seconds[] = {0.0126077095f, 0.01f, 0.0077324263f, 0.0051020407f};
        for (size_t j = 0; j < 4; ++j)
            fAllPasses[j].assign(static_cast<size_t>(static_cast<int>(seconds[j] * sr + 0.5f)), 0.0);
        const int span = 2 * static_cast<int>(0.01f * sr) + 1;
        const int total = static_cast<int>(static_cast<float>(span) + 0.1f * sr + 1.0f);
        // A power-of-two size lets the index mask replace a modulo.
        size_t size = 2;
        while (size < static_cast<size_t>(total))
            size <<= 1;
        fRing.assign(size, 0.0);
        fSmoothP = std::exp(-2.0 * std::numbers::pi * 64.0 / sampleRate);
        // Starts the smoother already settled, so an unchanged pre-delay does not glide in the
        // first batch.
        fSmoothed = p.preDelayMs * 0.001 * sampleRate;
        fRead = std::min(0.1 * sampleRate, std::max(1.0, fSmoothed + 1.0));
    }

    // One batch of 64 mono samples, in place.
    void processBatch(std::vector<double>& audio, const ResonatorBankParams& p)
    {
        const double dampP = std::exp(-2.0 * std::numbers::pi * std::clamp(p.dampenHz / fRate, 0.0, 0.5));
        const double softP = std::exp(-2.0 * std::numbers::pi * std::clamp(p.softenHz / fRate, 0.0, 0.5));
        const double v = std::clamp(p.level, 0.0, 1.0);
        // Bends the level while keeping its ends: 0 gives 0, 0.5 gives 0.15 and 1 gives 1.
        const double w = 0.15 * v / (0.85 - 0.7 * v);
        const double dry = std::cos(std::numbers::pi / 2 * w);
        const double wet = 0.2 * std::sin(std::numbers::pi / 2 * w);
        const double inputGain = p.diffuse ? 0.15 : 1.0;
        const double x = p.preDelayMs * 0.001 * fRate;
        fSmoothed = (1.0 - fSmoothP) * x + fSmoothP * fSmoothed;
        // At least one sample of delay is needed because the interpolation also reads one frame
        // newer than the delayed one.
        const double target = std::min(0.1 * fRate, std::max(1.0, fSmoothed + 1.0));
        const size_t mask = fRing.size() - 1;
        for (size_t i = 0; i < audio.size(); ++i) {
            fWrite = (fWrite + 1) & mask;
            fRing[fWrite] = audio[i];
            // Glides from the last batch's delay and stops 1/64 short of the target, which the
            // next batch starts on; this relies on 64 samples per batch.
            const double d = fRead + (target - fRead) * static_cast<double>(i) / 64.0;
            const auto n = static_cast<size_t>(d);
            const double f = d - static_cast<double>(n);
            // May wrap below zero; the unsigned wrap and the mask still land on the right slot.
            const size_t r = fWrite - n;
            const double a = fRing[(r + 1) & mask], b = fRing[r & mask], c = fRing[(r - 1) & mask],
                         e = fRing[(r - 2) & mask];
            const double y = b + 0.5 * f * ((c - a) + f * ((2 * a - 5 * b + 4 * c - e) + f * (3 * (b - c) + e - a)));
            const double in = y * inputGain;
            double sum = 0.0;
            for (Loop& loop : fLoops) {
                const double o = loop.line[loop.cursor];
                // With dampenHz 0 the coefficient is 1, high equals o and the shelf passes the
                // signal unchanged; otherwise lows fall toward 0.6.
                loop.high = dampP * loop.high + (1.0 + dampP) / 2.0 * (o - loop.previous);
                loop.previous = o;
                const double h = 0.6 * o + 0.4 * loop.high;
                loop.low = softP * loop.low + (1.0 - softP) * h;
                const double u = 0.7 * h + 0.3 * loop.low;
                // Overwrites the slot just read, so the delay is exactly the line's length.
                loop.line[loop.cursor] = in - loop.gain * u;
                loop.cursor = (loop.cursor + 1) % loop.line.size();
                sum += u;
            }
            if (p.diffuse) {
                for (size_t j = 0; j < 4; ++j) {
                    std::vector<double>& line = fAllPasses[j];
                    const double back = line[fAllPassCursors[j]];
                    line[fAllPassCursors[j]] = sum + 0.5 * back;
                    fAllPassCursors[j] = (fAllPassCursors[j] + 1) % line.size();
                    // The stages run in series: each one's output becomes the next one's input.
                    sum = back - sum;
                }
            }
            audio[i] = audio[i] * dry + sum * wet;
        }
        fRead = target;
    }

private:
    struct Loop
    {
        std::vector<double> line;
        size_t cursor = 0;
        double gain = 0, high = 0, previous = 0, low = 0;
    };

    static float periodOf(int note, float sampleRate)
    {
        const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        return 1.0f / static_cast<float>(hz / static_cast<double>(sampleRate));
    }

    double fRate;
    std::array<Loop, 12> fLoops;
    std::array<std::vector<double>, 4> fAllPasses;
    std::array<size_t, 4> fAllPassCursors{};
    std::vector<double> fRing;
    size_t fWrite = 0;
    double fSmoothP = 0, fSmoothed = 0, fRead = 1;
};

} // namespace DspRef

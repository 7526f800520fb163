/*
 * Derives voice gains, LFO rates, delay depth and filter coefficients once per batch, then for
 * each frame advances the LFOs, writes the filtered input into each channel's ring and sums the
 * interpolated reads. Both channels share the delays of a frame, so stereo width comes from the
 * per-voice gains. Rings, phases, filter states and smoothed gains carry over between batches; a
 * new voice count or alternate setting clears the rings and restarts the phases but lets the gains
 * run on.
 */
#pragma once

// A double-precision model of the chorus block: per channel a ring filtered on the way in, up to eight voices at
// 13 ms plus a sine LFO times the depth, read by four-point Catmull-Rom, mixed with the dry input at equal power
// through the smoothed gains. Written from the formulas, not shared with the code under test. It starts as the
// block's first enabled batch does (voices rebuilt, gains from 0) and is fed sounding batches only; "XMod" is 0.

#include "tests/support/dsp_ref/EffectConventionsRef.h"
#include "tests/support/dsp_ref/LfoRef.h"
#include "tests/support/dsp_ref/SlewRef.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace DspRef {

struct ChorusParams
{
    float voices = 5, rate = 0.5f, depth = 0.5f, mix = 0.5f, filterLo = 0, filterHi = 1, alternate = 0, width = 0.5f;
};

class Chorus
{
public:
    // The gain smoother runs every second frame, hence half the sample rate; the depth glide
    // counts batches, 7.5 of them in 10 ms at 48000 Hz.
    explicit Chorus(double sampleRate)
        : fRate(sampleRate), fBase(0.013 * sampleRate), fRange(0.01 * sampleRate), fGain(20 / (0.5 * sampleRate)),
          fDepth(sampleRate * 0.01 / 64)
    {
        size_t size = 2;
        // Room for the longest delay, 13 ms plus 10 ms, rounded up to a power of two: 48000 Hz
        // needs 1105 slots and gets 2048.
        while (size < static_cast<size_t>(0.023 * sampleRate) + 1)
            size <<= 1;
        for (auto& ring : fRings)
            ring.assign(size, 0.0);
    }

    // One batch of 64 frames on one or two channels, in place.
    void process(std::vector<std::vector<double>>& audio, const ChorusParams& p)
    {
        const bool alternate = p.alternate >= 0.5f;
        // The raw value is compared, so going from 2.6 to 2.7 also rebuilds, though both give 3
        // voices.
        if (p.voices != fVoicesSeen || alternate != fAlternate) {
            fVoicesSeen = p.voices;
            fAlternate = alternate;
            fN = static_cast<int>(std::clamp(p.voices + 0.5, 1.0, 8.0));
            for (auto& ring : fRings)
                std::fill(ring.begin(), ring.end(), 0.0);
            for (int k = 0; k < 8; ++k)
                fLfos[static_cast<size_t>(k)].phase = alternate || k >= fN ? 0.0f : static_cast<float>(k) / fN;
        }
        const double s = std::sin(p.mix * std::numbers::pi / 2), c = std::cos(p.mix * std::numbers::pi / 2);
        const double norm = 1 / std::sqrt(fN * s + c);
        const bool stereo = p.width != 0 && audio.size() == 2;
        std::array<double, 8> gains[2];
        for (int k = 0; k < 8; ++k) {
            // An odd count has one more even voice, which favours the right channel, so the left
            // is raised and the right lowered: at width 1 three voices sum to 1.46 left and 2.27
            // right instead of 1.35 and 2.7.
            const double gl = fN % 2 ? 1.08 : 1, gr = fN % 2 ? 0.84 : 1;
            const bool even = k % 2 == 0;
            gains[0][static_cast<size_t>(k)] = stereo ? (even ? 1 - p.width : 1 + 0.35 * p.width) * gl : 1;
            gains[1][static_cast<size_t>(k)] = stereo ? (even ? 1 + 0.35 * p.width : 1 - p.width) * gr : 1;
        }
        // Depth 0.5 swings by 1 ms, depth 1 by the full 10 ms.
        const double target = 0.1 * p.depth / (0.9 - 0.8 * p.depth) * fRange;
        const double depth = fDepth.next(target);
        const float hz = std::max(0.1f, 0.0390625f * p.rate / (0.9609375f - 0.921875f * p.rate) * 32.0f);
        // Alternate voices start in phase and drift apart because each runs at half the rate of
        // the one before.
        for (int k = 0; k < 8; ++k)
            fLfos[static_cast<size_t>(k)].setRate(alternate ? std::ldexp(hz, -k) : hz, fRate);
        const bool lowpass = p.filterHi<1, highpass = p.filterLo> 0;
        for (size_t ch = 0; ch < 2; ++ch) {
            fLow[ch].p = std::exp(-2 * std::numbers::pi * std::min(20 * std::pow(1000.0, p.filterHi) / fRate, 0.5));
            fLow[ch].a = 1 - fLow[ch].p;
            fHigh[ch].p = std::exp(-2 * std::numbers::pi * std::min(20 * std::pow(1000.0, p.filterLo) / fRate, 0.5));
            fHigh[ch].hpGain = (1 + fHigh[ch].p) / 2;
        }

        double dep = depth;
        std::array<double, 8> delays{};
        for (int i = 0; i < 64; ++i) {
            if (i % 2 == 0) {
                fWetGain = fGain.p * fWetGain + fGain.a * s * norm;
                fDryGain = fGain.p * fDryGain + fGain.a * c * norm;
                // Ramps from the last batch's depth in two-frame steps: 63/64 of the difference
                // remains at frame 0, 1/64 at frame 62.
                dep = depth + (63 - i) * (fPreviousDepth - depth) / 64;
            }
            for (int k = 0; k < fN; ++k) {
                Lfo& lfo = fLfos[static_cast<size_t>(k)];
                delays[static_cast<size_t>(k)] = fBase + dep * lfoShape(8, false, lfo.phase);
                lfo.step();
            }
            for (size_t ch = 0; ch < audio.size(); ++ch) {
                const double x = audio[ch][static_cast<size_t>(i)];
                double v = x;
                if (lowpass)
                    v = fLow[ch].lowpass(v);
                if (highpass)
                    v = fHigh[ch].highpass(v);
                fWrite[ch] = (fWrite[ch] + 1) % fRings[ch].size();
                fRings[ch][fWrite[ch]] = v;
                double wet = 0;
                for (int k = 0; k < fN; ++k)
                    wet += read(ch, delays[static_cast<size_t>(k)]) * gains[ch][static_cast<size_t>(k)];
                audio[ch][static_cast<size_t>(i)] = fWetGain * wet + fDryGain * x;
            }
        }
        fPreviousDepth = depth;
    }

private:
    // back = 0 is the newest sample. The double modulo brings negative positions into the ring:
    // slot 5 minus 13 in 1024 slots gives 1016.
    double at(size_t ch, long back) const
    {
        const long n = static_cast<long>(fRings[ch].size());
        return fRings[ch][static_cast<size_t>(((static_cast<long>(fWrite[ch]) - back) % n + n) % n)];
    }
    // The curve meets y0 at u = 0 and y1 at u = 1. t must be at least 1, or ym1 would wrap round
    // to the oldest slot.
    double read(size_t ch, double t) const
    {
        const long n = static_cast<long>(t);
        const double u = t - static_cast<double>(n);
        const double y0 = at(ch, n), y1 = at(ch, n + 1), ym1 = at(ch, n - 1), y2 = at(ch, n + 2);
        return y0 + u / 2 * ((y1 - ym1) + u * ((4 * y1 + 2 * ym1 - 5 * y0 - y2) + u * (3 * y0 + y2 - 3 * y1 - ym1)));
    }

    double fRate, fBase, fRange;
    float fVoicesSeen = -1;
    bool fAlternate = false;
    int fN = 1;
    std::array<Lfo, 8> fLfos{};
    std::array<std::vector<double>, 2> fRings;
    std::array<size_t, 2> fWrite{};
    // The 0.5 cutoffs are starting values; process() sets the coefficients in use each batch while
    // the states run on.
    std::array<OnePole, 2> fLow{OnePole(0.5), OnePole(0.5)}, fHigh{OnePole(0.5), OnePole(0.5)};
    OnePole fGain;
    Slew fDepth;
    double fWetGain = 0, fDryGain = 0, fPreviousDepth = 0;
};

} // namespace DspRef

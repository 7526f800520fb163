/*
 * Applies a tremolo to audio in place, batch by batch. process() fills one 64-value LFO array for
 * the amplitude stage and the optional filter, then refills it from the second oscillator for the
 * panner, so the order of the stages matters. Phases, smoothers, filter states and the previous
 * depths persist between calls, which lets each batch continue where the last one ended.
 */
#pragma once

// A double-precision model of the tremolo block, free-running: the amplitude stage on LFO A, the swept
// state-variable low-pass run twice per sample, and the panner on LFO B at half the frequency, each with its ramps
// and slew smoothers. Written from the formulas, not shared with the code under test. It starts as the block's
// first enabled batch does (phases 0, every smoother taking its first target at once) and is fed sounding batches
// only; "XMod" is 0.

#include "tests/support/dsp_ref/EffectConventionsRef.h"
#include "tests/support/dsp_ref/LfoRef.h"
#include "tests/support/dsp_ref/SlewRef.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace DspRef {

struct TremoloParams
{
    float rate = 0.4f, shape = 0, invert = 0, depth = 0.5f;
    float filterEnable = 0, cutoff = 0.46875f, filterDepth = 0.6f, pannerDepth = 0;
};

class Tremolo
{
public:
    // Steps shrink as the sample rate grows, so slews last equally long at any rate. fFilterDepth
    // moves once a batch and the others once a frame, hence its step of 564.48 = 64 * 8.82, the
    // speed of fCutoff.
    explicit Tremolo(double sampleRate)
        : fRate(sampleRate), fEdgeA(88.2 / sampleRate), fEdgeB(44.1 / sampleRate), fCutoff(8.82 / sampleRate),
          fFilterDepth(564.48 / sampleRate), fSweep(441 / sampleRate), fDamping(441 / sampleRate)
    {
        for (BatchRamp* ramp : {&fDepthRamp, &fPanRamp}) {
            ramp->stepCount = static_cast<int>(static_cast<float>(0.03 * sampleRate / 64));
            ramp->maxStep = 2205 / sampleRate;
        }
    }

    // One batch of 64 frames on one or two channels, in place.
    void process(std::vector<std::vector<double>>& audio, const TremoloParams& p)
    {
        const int number = static_cast<int>(p.shape);
        // A number outside 0 to 3 keeps the previous shape.
        if (number >= 0 && number < 4)
            fNumber = number;
        fInverted = p.invert >= 0.5f;
        const float hz = p.rate * 11.99f + 0.01f;
        fA.setRate(hz, fRate);
        fB.setRate(hz, 2 * fRate);

        std::array<double, 64> lfo{};
        fill(lfo, fA, fEdgeA);
        const double d = fDepthRamp.next(0.5 * p.depth);
        // The previous depth is tested too, so the batch that fades to zero is still processed.
        if (d > 0 || fPreviousDepth > 0) {
            for (int i = 0; i < 64; ++i) {
                // The ramp starts at the old depth and ends one step short of d, where the next
                // batch begins.
                const double t = d == fPreviousDepth ? d : (d - fPreviousDepth) * i / 64.0 + fPreviousDepth;
                for (auto& channel : audio)
                    channel[static_cast<size_t>(i)] *= lfo[static_cast<size_t>(i)] * t + (1 - t);
            }
            fPreviousDepth = d;
        } else {
            fPreviousDepth = 0;
        }
        // While disabled, the filter's states and smoothers stay frozen.
        if (p.filterEnable > 0.5f)
            filter(audio, lfo, p);
        fill(lfo, fB, fEdgeB);
        const double m = fPanRamp.next(p.pannerDepth);
        if (m > 0 || fPreviousPan > 0) {
            // Mono audio is not panned, but the ramp and the LFO still advance.
            for (int i = 0; audio.size() == 2 && i < 64; ++i) {
                const double scale = m == fPreviousPan ? m : (m - fPreviousPan) * i / 64.0 + fPreviousPan;
                const double w = lfo[static_cast<size_t>(i)] * scale;
                // w = 0 gives 1 on both sides; w = 1 gives 0 on the left and 4/3 on the right.
                audio[0][static_cast<size_t>(i)] *= 4.0 / 3 - (1 + w) * (1 + w) / 3;
                audio[1][static_cast<size_t>(i)] *= 4.0 / 3 - (1 - w) * (1 - w) / 3;
            }
            fPreviousPan = m;
        } else {
            fPreviousPan = 0;
        }
    }

private:
    void fill(std::array<double, 64>& lfo, Lfo& oscillator, OnePole& edge)
    {
        for (double& v : lfo) {
            v = lfoShape(fNumber, fInverted, oscillator.phase);
            oscillator.step();
            // Shapes 0 and 1 bypass the edge filter and leave its state untouched.
            if (fNumber >= 2)
                v = edge.lowpass(v);
        }
    }

    void filter(std::vector<std::vector<double>>& audio, const std::array<double, 64>& lfo, const TremoloParams& p)
    {
        const double t = fFilterDepth.next(p.filterDepth);
        // w peaks at t = 0.5, so the sweep is 0 for t from 0.375 to 0.625 and reaches 0.5 at
        // either end. Over that same middle range the damping falls from 1.1 to 0.15; t = 0.6
        // gives 0.245.
        const double w = t < 0.5 ? 2 * t : 2 - 2 * t;
        const double v = std::clamp(1 - 4 * w / 3, 0.0, 1.0);
        const double sweep = 0.5 * v * v;
        const double damping = 1.1 - 0.95 * std::clamp(4 * (t - 0.5) + 0.5, 0.0, 1.0);
        for (size_t i = 0; i < 64; ++i) {
            const double cut = fCutoff.next(p.cutoff);
            const double e = fSweep.next((1 - (1 - lfo[i]) * sweep) * cut);
            // Maps e from 0 to 1 onto 20 Hz to 20 kHz, as a fraction of the sample rate; e =
            // 0.46875 is about 510 Hz.
            const double fn = 20 * std::pow(1000.0, e) / fRate;
            const double dm = fDamping.next(damping);
            // This is more than a saving: fF is computed from the fQ of the previous
            // recomputation, and fQ then from the new fF. Recomputing with unchanged inputs would
            // therefore alter the coefficients.
            if (fn != fCachedFrequency || dm != fCachedDamping) {
                fCachedFrequency = fn;
                fCachedDamping = dm;
                const double s = std::sin(std::numbers::pi * fn), co = std::cos(std::numbers::pi * fn);
                fF = std::sqrt(2 * (1 - co) * s / ((1 - co) * fQ + s));
                fQ = std::min(dm * fF / s, 2 - fF);
            }
            for (size_t k = 0; k < audio.size(); ++k) {
                double& low = fLow[k];
                double& band = fBand[k];
                const double x = audio[k][i];
                // Both passes take the same input x; the second starts from low1 and band1, and
                // its low-pass value is the output.
                const double low1 = low + fF * band;
                const double band1 = band + fF * (x - fQ * band - low1);
                low = low1 + fF * band1;
                band = band1 + fF * (x - fQ * band1 - low);
                audio[k][i] = low;
            }
        }
    }

    double fRate;
    int fNumber = 0;
    bool fInverted = false;
    Lfo fA, fB;
    OnePole fEdgeA, fEdgeB;
    BatchRamp fDepthRamp, fPanRamp;
    double fPreviousDepth = 0, fPreviousPan = 0;
    Slew fCutoff, fFilterDepth, fSweep, fDamping;
    // A frequency of -1 cannot occur, so the first frame computes the coefficients.
    double fCachedFrequency = -1, fCachedDamping = 1, fF = 1, fQ = 1;
    std::array<double, 2> fLow{}, fBand{};
};

} // namespace DspRef

/*
 * Produces the reference output of a transient shaper, one batch at a time. batch() advances the
 * attack and sustain ramps, refreshes the coefficients when its rule asks for it, sends the audio
 * through the delay lines, then filters the summed signal and multiplies the delayed audio by one
 * gain per frame. The classic engine divides envelopes of different speeds, while the natural one
 * raises such ratios to powers. Filters, envelopes, ramps and delay lines carry over between
 * calls, so the batches of a signal must go in order through one object.
 */
#pragma once

// A double-precision model of the transient shaper FX block while it sounds and is enabled: the look-ahead delay,
// the detector on the sum of the channels, the per-batch ramps of attack and sustain, the recomputation rule of
// the coefficients, and both gain engines, written from their formulas and not shared with the code under test.

#include "tests/support/dsp_ref/BiquadRef.h"
#include "tests/support/dsp_ref/EffectConventionsRef.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace DspRef {

struct TransientShaperFX
{
    struct Params
    {
        double natural = 0, attack = 0.5, sustain = 0.5, envTime = 0, attackTime = 0.66, sustainTime = 0.49;
        double f1 = 1, f2 = 0.15, f3 = 1, d1 = 0.5, sm = 0.5;
    };

    // A rational curve through lo at x = 0, mid at 0.5 and hi at 1. For fit3(0.5, 1, 4, 40), m is
    // 3/39 and the fraction reduces to m, so the result is 1 + 39 * 3/39 = 4.
    static double fit3(double x, double lo, double mid, double hi)
    {
        const double m = (mid - lo) / (hi - lo);
        return lo + (hi - lo) * m * x / (1 - m + (2 * m - 1) * x);
    }

    double sr;
    int channels;
    std::vector<std::vector<double>> lines;
    size_t cursor = 0;

    OnePole highpass;
    Biquad peak;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0; // the peak section's history
    BatchRamp attackRamp, sustainRamp;

    // Classic state and coefficients.
    double eA = 1e-5, eA2 = 1e-5, eB = 1e-5, eB2 = 1e-5, u1 = 1e-5, u2 = 1e-5, w1 = 1e-5, w2 = 1e-5, h = 1;
    double cA = 0, cB = 0, cRel = 0, cUp = 0, cU = 0, cW = 0, D = 1, G = 1;
    // Natural state and coefficients.
    double e1 = 0, e2 = 0, s1 = 0, s2 = 0, a = 0.001, b = 0.001, g1 = 1, g2 = 1;
    double pA = 0, pS = 0, cAtt = 0, cSus = 0, c1 = 0, c2 = 0, c3 = 0, K = 1, s3 = 0;

    bool first = true;
    Params previous;
    double previousA = -1, previousS = -1;
    double lastGain = 1;

    TransientShaperFX(double sampleRate, int channelCount, int latency)
        : sr(sampleRate), channels(channelCount),
          lines(static_cast<size_t>(channelCount), std::vector<double>(static_cast<size_t>(std::max(1, latency)))),
          highpass(80.0 / sampleRate), peak(Biquad::setup(4, 3000.0 / sampleRate, 0.2, 12.3))
    {
        // Truncated to whole batches: at 48000 Hz, 3.75 becomes 3 here and the sustain ramp gets
        // 15.
        attackRamp.stepCount = static_cast<int>(sampleRate * 0.005 / 64);
        sustainRamp.stepCount = static_cast<int>(sampleRate * 0.02 / 64);
    }

    double coef(double f) const { return 1 - std::exp(-2 * std::numbers::pi * f / sr); }

    // With A above 0.5, g exceeds 1 and speeds up cB alone, so envelope B outruns A at an onset
    // and their ratio rises; below 0.5 cA is the faster one and the ratio falls. S above 0.5
    // likewise speeds up cU, so u2 decays sooner and w2 / u2 rises.
    void classicCoefficients(double A, double S, const Params& p)
    {
        const double g = A < 0.5 ? fit3(2 * A, 0.0125, 5.0 / 21, 1) : fit3(2 * A - 1, 1, 4, 40);
        const double M = 4 * p.attackTime * p.attackTime;
        const double Fa = A <= 0.5 ? 10 : 5, Fr = A <= 0.5 ? 2.5 : 1.5;
        cA = coef(std::max(1.0, 1 / g) * Fa * M);
        cB = coef(std::max(1.0, g) * Fa * M);
        cRel = coef(Fr * M);
        D = A < 0.5 ? -1 : 1;
        const double s = S < 0.5 ? fit3(2 * S, 1.0 / 3, 20.0 / 27, 1) : fit3(2 * S - 1, 1, 1.8, 3.4);
        const double F = (3 - 0.18 * std::pow(2 * std::fabs(S - 0.5), 2.5)) * p.sustainTime * 1.24;
        cUp = coef(142.80498);
        cU = coef(std::max(1.0, s) * F);
        cW = coef(std::max(1.0, 1 / s) * F);
        // G counters the level change: with envTime 0 it is 1.92 at A = 0, 1 at 0.5 and 0.32 at 1.
        const double shifted = A + 0.12 * D * p.envTime;
        G = shifted < 0.5 ? 1.92 - fit3(2 * shifted, 0, 0.56, 0.92) : 1 - fit3(2 * shifted - 1, 0, 0.45, 0.68);
    }

    void naturalCoefficients(double A, double S, const Params& p)
    {
        pA = 1 - 2 * A;
        pS = 2 * fit3(S, 0.25, 0.5, 0.85) - 1;
        // The fitted value is a time, inverted to a frequency for coef(): attackTime 0.5 gives
        // 1/22 s, hence 22 Hz.
        cAtt = coef(1 / fit3(p.attackTime, 0.00001, 1.0 / 22, 1));
        cSus = coef(1 / fit3(p.sustainTime, 0.00001, 2, 100000));
        c1 = coef(fit3(p.f1, 4, 300, 20000));
        c2 = coef(fit3(p.d1, 1, 10, 20000));
        c3 = coef(fit3(p.f2, 4, 300, 20000));
        K = fit3(p.sm, 1, 1.4, 7);
        s3 = std::exp(-2 * std::numbers::pi * fit3(p.f3, 4, 2000, 20000) / sr);
        G = 1;
    }

    double classicGain(double x, double O)
    {
        eA += (x - eA) * (eA < x ? cA : cRel);
        eA2 = eA2 < eA ? eA : eA2 + (eA - eA2) * cRel;
        eB += (x - eB) * (eB < x ? cB : cRel);
        eB2 = eB2 < eB ? eB : eB2 + (eB - eB2) * cRel;
        const double r = eB2 / eA2 * G;
        double ga;
        // With envTime set, h keeps the furthest ratio in the direction of D and drifts back by
        // the factor O per frame until r overtakes it. Without it, a ratio on the other side of 1
        // counts as 1.
        if (previous.envTime > 0) {
            if (D * (r - h) >= 0)
                h = r;
            ga = h;
            h = O * ga;
        } else {
            ga = D * (r - 1) < 0 ? 1 : r;
        }
        // A falling envelope aims at 1.4 times its input, so it can still rise when the input is
        // only slightly lower: u1 = 1 and x = 0.8 aim at 1.12. Both pairs rise with cUp, so only
        // their falls differ.
        u1 += x >= u1 ? (x - u1) * cUp : (1.4 * x - u1) * cU;
        u2 = u2 <= u1 ? u1 : u2 + (1.4 * u1 - u2) * cU;
        w1 += x >= w1 ? (x - w1) * cUp : (1.4 * x - w1) * cW;
        w2 = w2 <= w1 ? w1 : w2 + (1.4 * w1 - w2) * cW;
        return ga * w2 / u2;
    }

    double naturalGain(double x)
    {
        e1 += x >= e1 ? (x - e1) * c1 : (K * x - e1) * c2;
        e2 = e1 >= e2 ? e1 : e2 + (K * e1 - e2) * c2;
        s1 += (e2 - s1) * c3;
        s2 += (s1 - s2) * c3;
        // a never lies below s2 and b never above it. At an onset b lags, so b / s2 = 0.25 with A
        // = 1 (pA = -1) gives a gain of 4; in a decay a lags and pS decides.
        a = s2 >= a ? s2 : a + (s2 - a) * cSus;
        b = b >= s2 ? s2 : b + (s2 - b) * cAtt;
        const double v = std::pow(a / s2, pS) * std::pow(b / s2, pA);
        g1 = s3 * g1 + (1 - s3) * v;
        g2 = s3 * g2 + (1 - s3) * g1;
        return g2 * G;
    }

    // One batch of 64 frames per channel (io[c][n]), in place.
    void batch(const Params& p, std::vector<std::vector<double>>& io)
    {
        const bool natural = p.natural > 0.5;
        const bool naturalChanged = first || p.natural != previous.natural;
        const double A = attackRamp.next(p.attack), S = sustainRamp.next(p.sustain);
        bool recompute = naturalChanged || A != previousA || S != previousS;
        // f1, f2, f3 and sm are not compared here, unlike d1.
        if (natural)
            recompute = recompute || p.attackTime != previous.attackTime || p.sustainTime != previous.sustainTime ||
                        p.d1 != previous.d1;
        else
            recompute = recompute || p.envTime != previous.envTime || p.attackTime != previous.attackTime ||
                        p.sustainTime != previous.sustainTime;
        first = false;
        previousA = A;
        previousS = S;
        // Values that changed alone are taken at the next recomputation.
        if (recompute) {
            if (natural)
                naturalCoefficients(A, S, p);
            else
                classicCoefficients(A, S, p);
            if (naturalChanged) {
                // Only the detector filters restart; envelopes, smoothed gains and delay lines
                // keep their contents.
                highpass.y = highpass.xPrevious = 0;
                x1 = x2 = y1 = y2 = 0;
            }
            previous = p;
        }
        previous.natural = p.natural;
        previous.envTime = p.envTime;

        std::vector<double> detector(64);
        for (int n = 0; n < 64; ++n) {
            double undelayed = 0, delayed = 0;
            for (int c = 0; c < channels; ++c) {
                std::vector<double>& line = lines[static_cast<size_t>(c)];
                const double in = io[static_cast<size_t>(c)][static_cast<size_t>(n)];
                // Reading before writing makes the delay exactly the line's length: with 3 slots,
                // frame n comes out at frame n + 3.
                const double out = line[cursor];
                line[cursor] = in;
                io[static_cast<size_t>(c)][static_cast<size_t>(n)] = out;
                undelayed += in;
                delayed += out;
            }
            cursor = (cursor + 1) % lines[0].size();
            // The natural engine hears the input ahead of the audio it scales, the classic one in
            // step with it.
            detector[static_cast<size_t>(n)] = natural ? undelayed : delayed;
        }
        // At neutral settings the batch leaves delayed but unscaled, and filters and envelopes
        // stand still. A gain still on its way back to 1 keeps the engine running.
        if (lastGain == 1 && A == 0.5 && S == 0.5)
            return;
        // Over envTime seconds the held gain changes by e^-2 for D = 1, or e^2 for D = -1, so it
        // returns from either side.
        const double O = p.envTime > 0 ? std::exp(-D * 2 / (p.envTime * sr)) : 1;
        if (!natural && !(p.envTime > 0))
            h = 1;
        for (int n = 0; n < 64; ++n) {
            const double hp = highpass.highpass(detector[static_cast<size_t>(n)]);
            const double y = peak.b0 * hp + peak.b1 * x1 + peak.b2 * x2 - peak.a1 * y1 - peak.a2 * y2;
            x2 = x1;
            x1 = hp;
            y2 = y1;
            y1 = y;
            // The offset keeps the envelopes above zero in silence, since both engines divide by
            // them.
            const double x = std::fabs(y) + 0.00001;
            const double gain = natural ? naturalGain(x) : classicGain(x, O);
            for (int c = 0; c < channels; ++c)
                io[static_cast<size_t>(c)][static_cast<size_t>(n)] *= gain;
            lastGain = gain;
        }
    }
};

} // namespace DspRef

/*
 * Turns the parameters into rates, coefficients and limits once per batch, then runs each sample
 * through gain, high-pass, low-pass, a 32-slot sample-and-hold ring with feedback, quantiser, slew
 * limiter and output low-pass before mixing it with the dry input. Filter, ring and hold states
 * are kept per channel, while the LFO phase, the smoothed values and the last seen parameters
 * serve both. The constructor ends in reset(), which takes mix, bit depth and rate from params at
 * once; later edits to these glide in through process().
 */
#pragma once

// A scalar single-precision model of the bit colour effect, written step by step in its own operation order
// (frame by frame, left channel first, nothing hoisted out of the loops) so that the block can be compared with
// it bit for bit. The parameter scale functions come from the caller; everything else is written out here.

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>

namespace DspRef {

struct BitColor
{
    using tScale = float (*)(float position);

    // Raw (normalised) parameter values, as a script writes them.
    struct Params
    {
        float mix = 1, filterLo = 0, filterHi = 1, degradeSR = 0.5f, bitDepth = 0.5f, roundError = 0.5f, stereo = 1,
              focus = 1, modRate = 0.1f, modDepth = 0.1f, alias = 0, aa2 = 0.5f, aa3 = 0.5f, feedback = 0.5f;
    };

    struct OnePole
    {
        float cutoff = -1, p = 0, a = 1, hpGain = 1;
        void set(float f)
        {
            if (f == cutoff)
                return;
            f = std::min(std::max(f, 0.0f), 0.5f);
            if (f == cutoff)
                return;
            cutoff = f;
            p = std::exp(-6.2831855f * f);
            a = 1 - p;
            hpGain = (1 + p) * 0.5f;
        }
    };

    // Near 0.0001 floats lie about 7e-12 apart, so adding and subtracting it rounds far smaller
    // values to exactly 0 and a decaying state does not linger in denormals. Simplifying the sum
    // would undo this.
    static float guard(float v) { return (v + 0.0001f) - 0.0001f; }
    static float ramp(float x, float from, float to) { return x < from ? 0 : x > to ? 1 : (x - from) / (to - from); }
    // Bends 0..1 so that the ends stay put and 0.5 lands on d: fit(0.5, 0.8) is 0.8.
    static float fit(float x, float d) { return d * x / ((2 * d - 1) * x + 1 - d); }
    // Truncates toward zero after adding an offset with the sign of s: 0.4 at 4 levels gives 1.6,
    // which becomes 2 (0.5) with offset 0.5 but 1 (0.25) with 0.001. Values outside int32 saturate
    // and NaN yields 0, since casting those directly is undefined.
    static float q(float s, float levels, float roundOffset, float outScale)
    {
        const float o = s < 0 ? -roundOffset : roundOffset;
        float v = levels * s + o;
        int32_t n = 0;
        if (v >= 2147483648.0f)
            n = INT_MAX;
        else if (v <= -2147483648.0f)
            n = INT_MIN;
        else if (v == v)
            n = static_cast<int32_t>(v);
        return static_cast<float>(n) / levels * outScale;
    }

    struct Channel
    {
        float hpX1 = 0, hpY1 = 0, hpX2 = 0, hpY2 = 0, lp1 = 0, lp2 = 0;
        // Slots store the held value plus 1, so silence is 1.0. That is why reset() fills the ring
        // after Channel() has zeroed it, and why reads subtract 1.
        std::array<float, 32> ring{};
        float acc = 0;
        int index = 0;
        float slew = 0, z = 0;
    };

    tScale scaleFilter, scaleRate, scaleBits, scaleRound;
    float sampleRate;
    int channels;
    Params params;

    OnePole bdS, rateS, gainS, mixS, lowCut, highCut;
    float bdV = 0, rateV = 0, gainV = 1, mixV = 1;
    Channel ch[2];
    float phase = 0, prevAmount = -1, lo = 0, hi = 1;
    // NaN: never read.
    float lastFocus = NAN, lastLo = NAN, lastHi = NAN;

    BitColor(tScale filter, tScale rate, tScale bits, tScale round, float sr, int channelCount, const Params& p)
        : scaleFilter(filter), scaleRate(rate), scaleBits(bits), scaleRound(round), sampleRate(sr),
          channels(channelCount), params(p)
    {
        bdS.set(320 / sr);
        rateS.set(320 / sr);
        gainS.set(10 / sr);
        mixS.set(10 / sr);
        reset();
    }

    void reset()
    {
        // amount lies within 0..1, so -1 makes the next batch recompute both filter cutoffs.
        prevAmount = -1;
        lo = 0;
        hi = 1;
        phase = 0;
        for (Channel& c : ch) {
            c = Channel();
            c.ring.fill(1.0f);
        }
        ch[1].acc = 0.5f;
        bdV = scaleBits(params.bitDepth);
        rateV = params.degradeSR;
        gainV = 1;
        mixV = params.mix;
    }

    // One batch of 64 frames in place: samples[c][i].
    void process(float* const* samples)
    {
        const Params& P = params;
        const float fb = P.feedback;
        const float fbGain = 1 / (1 - 0.77f * fb);
        rateV = guard(rateS.p * rateV + rateS.a * P.degradeSR);
        const float rateSR = scaleRate(rateV);
        const float depth = std::min(std::max(P.modDepth, 0.0f), 1.0f);
        const float lowRate = 32 * rateSR * (1 - depth) / sampleRate;
        const float highRate = 32 * rateSR * (1 + depth) / sampleRate;
        // The sweep is linear in the fourth root of the rate: at depth 1 it spans 0 to twice the
        // set rate, and an LFO value of 0 gives one eighth of the set rate, not the middle.
        const float lowRoot = std::pow(lowRate, 0.25f), highRoot = std::pow(highRate, 0.25f);
        const float mix = P.mix, alias = P.alias, re = scaleRound(P.roundError);
        const float stereo = std::min(std::max(P.stereo, 0.0f), 1.0f);
        bdV = guard(bdS.p * bdV + bdS.a * scaleBits(P.bitDepth));
        const float bd = bdV;
        const float levels = std::exp2(bd - 1);
        const float c = std::pow(std::min(1.0f, std::max(0.0f, 1 - std::pow(std::exp2(-(bd - 1)), 0.57f))), 1.5f);
        const float outScale = 1 - 0.8f * (1 - c);

        const float modHz = 440 * fit(P.modRate, 0.25f / 440);
        phase = phase + modHz * 64 / sampleRate;
        phase -= std::floor(phase);
        // Folds the phase so that an even polynomial close to cosine yields about sin(2 pi phase):
        // phase 0.25 gives x = -0.5, y = 0 and lfo = 0.9988.
        const float x = 2 * phase - 1, y = (std::fabs(x) - 0.5f) * 3.14159265f;
        const float k = 0.998806179f - 0.495580733f * (y * y) + 0.0367916785f * (y * y) * (y * y);
        const float lfo = x <= 0 ? k : -k;

        const bool focusChanged = !(P.focus == lastFocus);
        lastFocus = P.focus;
        const float focus = P.focus;

        const float A = alias * fit(ramp(rateSR, 20, 190), 0.8f);
        const float t2 = ramp(bd, 1, 4);
        // Two smoothers share the bit range: the slew limit acts below 4 bits, while the output
        // low-pass is strongest at 4 and back at its 20000 Hz maximum from 10 on; w = 1 would
        // lower it to 200 Hz.
        const float v = P.aa2 * (1 - t2) * A;
        const float slewLimit = v < 0.00001f ? 10000 : 1 / (0.008f * v * v * sampleRate);
        const float t3 = ramp(bd, 4, 10);
        const float w = P.aa3 * A * t2 * (1 - t3);
        const float fcOut = 200 + 19800 * fit(1 - w, 0.04f);
        const float outCoef = 1 - std::exp(-2 * 3.14159265f * fcOut / sampleRate);

        const float rr = lowRoot + (highRoot - lowRoot) * (0.5f + 0.5f * lfo);
        const float r = rr * rr * rr * rr;
        const float step = std::min(8.0f, std::max(0.0f, r));
        const float mixTarget = mix * (1 - ramp(rateSR, 20000, 44098) * ramp(bd, 21, 23.5f));

        float amount = 0;
        // With focus at 0, the upper halves of both controls together open the filters: filterHi
        // 0.6 at amount 0.5 becomes 0.8. A batch in which focus changes uses 0.
        if (!focusChanged)
            amount = std::min(ramp(P.degradeSR, 0.5f, 1), ramp(P.bitDepth, 0.5f, 1));
        const bool amountChanged = amount != prevAmount;
        prevAmount = amount;
        const bool hiChanged = !(P.filterHi == lastHi), loChanged = !(P.filterLo == lastLo);
        lastHi = P.filterHi;
        lastLo = P.filterLo;
        if (amountChanged || hiChanged || focusChanged) {
            hi = focus != 0 ? P.filterHi : P.filterHi + (1 - P.filterHi) * amount;
            highCut.set(scaleFilter(hi) / sampleRate);
        }
        if (amountChanged || loChanged || focusChanged) {
            lo = focus != 0 ? P.filterLo : P.filterLo * (1 - amount);
            lowCut.set(scaleFilter(lo) / sampleRate);
        }
        const float open = (1 - hi) + lo;
        const float gainTarget = focus != 0 ? 1 : 1 + 3 * open * open;
        const float roundOffset = 0.5f - 0.499f * re;
        const float interp = 1 / (alias + 0.00001f);
        // Ties the second channel's hold position to the first, up to half a step ahead. Below
        // 0.49 the sum stays under 1, so this alone does not trigger a new step.
        if (channels == 2 && ch[0].acc < 0.49f)
            ch[1].acc = ch[0].acc + 0.5f * stereo;

        for (int i = 0; i < 64; ++i) {
            mixV = guard(mixS.p * mixV + mixS.a * mixTarget);
            gainV = guard(gainS.p * gainV + gainS.a * gainTarget);
            for (int n = 0; n < channels; ++n) {
                Channel& C = ch[n];
                const float in = samples[n][i];
                const float xin = in * gainV;
                C.hpY1 = guard(lowCut.p * C.hpY1 + lowCut.hpGain * (xin - C.hpX1));
                C.hpX1 = xin;
                float yy = C.hpY1;
                if (focus == 0) {
                    C.hpY2 = guard(lowCut.p * C.hpY2 + lowCut.hpGain * (yy - C.hpX2));
                    C.hpX2 = yy;
                    yy = C.hpY2;
                }
                C.lp1 = guard(highCut.p * C.lp1 + highCut.a * yy);
                yy = C.lp1;
                if (focus == 0) {
                    C.lp2 = guard(highCut.p * C.lp2 + highCut.a * yy);
                    yy = C.lp2;
                }
                const float u = yy;
                C.acc += step;
                const int m = static_cast<int>(std::trunc(C.acc));
                // step is at most 8, so m stays below 32 and a frame writes no slot twice. Each
                // written slot blends u with what it held one lap, 32 steps, earlier; at m = 0 the
                // ring is left as it is.
                if (m > 0) {
                    for (int kk = 1; kk <= m; ++kk) {
                        float& slot = C.ring[static_cast<size_t>((C.index + kk) % 32)];
                        slot = fb * (slot - 1) + (1 - fb) * fbGain * u + 1;
                    }
                    C.index = (C.index + m) % 32;
                    C.acc -= static_cast<float>(m);
                }
                const float cur = C.ring[static_cast<size_t>(C.index)] - 1;
                const float prev = C.ring[static_cast<size_t>((C.index + 31) % 32)] - 1;
                const float qp = q(prev, levels, roundOffset, outScale), qc = q(cur, levels, roundOffset, outScale);
                // With alias 0 the change completes once acc passes 0.00001, a plain staircase;
                // with alias 1 it spreads linearly over the whole hold step.
                const float frac = std::min(1.0f, std::max(0.0f, C.acc * interp));
                float s = qp + (qc - qp) * frac;
                if (std::fabs(s) < 1e-9f)
                    s = 0;
                const float d = s - C.slew;
                if (std::fabs(d) < 0.000001f)
                    C.slew = s;
                else
                    C.slew += d > 0 ? std::min(std::fabs(d), slewLimit) : -std::min(std::fabs(d), slewLimit);
                C.z = guard(C.z + (C.slew - C.z) * outCoef);
                // focus returns what the filters removed (in - u) to the wet signal, which is why
                // the gain target is 1 whenever focus is not 0.
                samples[n][i] = in + mixV * (C.z + focus * (in - u) - in);
            }
        }
    }
};

} // namespace DspRef

#pragma once

// A double-precision model of the wobbler block, written from its formulas and not shared with the code under test:
// the slow and fast sine LFOs per channel, the noise and centring offsets, the depth fades, the 10 Hz delay smoother,
// the Catmull-Rom read and the mix with its +3 dB bump. It starts as the block's first enabled batch does and is fed
// sounding batches with Enable on. Three states stay in single precision, as the block defines them: the LFO phases
// and the slew smoothers (see LfoRef.h, SlewRef.h), and the delay smoother, whose float fixed points lie up to a few
// hundredths of a sample from the exact ones; a double state would measure that, not the signal path.

#include "tests/support/dsp_ref/LfoRef.h"
#include "tests/support/dsp_ref/SlewRef.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace DspRef {

// Scaled values (depths as fractions of the range, rates in Hz); the rest raw.
struct WobblerParams
{
    double depth = 0.4, depth2 = 0.1, rate = 4, rate2 = 8;
    double noise = 0, scaler = 0, stereoPhase = 0, mix = 1;
};

class Wobbler
{
public:
    static constexpr double kMaxDepth = 0.8;

    explicit Wobbler(double sampleRate)
        : fSampleRate(sampleRate), fModRange(2 * static_cast<int>(0.02 * sampleRate) + 1),
          fFadeLength(static_cast<int>(0.5 * sampleRate / 64)), fSlews{Slew(step(sampleRate)), Slew(step(sampleRate)),
                                                                       Slew(step(sampleRate)), Slew(step(sampleRate)),
                                                                       Slew(step(sampleRate)), Slew(step(sampleRate))}
    {
        fP = std::exp(-6.2831855f * static_cast<float>(10.0 / sampleRate));
        for (auto& ring : fRings)
            ring.assign(4096, 0.0);
    }

    int modRange() const { return fModRange; }

    void process(std::vector<std::vector<double>>& audio, const WobblerParams& p)
    {
        Slew& depthSlew = fSlews[0];
        const double d1 = depthSlew.next(p.depth);
        const double d2 = fSlews[1].next(p.depth2);
        const double s = fSlews[2].next(p.scaler);
        if (fFirst) {
            fFirst = false;
            for (Slew& slew : fSlews)
                slew.first = true;
            for (Lfo& lfo : fLfos)
                lfo.phase = 0.75f;
            if (p.stereoPhase != 0)
                fLfos[1].phase = wrap(0.75f + static_cast<float>(p.stereoPhase));
            startFade(d1);
        }
        if ((d1 != 0) != fDepthWasNonZero && fFadeStep == 0)
            startFade(d1);
        if (p.rate != fRate || p.rate2 != fRate2) {
            fRate = p.rate;
            fRate2 = p.rate2;
            for (int k = 0; k < 4; ++k)
                fLfos[static_cast<size_t>(k)].setRate(k < 2 ? fRate : fRate2, fSampleRate);
        }
        const double phase = fSlews[3].next(p.stereoPhase);
        if (phase != fPreviousPhase) {
            fLfos[1].phase =
                phase != 0 ? wrap(fLfos[1].phase + static_cast<float>((phase - fPreviousPhase) * 0.5)) : fLfos[0].phase;
            fPreviousPhase = phase;
        }

        const bool fading = fFadeStep != 0;
        double fadeGain = 1;
        if (fFadeStep < 0)
            fadeGain = static_cast<double>(fFadeStep++ + fFadeLength) / fFadeLength;
        else if (fFadeStep > 0)
            fadeGain = static_cast<double>(--fFadeStep) / fFadeLength;
        const double noise = p.noise * s * fadeGain;
        const double centre = (kMaxDepth - d1) * 0.5 * fadeGain * s;
        const double mix = fSlews[4].next(p.mix);
        const double active = fSlews[5].next(d1 + d2 > 0 ? 1.0 : 0.0);
        const double db = mix < 0.5 ? 6 * mix * active : 3 * active * (2 - 2 * mix);
        const double level = std::pow(10.0, db / 20);
        const double on = d1 != 0 || d2 != 0 ? 1 : 0;
        const bool offsets = fading || (s != 0 && d1 != 0);

        for (int i = 0; i < 64; ++i) {
            const double m = 63 - i;
            const double noiseI = offsets ? noise + m * (fPreviousNoise - noise) / 64 : 0;
            const double base = offsets ? centre + m * (fPreviousCentre - centre) / 64 + (d1 + kMaxDepth) * noiseI : 0;
            for (size_t c = 0; c < audio.size(); ++c) {
                Lfo& slow = fLfos[c];
                Lfo& fast = fLfos[2 + c];
                const double a = lfoShape(8, false, slow.phase);
                slow.step();
                const double b = lfoShape(8, false, fast.phase);
                fast.step();
                const double x =
                    std::clamp(std::clamp((a + 1) / 2 * d1 + base, 0.0, kMaxDepth) + (b + 1) / 2 * d2, 0.0, 1.0);
                const float target = static_cast<float>(x * fModRange + on);
                fDelay[c] = (fP * fDelay[c] + (1.0f - fP) * target + 0.0001f) - 0.0001f;
                const double delay = std::clamp(static_cast<double>(fDelay[c]), 1.0, static_cast<double>(fModRange));
                std::vector<double>& ring = fRings[c];
                fWrite = c == 0 ? (fWrite + 1) % ring.size() : fWrite;
                const double dry = audio[c][static_cast<size_t>(i)];
                ring[fWrite] = dry;
                const double wet = read(ring, delay);
                const double mixI = mix != fPreviousMix ? mix + m * (fPreviousMix - mix) / 64 : mix;
                const double levelI = mix != fPreviousMix ? level + m * (fPreviousLevel - level) / 64 : level;
                audio[c][static_cast<size_t>(i)] = (dry * (1 - mixI) + wet * mixI) * levelI;
            }
        }
        fPreviousNoise = noise;
        fPreviousCentre = centre;
        fPreviousMix = mix;
        fPreviousLevel = level;
        fDepthWasNonZero = d1 != 0;
    }

private:
    static double step(double sampleRate) { return 0.000005 * sampleRate / 64; }
    static float wrap(float x) { return x - std::floor(x); }

    void startFade(double d1)
    {
        fFadeStep = d1 != 0 ? -fFadeLength : fFadeLength;
        if (d1 != 0)
            fPreviousNoise = fPreviousCentre = 0;
    }

    // Catmull-Rom between the sample `t` before the newest and the one older.
    double read(const std::vector<double>& ring, double t) const
    {
        const auto at = [&](int back) {
            const long n = static_cast<long>(ring.size());
            return ring[static_cast<size_t>(((static_cast<long>(fWrite) - back) % n + n) % n)];
        };
        const int n = static_cast<int>(t);
        const double u = t - n;
        const double y0 = at(n), y1 = at(n + 1), ym1 = at(n - 1), y2 = at(n + 2);
        return y0 + u / 2 * ((y1 - ym1) + u * ((4 * y1 + 2 * ym1 - 5 * y0 - y2) + u * (3 * y0 + y2 - 3 * y1 - ym1)));
    }

    double fSampleRate;
    int fModRange;
    int fFadeLength;
    std::array<Slew, 6> fSlews; // Depth, Depth2, LfoNoiseScaler, StereoPhase, Mix, activity
    std::array<Lfo, 4> fLfos;   // slow left, slow right, fast left, fast right
    std::array<std::vector<double>, 2> fRings;
    std::array<float, 2> fDelay{};
    float fP = 0;
    size_t fWrite = 0;
    bool fFirst = true;
    bool fDepthWasNonZero = false;
    int fFadeStep = 0;
    double fRate = -1, fRate2 = -1, fPreviousPhase = 0;
    double fPreviousNoise = 0, fPreviousCentre = 0, fPreviousMix = 0, fPreviousLevel = 0;
};

} // namespace DspRef

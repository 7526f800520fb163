#pragma once

// A scalar double-precision model of the delay block's echo loops (two interleaved halves, their weights and the
// filter stages), written from the formulas and not shared with the code under test. Line lengths follow the
// single-precision rule the block states for them, so that both use the same whole-sample lengths. No tail, no
// enable switch: the tests feed it sounding batches.

#include "tests/support/dsp_ref/EffectConventionsRef.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace DspRef {

struct DelayParams
{
    double time = 0.43, level = 0.67, swing = 0.5, pingPong = 0.5, filterHi = 1, filterLo = 0;
    bool tempoSync = false;
    double tempo = 120;
};

class Delay
{
public:
    Delay(double sampleRate, int channels) : fRate(sampleRate), fChannels(static_cast<size_t>(channels))
    {
        fCapacity = std::clamp(static_cast<int>(std::ceil(4 * sampleRate)), 1, 524288);
    }

    // One batch of frames per channel, in place, with the parameters of this batch.
    void process(std::vector<std::vector<double>>& audio, const DelayParams& p)
    {
        // The lengths as the block states them, in single precision.
        const float time = static_cast<float>(p.time);
        const float delay = std::max(p.tempoSync ? time * 240.0f / static_cast<float>(p.tempo) : time * time, 0.00005f);
        const float position = 0.5f * static_cast<float>(p.swing) + 0.25f;
        const float loop = 2.0f * static_cast<float>(fRate) * delay;
        const double s = 0.5 * p.swing + 0.25;
        const double fb = p.level > 0 ? std::pow(std::max(p.level, 0.01), 2) : p.level;
        const double g = p.level > 0 ? std::pow(fb, s) : 2;
        const double scale = p.level > 0 ? 2 / g : 1;
        const double hz = 20 * std::exp(p.filterHi * 6.9077554);
        const double lz = 20 * std::exp(p.filterLo * 6.9077554);
        for (size_t c = 0; c < fChannels.size(); ++c) {
            Channel& ch = fChannels[c];
            ch.tap.setLength(length(position * loop, fCapacity));
            ch.even.setLength(length(loop, 2 * fCapacity));
            ch.odd.setLength(length(loop, 2 * fCapacity));
            const double wEven = (c == 0 ? p.pingPong : 1 - p.pingPong) * scale;
            const double wOdd = (c == 0 ? 1 - p.pingPong : p.pingPong) * scale;
            ch.tune(hz / fRate, lz / fRate);
            for (double& sample : audio[c]) {
                const double x = sample;
                double ev = ch.even.front();
                if (p.filterHi < 1)
                    ev = ch.evenLp[1].lowpass(ch.evenLp[0].lowpass(ev));
                if (p.filterLo > 0)
                    ev = ch.evenHp[1].highpass(ch.evenHp[0].highpass(ev));
                ev *= fb;
                ch.tap.push(x);
                double t = g * ch.tap.front();
                double od = ch.odd.front();
                if (p.filterHi < 1) {
                    t = ch.tapLp.lowpass(t);
                    od = ch.oddLp[1].lowpass(ch.oddLp[0].lowpass(od));
                }
                if (p.filterLo > 0) {
                    t = ch.tapHp.highpass(t);
                    od = ch.oddHp[1].highpass(ch.oddHp[0].highpass(od));
                }
                od *= fb;
                ch.even.push(ev + x);
                ch.odd.push(t + od);
                sample = wEven * ev + wOdd * (t + od);
            }
        }
    }

private:
    struct Line
    {
        std::vector<double> samples = std::vector<double>(1, 0.0);
        size_t cursor = 0;

        void setLength(int n)
        {
            if (static_cast<size_t>(n) == samples.size())
                return;
            samples.assign(static_cast<size_t>(n), 0.0);
            cursor = 0;
        }
        double front() const { return samples[cursor]; }
        void push(double x)
        {
            samples[cursor] = x;
            cursor = (cursor + 1) % samples.size();
        }
    };

    struct Channel
    {
        Line even, tap, odd;
        std::array<OnePole, 2> evenLp{OnePole(0.5), OnePole(0.5)}, evenHp{OnePole(0.5), OnePole(0.5)};
        std::array<OnePole, 2> oddLp{OnePole(0.5), OnePole(0.5)}, oddHp{OnePole(0.5), OnePole(0.5)};
        OnePole tapLp{0.5}, tapHp{0.5};

        // New coefficients, states kept.
        void tune(double hi, double lo)
        {
            for (OnePole* f : {&evenLp[0], &evenLp[1], &oddLp[0], &oddLp[1], &tapLp})
                retune(*f, hi);
            for (OnePole* f : {&evenHp[0], &evenHp[1], &oddHp[0], &oddHp[1], &tapHp})
                retune(*f, lo);
        }
        static void retune(OnePole& f, double cutoff)
        {
            const OnePole fresh(cutoff);
            f.p = fresh.p;
            f.a = fresh.a;
            f.hpGain = fresh.hpGain;
        }
    };

    // The whole part when it is below the capacity (at least 1), else the capacity - 1.
    static int length(float samples, int capacity)
    {
        return samples < static_cast<float>(capacity) ? std::max(1, static_cast<int>(samples)) : capacity - 1;
    }

    double fRate;
    int fCapacity;
    std::vector<Channel> fChannels;
};

} // namespace DspRef

#pragma once

// A double-precision model of the flutter block, written from its formulas and not shared with the code under test:
// the steered depth, the sine gain swing up to +3 dB, the wear with its pan and the drop-outs, every batch value
// interpolated across the frames from the previous batch's. It starts as the block's first enabled batch after
// prepare does and is fed sounding batches with Enable on. The LFO phases and the slew smoothers stay in single
// precision, as the block defines them (see LfoRef.h, SlewRef.h).

#include "tests/support/dsp_ref/LfoRef.h"
#include "tests/support/dsp_ref/SlewRef.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace DspRef {

// Raw values, except rate (in Hz).
struct FlutterParams
{
    double depth = 0.5, depthSteer = 0.5, rate = 8, stereoPhase = 0;
    double wearGain = 1, wearPan = 1, wearPanEnable = 0, wearDepth = 1;
    double dropSteer = 1, dropMax = 1, dropMin = 0, dropAmount = 0;
};

class Flutter
{
public:
    explicit Flutter(double sampleRate)
        : fSampleRate(sampleRate), fDepth(step(sampleRate)), fLow(step(sampleRate)), fHigh(step(sampleRate))
    {}

    static double shape(double v)
    {
        if (std::fabs(v) > 1.1)
            return 1;
        const double t = (std::fabs(v) + 0.1) / 1.2;
        return (3 - 2 * t) * t * t;
    }

    void process(std::vector<std::vector<double>>& audio, const FlutterParams& p)
    {
        const bool stereo = audio.size() == 2;
        Values now;
        now.depth = fDepth.next(p.depth - shape(p.depthSteer) * p.depth);
        const double w = p.wearDepth;
        const bool panned = stereo && p.wearPanEnable == 1;
        if (!panned) {
            fWearLeft = std::clamp(1 - w * shape(p.wearGain), 0.031, 1.0);
        } else {
            const double worn = w * shape(p.wearGain);
            fWearLeft = std::clamp(1 - (1 - std::clamp(p.wearPan, 0.0, 1.0)) * worn, 0.031, 1.0);
            fWearRight = std::clamp(1 - (std::clamp(p.wearPan, -1.0, 0.0) + 1) * worn, 0.031, 1.0);
        }
        if (p.rate != fRate) {
            fRate = p.rate;
            for (Lfo& lfo : fLfos)
                lfo.setRate(fRate, fSampleRate);
        }
        if (fFirst || p.stereoPhase != fStereoPhase) {
            fFirst = false;
            fStereoPhase = p.stereoPhase;
            fLfos[0].phase = 0;
            const float half = static_cast<float>(p.stereoPhase * 0.5);
            fLfos[1].phase = half - std::floor(half);
        }
        now.wearLeft = fWearLeft;
        now.wearRight = fWearRight;
        now.steer = std::clamp(p.dropSteer, 0.0, 1.0);
        now.high = fHigh.next(p.dropMax);
        now.low = fLow.next(p.dropMin);
        now.pan = std::clamp(p.wearPan * 0.5, -1.0, 1.0);
        const bool depthActive = now.depth + (fWas.depth - now.depth) / 64 > 0;

        for (int i = 0; i < 64; ++i) {
            const double m = 63 - i;
            const auto at = [m](double value, double previous) { return value + m * (previous - value) / 64; };
            const double depth = at(now.depth, fWas.depth);
            const double high = at(now.high, fWas.high), low = at(now.low, fWas.low);
            const double steer = at(now.steer, fWas.steer), pan = at(now.pan, fWas.pan);
            const double drop =
                high > low ? (std::min(high, std::max(low, steer)) - low) / (high - low) : (steer >= high ? 1 : 0);
            const double dropLeft = std::clamp(1 - (std::clamp(pan, -1.0, 0.0) + 1) * (1 - drop), 0.0, 1.0);
            const double dropRight = std::clamp(1 - (1 - std::clamp(pan, 0.0, 1.0)) * (1 - drop), 0.0, 1.0);
            for (size_t c = 0; c < audio.size(); ++c) {
                double g = 1;
                if (depthActive) {
                    const double v = lfoShape(8, false, fLfos[c].phase);
                    fLfos[c].step();
                    g = ((v - 1) * 0.5 * depth + 1) * (1 + (std::pow(10.0, 3.0 / 20) - 1) * depth);
                }
                if (w != 0)
                    g *= c == 1 && panned ? at(now.wearRight, fWas.wearRight) : at(now.wearLeft, fWas.wearLeft);
                if (p.dropAmount != 0)
                    g *= panned ? (c == 0 ? dropLeft : dropRight) : drop;
                audio[c][static_cast<size_t>(i)] *= g;
            }
        }
        fWas = now;
    }

private:
    struct Values
    {
        double depth = 0, wearLeft = 0, wearRight = 0, steer = 0, high = 0, low = 0, pan = 0;
    };

    static double step(double sampleRate) { return sampleRate * 0.00005 / 64; }

    double fSampleRate;
    Slew fDepth, fLow, fHigh;
    std::array<Lfo, 2> fLfos;
    double fWearLeft = 1, fWearRight = 1;
    double fRate = -1, fStereoPhase = 0;
    bool fFirst = true;
    Values fWas;
};

} // namespace DspRef

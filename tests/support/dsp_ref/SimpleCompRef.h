#pragma once

// A scalar double-precision model of the simple compressor, sample by sample from the formulas: the linked RMS (5 ms
// one-pole on the summed squares) or peak detector, the overshoot over the threshold in dB smoothed by the attack
// and release coefficients, the reduction by the ratio and the make-up gain. Written from the formulas, not shared
// with the code under test; detection on the main input only. A silent batch starts the detector over.

#include <algorithm>
#include <cmath>
#include <vector>

namespace DspRef {

struct SimpleCompParams
{
    double threshold = 0, ratio = 0.5, attack = 0.113384098, release = 0.164530173, averaging = 1, gainComp = 1;
};

class SimpleComp
{
public:
    explicit SimpleComp(double sampleRate) : fRate(sampleRate), fRmsCoefficient(std::exp(-1.0 / (sampleRate * 0.005)))
    {}

    // One batch per channel (one or two), in place; a silent batch is left alone and resets the detector.
    void process(std::vector<std::vector<double>>& audio, const SimpleCompParams& p, bool silent = false)
    {
        if (silent) {
            fEnvelope = kFloor;
            fAverage = kFloor;
            return;
        }
        const double attack = coefficient(0.0223606806 + 0.684746087 * p.attack);
        const double release = coefficient(0.1 + 1.31421351 * p.release);
        const double threshold = -48.0 * p.threshold;
        const double k = 1.0 / std::pow(8.0, p.ratio) - 1.0;
        const double makeUp = p.gainComp > 0 ? 0.25 * threshold * k : 0.0;
        for (size_t n = 0; n < audio[0].size(); ++n) {
            double level;
            if (p.averaging != 0) {
                double w = kFloor;
                for (const auto& channel : audio)
                    w += channel[n] * channel[n];
                fAverage = w + (fAverage - w) * fRmsCoefficient;
                level = std::sqrt(fAverage);
            } else {
                level = 0;
                for (const auto& channel : audio)
                    level = std::max(level, std::fabs(channel[n]));
            }
            const double over = std::max(0.0, 20.0 * std::log10(level + kFloor) - threshold) + kFloor;
            fEnvelope = (fEnvelope - over) * (over > fEnvelope ? attack : release) + over;
            const double gain = std::pow(10.0, (makeUp + (fEnvelope - kFloor) * k) / 20.0);
            for (auto& channel : audio)
                channel[n] *= gain;
        }
    }

private:
    static constexpr double kFloor = 1e-25;

    double coefficient(double f) const { return std::clamp(std::exp(-1.0 / (std::fabs(f) * f * fRate)), 0.0, 1.0); }

    double fRate;
    double fRmsCoefficient;
    double fEnvelope = kFloor;
    double fAverage = kFloor;
};

} // namespace DspRef

// The biquad sections against JUCE's coefficient formulas in double precision: the same responses, up to the two
// conventions in which they differ (JUCE's band-pass peaks at 0 dB where ours peaks at Q, and its gain argument is
// the linear factor whose square root is the cookbook's A).

#include "platform/audio/dsp/BiQuadFilter.h"
#include "tests/support/dsp_ref/BiquadRef.h"

#include <array>
#include <cmath>

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

namespace {

using Filters::BiQuadFilter;
using Juce = juce::dsp::IIR::ArrayCoefficients<double>;

constexpr double kRate = 48000.0;

std::array<double, 6> juceCoefficients(BiQuadFilter::eFilterType type, double fc, double q, float gain)
{
    // Our dB gains are A = 10^(dB/40); JUCE takes A squared. PeakLinear's gain is A itself.
    const double factor = type == BiQuadFilter::PeakLinear ? double(gain) * gain : std::pow(10.0, gain / 20.0);
    switch (type) {
    case BiQuadFilter::LowPass:
        return Juce::makeLowPass(kRate, fc, q);
    case BiQuadFilter::BandPass:
        return Juce::makeBandPass(kRate, fc, q);
    case BiQuadFilter::HighPass:
        return Juce::makeHighPass(kRate, fc, q);
    case BiQuadFilter::Notch:
        return Juce::makeNotch(kRate, fc, q);
    case BiQuadFilter::Peak:
    case BiQuadFilter::PeakLinear:
        return Juce::makePeakFilter(kRate, fc, q, factor);
    case BiQuadFilter::LowShelf:
        return Juce::makeLowShelf(kRate, fc, q, factor);
    default:
        return Juce::makeHighShelf(kRate, fc, q, factor);
    }
}

TEST(BiQuadFilter, MagnitudeMatchesJuceCoefficients)
{
    const BiQuadFilter::eFilterType types[] = {BiQuadFilter::LowPass,  BiQuadFilter::BandPass, BiQuadFilter::HighPass,
                                               BiQuadFilter::Notch,    BiQuadFilter::Peak,     BiQuadFilter::PeakLinear,
                                               BiQuadFilter::LowShelf, BiQuadFilter::HighShelf};
    for (auto type : types) {
        const float gain = type == BiQuadFilter::PeakLinear ? 0.4f : 9.0f;
        for (double fc : {200.0, 2000.0, 12000.0}) {
            for (double q : {0.5, 0.7071, 5.0}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " fc " << fc << " q " << q);
                BiQuadFilter::Params p;
                p.Setup(type, float(fc / kRate), float(q), gain);
                const auto c = juceCoefficients(type, fc, q, gain);
                const double bandScale = type == BiQuadFilter::BandPass ? q : 1.0;
                for (int i = 0; i < 20; ++i) {
                    // 20 Hz to 20 kHz, logarithmically.
                    const double f = 20.0 * std::pow(1000.0, i / 19.0) / kRate;
                    const double want =
                        DspRef::magnitudeDb(DspRef::response(bandScale * c[0] / c[3], bandScale * c[1] / c[3],
                                                             bandScale * c[2] / c[3], c[4] / c[3], c[5] / c[3], f));
                    const double got = DspRef::magnitudeDb(DspRef::response(p.b0, p.b1, p.b2, p.a1, p.a2, f));
                    // Deep notches and stop bands are not comparable in float coefficients.
                    if (want > -60.0) {
                        EXPECT_NEAR(got, want, 0.01) << "at " << f * kRate << " Hz";
                    }
                }
            }
        }
    }
}

} // namespace

/*
 * Checks computeLoudness against a slower double-precision model of the same measurement, then
 * against fixed figures and at its input limits. Test signals are built as one float vector per
 * channel; loudnessOf turns them into the pointer array the function takes, while
 * referenceLoudness filters, sums and averages the same samples independently. Both must agree
 * within 0.01 dB. The fixed figures guard against a mistake shared by the model and the code.
 */
#include "platform/audio/dsp/Loudness.h"

#include "tests/support/dsp_ref/BiquadRef.h"
#include "tests/support/dsp_ref/Noise.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tChannels = std::vector<std::vector<float>>;

// The loudness from the definitions in double: the un-normalised high-pass and the high shelf (the cookbook
// sections of DspRef::Biquad, the high-pass numerator scaled back by its a0), direct form II from silence, then the
// exponentially weighted mean square and its largest value.
double referenceLoudness(const tChannels& channels, double rate, double window, double shelfDb)
{
    // This q, about 0.707, gives the high-pass its flat Butterworth response without a peak at the
    // corner.
    const double q = 1.0 / std::sqrt(2.0);
    // Corners are given as a fraction of the sample rate and capped at 0.5, the Nyquist limit, so
    // rates below 100 Hz still give a valid section.
    const double passFrequency = std::min(50.0 / rate, 0.5);
    const double passA0 = 1.0 + std::sin(2.0 * std::numbers::pi * passFrequency) / (2.0 * q);
    const DspRef::Biquad pass = DspRef::Biquad::setup(2, passFrequency, q, 0.0);
    const DspRef::Biquad shelf = DspRef::Biquad::setup(7, std::min(1500.0 / rate, 0.5), q, shelfDb);
    std::vector<std::vector<double>> filtered;
    for (const auto& channel : channels)
        filtered.push_back(DspRef::directFormII(
            shelf, DspRef::directFormII(pass, std::vector<double>(channel.begin(), channel.end()), passA0)));
    // The window in samples: 44100 * 0.2 = 8820. The lower bound of 1 keeps a window of 0 from
    // dividing by zero in the decay.
    const double T = std::max(rate * window, 1.0);
    const double decay = std::exp(-1.0 / T);
    // Keeps the logarithm finite for silence. With T = 8820 and one channel the result is 10 *
    // log10(2e-25 / 8820) - 0.691, about -287.1 dB, which is above the -300 floor.
    double envelope = 1e-25;
    double largest = 0.0;
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    for (size_t i = 0; i < frames; ++i) {
        double power = 0.0;
        for (const auto& channel : filtered)
            power += channel[i] * channel[i];
        // For a steady power P this sum settles near P * T, which is why the result is divided by
        // T. A window as long as the signal gets only to 1 - 1/e, about 63 percent, and so reads
        // some 2 dB lower.
        envelope = envelope * decay + power;
        largest = std::max(largest, envelope);
    }
    // A full-scale sine has a mean square of 1/2, so the factor 2 brings it to 0 dB before the
    // offset. Dividing by the channel count makes two equal channels read the same as one.
    return std::max(10.0 * std::log10(2.0 * largest / (T * static_cast<double>(channels.size()))) - 0.691, -300.0);
}

float loudnessOf(const tChannels& channels, float rate, float window, float shelfDb)
{
    // These point into the caller's vectors and are valid only while those live, which covers the
    // call below. The channels must have equal lengths, since the first one sets the frame count.
    std::vector<const float*> pointers;
    for (const auto& channel : channels)
        pointers.push_back(channel.data());
    const int frames = channels.empty() ? 0 : static_cast<int>(channels[0].size());
    return computeLoudness(pointers.data(), static_cast<int>(channels.size()), frames, rate, window, shelfDb);
}

std::vector<float> sine(double frequency, double rate, double seconds)
{
    std::vector<float> x(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    return x;
}

TEST(computeLoudness, MatchesTheDoublePrecisionSectionsAndEnvelopeWithinAHundredthOfADecibel)
{
    struct Case
    {
        const char* what;
        tChannels channels;
        float rate, window, shelfDb;
    };
    const std::vector<float> noiseL = DspRef::noise(48000, 1);
    const std::vector<float> noiseR = DspRef::noise(48000, 2);
    const std::vector<Case> cases = {
        {"1 kHz mono", {sine(1000, 44100, 1)}, 44100, 0.2f, 0},
        {"1 kHz stereo", {sine(1000, 44100, 1), sine(1000, 44100, 1)}, 44100, 0.2f, 0},
        {"1 kHz at 48 kHz", {sine(1000, 48000, 1)}, 48000, 0.2f, 0},
        {"short window", {sine(1000, 44100, 1)}, 44100, 0.01f, 0},
        {"long window", {sine(1000, 44100, 1)}, 44100, 1.0f, 0},
        {"5 kHz, shelf -10", {sine(5000, 44100, 1)}, 44100, 0.2f, -10},
        {"5 kHz, shelf +10", {sine(5000, 44100, 1)}, 44100, 0.2f, 10},
        {"30 Hz, shelf -10", {sine(30, 44100, 1)}, 44100, 0.2f, -10},
        {"30 Hz, shelf +10", {sine(30, 44100, 1)}, 44100, 0.2f, 10},
        {"stereo noise at 48 kHz", {noiseL, noiseR}, 48000, 0.4f, 3},
        {"eight channels", tChannels(8, noiseL), 48000, 0.2f, 0},
        {"silence, T 8820", {std::vector<float>(44100, 0.0f)}, 44100, 0.2f, 0},
        {"a window below one sample", {sine(1000, 44100, 0.1)}, 44100, 0.0f, 0},
    };
    for (const Case& c : cases) {
        // The float settings are widened rather than retyped as double literals, so both sides
        // work from the same value of 0.2f.
        const double expected = referenceLoudness(c.channels, c.rate, c.window, c.shelfDb);
        EXPECT_NEAR(loudnessOf(c.channels, c.rate, c.window, c.shelfDb), expected, 0.01) << c.what;
    }

    // The figures these stand for: a full-scale 1 kHz sine sits near -0.65 dB, silence near -287 dB through the
    // envelope's floor; the shelf moves a 5 kHz tone with it and a 30 Hz tone stays low whatever the shelf.
    const tChannels tone1k = {sine(1000, 44100, 1)};
    EXPECT_NEAR(loudnessOf(tone1k, 44100, 0.2f, 0), -0.65f, 0.05f);
    EXPECT_NEAR(loudnessOf({std::vector<float>(44100, 0.0f)}, 44100, 0.2f, 0), -287.1f, 0.1f);
    const tChannels tone5k = {sine(5000, 44100, 1)};
    const float flat5k = loudnessOf(tone5k, 44100, 0.2f, 0);
    // 5 kHz lies well above the shelf's 1500 Hz corner and gets nearly the full 10 dB; the bound
    // of 8 leaves room for the slope.
    EXPECT_GT(loudnessOf(tone5k, 44100, 0.2f, 10), flat5k + 8.0f);
    EXPECT_LT(loudnessOf(tone5k, 44100, 0.2f, -10), flat5k - 8.0f);
    // A second-order high-pass with its corner at 50 Hz lowers 30 Hz by about 9.4 dB, so the 6 dB
    // bound below holds with some margin.
    const tChannels tone30 = {sine(30, 44100, 1)};
    for (float shelf : {-10.0f, 0.0f, 10.0f})
        EXPECT_LT(loudnessOf(tone30, 44100, 0.2f, shelf), loudnessOf(tone1k, 44100, 0.2f, 0) - 6.0f) << shelf;
}

TEST(computeLoudness, EmptyInputGivesTheFloorAndMoreThanEightChannelsAreRefused)
{
    // Real, non-silent samples, so a result of -300 can only come from the frame count and not
    // from the data.
    const std::vector<float> samples = DspRef::noise(4410, 3);
    const float* channel = samples.data();
    EXPECT_EQ(computeLoudness(&channel, 1, 0, 44100, 0.2f, 0), -300.0f);
    EXPECT_EQ(computeLoudness(&channel, 1, -5, 44100, 0.2f, 0), -300.0f);
    EXPECT_EQ(loudnessOf({}, 44100, 0.2f, 0), -300.0f);
    // With no channels the null array must not be read, even though the frame count is positive.
    EXPECT_EQ(computeLoudness(nullptr, 0, 100, 44100, 0.2f, 0), -300.0f);
    EXPECT_EQ(computeLoudness(nullptr, -2, 100, 44100, 0.2f, 0), -300.0f);
    // Caught by hand instead of with EXPECT_THROW so that the message can be compared as well.
    try {
        loudnessOf(tChannels(9, samples), 44100, 0.2f, 0);
        ADD_FAILURE() << "nine channels were measured";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "computeLoudness: at most 8 channels");
    }
}

} // namespace

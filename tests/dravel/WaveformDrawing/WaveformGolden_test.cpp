// One stored 64 x 64 picture per waveform style, compared pixel for pixel.

#include "dravel/WaveformDrawing/DrawWaveform.h"
#include "tests/support/GoldenPicture.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace WaveformDrawing;

class WaveformGolden : public ::testing::TestWithParam<int>
{};

TEST_P(WaveformGolden, StyleMatchesItsPicture)
{
    const int style = GetParam();
    cWaveformData data;
    for (int k = 0; k < 60; ++k) {
        const float envelope = 0.5f + 0.5f * std::sin(float(k) * 0.21f);
        // (k * 7) % 11 visits 0 .. 10 out of order, so neighbouring peaks differ in height as well
        // as in sign: k = 3 gives 10, k = 4 gives 6.
        data.fPeaks.push_back(envelope * (0.3f + 0.7f * float((k * 7) % 11) / 10.0f) * (k % 2 ? 1.0f : -1.0f));
        data.fPeaks2.push_back(style == 9 ? 1.0f + 0.8f * std::cos(float(k) * 0.15f)
                                          : 0.6f * std::cos(float(k) * 0.15f));
        // The points 4, 13, 22, 31, 40, 49 and 58 get the whole parts 4, 6, 1, 3, 5, 0 and 2, each
        // with the fraction 0.5.
        data.fMarkers.push_back(k % 9 == 4 ? float(k % 7) + 0.5f : 0.0f);
    }
    data.fPosition = 41;
    data.fPhase = style == 10 ? -1.0f : 0.5f;

    sdBitmap picture;
    picture.Create(64, 64, 1);
    // An opaque backdrop, as the window's back buffer is.
    picture.DrawFilledRect(sdRect{0, 0, 64, 64}, 0x202020, 0, 255);
    // Set after the backdrop, so that the fill also reaches the two-pixel border. The waveform's
    // rectangle starts at x = 1, one pixel outside this clip.
    picture.SetClipRect(sdRect{2, 2, 60, 60});
    cDrawSpec spec;
    spec.fBitmap = &picture;
    spec.fX = 1;
    spec.fY = 6;
    spec.fWidth = 60;
    spec.fHeight = 52;
    spec.fMargin = 4;
    spec.fSmooth = style % 2 == 0;
    spec.fTwoCurves = true;
    spec.fColor = 0x40C0FF;
    spec.fColor2 = 0xFF8040;
    spec.fAlpha = 0.8f;
    spec.fStyle = eWaveformStyle(style);
    spec.fLineWidth = 2.0f;
    spec.fCount = style == 10 ? 20 : 0;
    drawWaveform(spec, data);
    DravelTest::expectGoldenPicture(picture, "style" + std::to_string(style));
}

// Range leaves out its end, so the styles are 0 .. 10.
INSTANTIATE_TEST_SUITE_P(EveryStyle, WaveformGolden, ::testing::Range(0, 11));

} // namespace

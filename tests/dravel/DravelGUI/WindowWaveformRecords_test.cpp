// The waveform records through the window's interpreter: the same pixels as WaveformDrawing's own calls on the
// same box and clip.

#include "dravel/WaveformDrawing/DrawWaveform.h"
#include "tests/dravel/DravelGUI/WindowFixture.h"
#include "tests/support/WaveformStore.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {
namespace {

using namespace WaveformDrawing;

// Draws float records through the window into 64 x 64 bitmaps and compares them byte for byte with
// bitmaps drawn by direct calls. A record's first number selects the drawing, and the rest gives
// its box, colours and sources. The direct side works out the inner box by hand, so a change in
// how the window derives it shows as a difference. The blank checks matter as much as the
// comparison, since two empty bitmaps would also be equal.
class cWindowWaveformRecords : public cWindowTest
{
protected:
    cWindowWaveformRecords()
    {
        save("app", "GUIBoot.lua", "");
        for (int k = 0; k < 40; ++k) {
            // Runs from 0.05 to 0.95: the remainder less 5 lies between -5 and 5, so k = 0 gives
            // 0.5 - 0.45.
            first.push_back(0.5f + 0.45f * float((k * 7) % 11 - 5) / 5.0f);
            second.push_back(float((k * 3) % 8) / 8.0f);
            markers.push_back(k % 9 == 4 ? 3.5f : (k % 13 == 6 ? 5.25f : 0.0f));
        }
    }
    void drawRecord(sdBitmap& target, std::vector<float> record)
    {
        // Create has to leave cleared pixels, as a caller may pass a bitmap that already holds a
        // drawing and then expect a blank result.
        target.Create(64, 64, 1);
        const int count = int(record.size());
        // The count passed on is the length before padding; the 20 zeros keep a read slightly past
        // the end inside the vector.
        record.resize(record.size() + 20, 0.0f);
        fWindow->drawFromFloatSpec(target, count, record.data(), {});
    }
    static bool samePixels(const sdBitmap& a, const sdBitmap& b)
    {
        // Compares 16384 bytes, four for each pixel, so both bitmaps must be 64 x 64.
        return std::memcmp(a._access_bits(), b._access_bits(), 64 * 64 * 4) == 0;
    }
    static bool blank(const sdBitmap& a)
    {
        for (int k = 0; k < 64 * 64; ++k)
            if (a._access_bits()[k] != 0)
                return false;
        return true;
    }

    cWaveformStore fWaveStore{fStore};
    std::vector<float> first, second, markers;
    std::unique_ptr<cTestWindow> fWindow = makeWindow();
};

TEST_F(cWindowWaveformRecords, DrawAudioWaveEqualsTheDirectCalls)
{
    // Box (8, 6, 30 x 50), margin 3, extension 4: 34 points, newest at 20.
    const int a = fWaveStore.addDescriptor(34, 20, first);
    const int b = fWaveStore.addDescriptor(34, 0, second);
    const int m = fWaveStore.addDescriptor(34, 0, markers);
    const int gain = fWaveStore.addFloat(0.9f);
    for (const int style : {0, 3, 5, 6, 7, 9}) {
        sdBitmap viaRecord;
        drawRecord(viaRecord, {1017,         8, 6, 30,       50,       0x40C0FF,    0.8f, float(a), float(b),
                               float(style), 2, 0, 0xFF8040, float(m), float(gain), -1,   0,        -60,
                               0.5f,         3, 4, 1});

        sdBitmap direct;
        direct.Create(64, 64, 1);
        // The clip is the bare box, which cuts off the four extension columns left of x = 8.
        direct.SetClipRect(sdRect{8, 6, 30, 50});
        cWaveformData::cDataSpec data;
        data.fCount = 34;
        data.fArrayIds[0] = a;
        data.fArrayIds[1] = b;
        data.fArrayIds[2] = m;
        data.fGainId = gain;
        data.fDecibelFloor = -60;
        data.fStyle = toWaveformStyle(style);
        // The extension widens the box to the left and the margin shrinks it above and below: x =
        // 8 - 4 = 4, y = 6 + 3 = 9, width 30 + 4 = 34, height 50 - 2 x 3 = 44.
        cDrawSpec spec{&direct, 4, 9, 34, 44, 3, true, true, 0x40C0FF, 0xFF8040, 0.8f, data.fStyle, 2, 0};
        drawWaveform(spec, cWaveformData(fStore, data));
        EXPECT_FALSE(blank(direct)) << style;
        EXPECT_TRUE(samePixels(viaRecord, direct)) << style;
    }
}

TEST_F(cWindowWaveformRecords, DrawSavedAudioWaveDrawsTheEntryOfItsKey)
{
    cWaveformData saved;
    saved.fPeaks = first;
    saved.fPeaks2 = second;
    saved.fMarkers = markers;
    saved.fPosition = 7;
    fWindow->savedWaveformData()[5] = saved;
    for (const int style : {1, 4, 8, 10}) {
        sdBitmap viaRecord;
        drawRecord(viaRecord, {1030, 8, 6, 30, 50, 0x40C0FF, 0xFF8040, 0.8f, float(style), 1.5f, 12, 5, 2, 10, 1});
        sdBitmap direct;
        direct.Create(64, 64, 1);
        direct.SetClipRect(sdRect{8, 6, 30, 50});
        // Margin 2 and extension 10 give x = 8 - 10 = -2, y = 8, width 40 and height 46; the width
        // matches the 40 stored values.
        cDrawSpec spec{&direct, -2, 8, 40, 46, 2, true, true, 0x40C0FF, 0xFF8040, 0.8f, toWaveformStyle(style),
                       1.5f,    12};
        drawWaveform(spec, saved);
        EXPECT_FALSE(blank(direct)) << style;
        EXPECT_TRUE(samePixels(viaRecord, direct)) << style;
    }
    sdBitmap unknown;
    // Key 6 has no entry, so nothing is drawn and no error is raised.
    drawRecord(unknown, {1030, 8, 6, 30, 50, 0x40C0FF, 0xFF8040, 0.8f, 0, 1.5f, 12, 6, 2, 10, 1});
    EXPECT_TRUE(blank(unknown));
}

// The window's own zoomable waveforms, filled as the audio procs fill them and rescaled by "scaleWaveFormDrawer",
// and its graph, through the window's interpreter.
TEST_F(cWindowWaveformRecords, ZoomableWaveformsAndTheGraphDrawTheWindowsObjects)
{
    const int id = fStore->create("Recording", 1);
    std::vector<float> values;
    for (int k = 0; k < 300; ++k)
        values.push_back(0.4f * std::sin(float(k) * 0.1f));
    fStore->setData(id, values.data(), int(values.size() * 4));
    cZoomableWaveForm& drawer = fWindow->waveformDrawers()[id];
    // Old contents of two frames in two channels, so the checks below show that the proc refilled
    // the drawer from the store.
    drawer.fChannels = 2;
    drawer.fFrames = 2;
    drawer.fSamples = {1, 1, 1, 1};
    drawer.calculateMipLevels();
    Diluculum::LuaValueList results;
    fWindow->proc("scaleWaveFormDrawer", {"scaleWaveFormDrawer", 2.0, "Recording"}, results);
    EXPECT_TRUE(results.empty());
    ASSERT_EQ(drawer.fChannels, 1);
    ASSERT_EQ(drawer.fFrames, 300u);
    for (size_t k = 0; k < 300; ++k)
        ASSERT_EQ(drawer.fSamples[k], values[k] * 2.0f) << k;
    EXPECT_EQ(drawer.fLevels.size(), 9u);
    EXPECT_EQ(drawer.fLevels[0].fMins, drawer.fSamples);

    sdBitmap viaRecord;
    drawRecord(viaRecord, {1027, 4, 6, 56, 50, float(id), 0.0f, 1.0f, 0.0f, 3, 1, 0, 1, 1, 0xFFC040});
    sdBitmap direct;
    direct.Create(64, 64, 1);
    direct.SetClipRect(sdRect{4, 6, 56, 50});
    // The record draws the curve first and the samples over it; the direct calls keep that order.
    drawer.drawCurve(direct, sdRect{4, 6, 56, 50}, 0.0f, 1.0f);
    drawer.drawSamples(direct, sdRect{4, 6, 56, 50}, 0.0f, 1.0f);
    EXPECT_FALSE(blank(direct));
    EXPECT_TRUE(samePixels(viaRecord, direct));

    drawRecord(viaRecord,
               {1012, 2, 3, 58, 50, 0.3f, 0.4f, 0.6f, 0.7f, 0.3f, 0.5f, 0.2f, 1, 0x3080FF, 1, 0xFFFFFF, 1, 0});
    direct.Create(64, 64, 1);
    cDurvexGraphDrawing graph;
    // Opacity 1 in the record corresponds to 255 in this call.
    graph.draw(direct, 2, 3, 58, 50, 0.3f, 0.4f, 0.6f, 0.7f, 0.3f, 0.5f, 0.2f, 1, 0x3080FF, 255, 0xFFFFFF, 255);
    EXPECT_FALSE(blank(direct));
    EXPECT_TRUE(samePixels(viaRecord, direct));

    // A value without a drawer changes no drawer; a drawer's value that holds a float leaves it without frames.
    fStore->setFloat(fStore->create("Other", 0), 1.0f);
    fWindow->proc("scaleWaveFormDrawer", {"scaleWaveFormDrawer", 3.0, "Other"}, results);
    EXPECT_EQ(drawer.fFrames, 300u);
    // Looking up Other must not insert an empty drawer, so the count stays 1.
    EXPECT_EQ(fWindow->waveformDrawers().size(), 1u);
    fStore->setFloat(id, 0.5f);
    fWindow->proc("scaleWaveFormDrawer", {"scaleWaveFormDrawer", 3.0, "Recording"}, results);
    EXPECT_EQ(drawer.fFrames, 0u);
    drawRecord(viaRecord, {1027, 4, 6, 56, 50, float(id), 0.0f, 1.0f, 0.0f, 3, 1, 0, 1, 1, 0xFFC040});
    EXPECT_TRUE(blank(viaRecord));
}

} // namespace
} // namespace DravelTest

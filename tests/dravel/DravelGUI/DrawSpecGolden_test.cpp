// One picture per drawing opcode, compared pixel for pixel with a stored PNG.

#include "tests/dravel/DravelGUI/DrawSpecFixture.h"
#include "tests/support/GoldenPicture.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

using namespace DrawSpecTest;
using DravelTest::expectGoldenPicture;

// One case: the name serves as the test's suffix and as the name of the stored picture, so it must
// be unique and, for gtest, made of letters, digits and underscores.
struct cGolden
{
    const char* name;
    // May hold several records back to back, such as two drawFilledRect records of nine floats
    // each.
    std::vector<float> floats;
    std::vector<std::string> strings;
};

// A short parameter text: the test names that ctest sees carry it.
void PrintTo(const cGolden& golden, std::ostream* os)
{
    *os << golden.name;
}

class DrawSpecGoldenTest : public ::testing::TestWithParam<cGolden>
{
protected:
    // Runs anew for each case. The order of the add calls fixes the model ids that the records in
    // kGoldens carry, so a new object belongs at the end.
    void SetUp() override
    {
        resources.addDefaultFontPair();
        // A two-frame bitmap of 12 x 12 frames: a diagonal gradient, then its inverse.
        bitmap.Create(12, 24, 1);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 12; ++x) {
                // y % 12 restarts the gradient in the second frame. The level is at most (11 + 11)
                // * 10 = 220 and fits a byte; x = 3, y = 14 gives (3 + 2) * 10 = 50, hence green
                // 205.
                const uint32_t level = uint32_t((x + y % 12) * 10);
                bitmap._access_bits()[y * 12 + x] = 0xFF000000u | (y < 12 ? level << 16 | 0x40 : (255 - level) << 8);
            }
        DrawSpec::cBitmapView view;
        view.bitmap = &bitmap;
        view.frameCount = 2;
        resources.bitmaps[2] = view;
        // Id 2 already holds its own copy of the view, so these changes reach id 4 alone. Both
        // views point to the same pixels.
        view.tileResize = true;
        view.border = 2;
        resources.bitmaps[4] = view;

        // The spectrum reader skips the first two ids of a list, so the two zeros are not drawn
        // and the six values from 0.1 to 1.0 are the bins.
        ids.push_back(resources.addFloatList("fft", {0, 0, 0.1f, 0.3f, 0.5f, 0.7f, 0.9f, 1.0f}));
        std::vector<float> ring;
        for (int k = 0; k < 16; ++k)
            ring.push_back(0.5f + 0.4f * float(k % 4) / 3.0f);
        ids.push_back(resources.addFloatList("ring", ring));
        std::vector<float> samples;
        // A sawtooth of 13 steps from -0.5 to 12 / 8 - 0.5 = 1.0.
        for (int k = 0; k < 60; ++k)
            samples.push_back(float(k % 13) / 8.0f - 0.5f);
        ids.push_back(resources.addData("samples", samples.data(), samples.size() * 4));
        // Two records of 40 bytes: a double position at offset 8, a float strength at 16 and three
        // floats at 20, 24 and 28. memcpy writes them without needing an aligned address in the
        // byte vector.
        std::vector<uint8_t> slices(80, 0);
        const double positions[] = {0.3, 0.7};
        for (size_t r = 0; r < 2; ++r) {
            const float strength = float(r + 1), value = 0.9f;
            std::memcpy(&slices[r * 40 + 8], &positions[r], 8);
            std::memcpy(&slices[r * 40 + 16], &strength, 4);
            for (size_t at : {20u, 24u, 28u})
                std::memcpy(&slices[r * 40 + at], &value, 4);
        }
        ids.push_back(resources.addData("slices", slices.data(), slices.size()));
        // One level list for two slices: the look-up for slice 1 returns false.
        resources.levels = {{0.2f, 0.6f, 1.0f}};
        std::vector<uint8_t> events;
        // Each event becomes eight bytes with the time first, low byte leading: 1900 is 0x076C,
        // stored as 6C 07 00 00. Two time bytes are enough for these values.
        const int notes[][3] = {{0, 36, 127}, {480, 38, 100}, {960, 42, 80}, {1440, 50, 127}, {1900, 45, 60}};
        for (const auto& [time, note, velocity] : notes)
            events.insert(events.end(),
                          {uint8_t(time), uint8_t(time >> 8), 0, 0, 0x90, uint8_t(note), uint8_t(velocity), 0});
        ids.push_back(resources.addData("events", events.data(), events.size()));
    }

    cFakeResources resources;
    sdBitmap bitmap;
    std::vector<int> ids;
};

// Model ids in the order SetUp makes them after the store's own two objects: the fft list's values take ids 2..9,
// the list itself 10; the ring's values 11..26 and the list 27; samples 28, slices 29, events 30.
constexpr float kFft = 10, kRing = 27, kSamples = 28, kSlices = 29, kEvents = 30;

// Colours travel as floats, which hold whole numbers up to 0xFFFFFF exactly. The clip cases add a
// filled rectangle to make the clip visible, and degradeRect first draws a spectrum to have
// something to degrade.
const cGolden kGoldens[] = {
    {"drawBitmapTint", {1000, 2, 2, 20, 20, 2, 0, 1, 0x808080, 1000, 30, 2, 30, 30, 4, 1, 0.7f, 0xA08060}, {}},
    {"drawText",
     {1001, 0, 0, 64, 20, -1, 0xFFFFFF, 1, 1, 1, 6, 1001, 0, 30, 64, 20, 0, 0xFFC000, 0.8f, 0, 2, 9},
     {"H\xC3\xA9llo!", "Right \xE2\x82\xAC"}},
    {"drawFilledRect", {1002, 4, 4, 40, 30, 0xFF0000, 1, 0, 0, 1002, 20, 20, 40, 40, 0x0080FF, 0.5f, 0, 0}, {}},
    {"drawRect", {1003, 4, 4, 50, 40, 3, 0x00FF00, 1, 0, 1003, 20, 20, 30, 30, 1, 0xFFFFFF, 0.6f, 0}, {}},
    {"drawLine", {1004, 4, 60, 20, 4, 0xFFFFFF, 1, 4.5f, 2.5f, 40, 50, 60, 10, 30, 30}, {}},
    {"drawPolygon", {1005, 32, 2, 62, 24, 0xFF8040, 0.9f, 5, 0, 50, 62, 14, 62, 2, 24}, {}},
    {"drawCircle", {1006, 20, 20, 16, 10, 0x40FF40, 1, 3, 0, 1006, 40, 40, 18, 18, 0x4040FF, 0.7f, -1, 0}, {}},
    {"pushClipRect", {1007, 10, 10, 30, 30, 0, 0, 0, 0, 1002, 0, 0, 64, 64, 0xFF00FF, 1, 0, 0}, {}},
    {"popClipRect", {1007, 10, 10, 30, 30, 0, 0, 0, 0, 1008, 1002, 20, 20, 40, 40, 0x00FFFF, 0.5f, 0, 0}, {}},
    {"degradeRect", {1018, 0, 0, 64, 64, kFft, 6, 0, 2, 0, 1009, 8, 8, 48, 48, 0.3f, 0.4f, 0.5f, 0.8f}, {}},
    {"drawVectorKnob", {1010, 32, 32, 24, 225, 0xFFFFFF, 1, 4, 5}, {}},
    {"drawVectorDial", {1011, 32, 32, 24, -135, 90, 0x30C0FF, 1, 5}, {}},
    {"drawTextInRect", {1013, 2, 2, 60, 60, 0, 0xFFFFFF, 1, 0, 0, 27}, {"wrapped text over lines ok"}},
    {"drawRectBars", {1014, 2, 2, 60, 60, 0xFFFF00, 0.9f, 4, 10, 0, 60, 10, 50, 20, 40, 30, 70}, {}},
    {"drawMidiData",
     {1015, 0, 0, 64, 30, 0xFFFFFF, 1, 1, kEvents, 0, 8, 1015, 0, 32, 64, 30, 0xFF8000, 1, 1, kEvents, 1, 8},
     {}},
    {"drawMusicalGrid", {1016, 2, 0, 60, 64, 0xFFFFFF, 0.6f, 8, 0.7f, 4}, {}},
    {"drawFFT", {1018, 2, 0, 60, 30, kFft, 6, 1, 2, 0, 1018, 2, 32, 60, 30, kFft, 6, 2, 1, 0x40FF80}, {}},
    {"drawSpliceAudio",
     {1019, 2, 2, 60, 60, 0xFFFFFF, 0.8f, 0xFF0000, 1, kSamples, kSlices, 0.5f, 0.5f, 0.5f, 1, 0, 0, 0},
     {}},
    {"drawGonioRing", {1020, 0, 0, 63, 63, 1.5f, 0x80FF80, 1, kRing, kRing, 16, 1}, {}},
    {"drawFilledCircle", {1022, 32, 32, 20, 0x806040, 1, 1022, 40, 40, 12.5f, 0x4080FF, 0.6f}, {}},
    {"drawRoundedRect", {1028, 4, 4, 56, 40, 8, 2, 0xFFFFFF, 1, 1028, 10, 30, 44, 28, 10, 0, 0xFF4080, 0.7f}, {}},
    {"drawPartiallyRoundedRect", {1029, 4, 4, 56, 56, 16, 0x40C0FF, 1, 5}, {}},
};

TEST_P(DrawSpecGoldenTest, MatchesItsPicture)
{
    const cGolden& golden = GetParam();
    sdBitmap picture;
    makeTarget(picture, 64, 64, 0xFF202020u);
    cList list;
    list.floats = golden.floats;
    list.strings = golden.strings;
    // Stops before drawing if the ids have shifted, because the records would then name the wrong
    // objects.
    ASSERT_EQ(ids, (std::vector<int>{int(kFft), int(kRing), int(kSamples), int(kSlices), int(kEvents)}));
    draw(resources, picture, list);
    expectGoldenPicture(picture, golden.name);
    // Without this, an empty drawing would pass against an equally empty stored picture.
    EXPECT_GT(pixelsNot(picture, 0xFF202020u), 0) << "the picture shows nothing";
}

INSTANTIATE_TEST_SUITE_P(EveryDrawnOpcode, DrawSpecGoldenTest, ::testing::ValuesIn(kGoldens),
                         [](const ::testing::TestParamInfo<cGolden>& info) { return std::string(info.param.name); });

} // namespace

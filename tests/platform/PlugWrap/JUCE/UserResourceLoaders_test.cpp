// The user-resource cache's loaders and bitmap calculations, reached the way the window reaches them: a key for
// a file or a bitmap spec, an entry of the real globals' cache, acquire.

#include "dravel/DravelGUIUtils/DravelGUIUtils.h"
#include "dravel/DravelGUIUtils/cDravelGUIBitmap.h"
#include "platform/PlugWrap/JUCE/DravelUserResourceFuncs.h"
#include "platform/PlugWrap/JUCE/cDravelGUIFont.h"
#include "platform/PlugWrap/JUCE/cDravelSampleData.h"
#include "tests/support/JuceShutdown.h"
#include "tests/support/PngWriter.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/UserResourceGlobals.h"
#include "tests/support/qvac/QvacWriter.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

namespace {

using namespace DravelTest;

// w x h opaque pixels, each a different colour; 0xAARRGGBB.
std::vector<uint32_t> patternPixels(int w, int h)
{
    // The factors are odd, so each channel takes 256 values before it repeats and the colours
    // differ for up to 256 pixels. Pixel 1 is 0xFF25F449: 37, 255 - 11 and 73.
    std::vector<uint32_t> pixels;
    for (int i = 0; i < w * h; ++i)
        pixels.push_back(0xFF000000u | uint32_t(i * 37 % 256) << 16 | uint32_t(255 - i * 11 % 256) << 8 |
                         uint32_t(i * 73 % 256));
    return pixels;
}

std::vector<uint8_t> pngOf(int w, int h, const std::vector<uint32_t>& pixels)
{
    cPngImage png;
    png.w = uint32_t(w);
    png.h = uint32_t(h);
    // The shifts put the samples in the order red, green, blue, alpha, so 0xFF25F449 is written as
    // 25, F4, 49, FF.
    for (uint32_t p : pixels)
        for (int shift : {16, 8, 0, 24})
            png.samples.push_back(uint16_t(p >> shift & 0xFF));
    return writePng(png);
}

std::vector<uint8_t> jpegOf(int w, int h)
{
    // The image is cleared to black. JPEG is lossy, so the tests compare only the size of what
    // comes back, never its pixels.
    juce::Image image(juce::Image::RGB, w, h, true);
    juce::JPEGImageFormat format;
    juce::MemoryOutputStream out;
    EXPECT_TRUE(format.writeImageToStream(image, out));
    const auto* data = static_cast<const uint8_t*>(out.getData());
    return std::vector<uint8_t>(data, data + out.getDataSize());
}

std::vector<uint32_t> pixelsOf(const sdBitmap& bitmap)
{
    const uint32_t* bits = bitmap._access_bits();
    // Reads the rows as one unbroken run of width x height pixels. The cast comes first so that
    // the product is formed in size_t.
    return std::vector<uint32_t>(bits, bits + size_t(bitmap.GetWidth()) * bitmap.GetHeight());
}

// Colour processing as the raster's formulas state it, one pixel at a time.
uint32_t processed(uint32_t p, const float v[9])
{
    // Works in 8-bit fixed point. A v[0] of -1 gives k = 256 and moves each channel fully to luma,
    // which is grey; 0.5 gives -128 and pushes it away from luma by half its distance.
    const int k = int(std::trunc(v[0] * -256.0f));
    // The weights add up to 256 and leave blue out. For 0xFF204080 this is (72 * 32 + 184 * 64) >>
    // 8 = 55.
    const int luma = (72 * int(p >> 16 & 0xFF) + 184 * int(p >> 8 & 0xFF)) >> 8;
    uint32_t out = p & 0xFF000000u;
    for (int c = 0; c < 3; ++c) { // red, green, blue
        const int shift = 16 - 8 * c;
        const int gain = int(std::trunc(v[3 + c] * v[1] * 256.0f));
        const int offset = int(std::trunc((v[6 + c] + v[2]) * 256.0f));
        int x = int(p >> shift & 0xFF);
        if (v[0] != 0)
            x += ((luma - x) * k) >> 8;
        // With the first colour case, red 32 and luma 55 first give 32 - 12 = 20, as the shift
        // rounds down. Gain 276 makes that 21 and offset 38 makes it 59. The clamp keeps a channel
        // from spilling into its neighbour.
        out |= uint32_t(std::clamp(offset + ((gain * x) >> 8), 0, 255)) << shift;
    }
    return out;
}

// Runs each test on globals whose resource functions come from the real filler. Tests write files
// with put, build keys with fileKey or specKey, and load through acquire, so the cache and its
// usage count take part.
class UserResourceLoaders : public cUserResourceGlobalsFixture
{
protected:
    UserResourceLoaders() : cUserResourceGlobalsFixture(&dravelGlobals_InitUserResourceFuncs) {}

    // Files are found by flat name through the scan, which a fresh globals object makes.
    void put(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // The file must be there and the old scan forgotten before new globals are made, or the
        // name would not be found. Each put therefore also starts with a new cache, which is why
        // tests write their files before they load or count anything.
        putBytes("app", name, bytes);
        fGlobals.reset();
        resetFileScanCache();
        fGlobals = getDravelGlobals();
    }
    std::string fileKey(int type, const std::string& name)
    {
        // The type is the index into the loader list: 0 bitmap, 1 font, 2 sample.
        return fGlobals->makeUserResourceKey(type, "app", name.c_str(), true, "");
    }
    // The key of a bitmap spec, as the window builds it: the image's key followed by the spec's steps.
    std::string specKey(const std::string& spec, bool retina = false, bool halveFirst = false)
    {
        std::string name, steps;
        parseBitmapCommandSpec(spec, name, steps, retina, nullptr, halveFirst);
        return fileKey(0, name) + steps;
    }
    template <typename tResource> std::shared_ptr<tResource> acquire(const std::string& key)
    {
        // A resource of another type fails the test with its key and comes back as null. The use
        // taken here is not given back; a caller that wants that calls release on the cache entry.
        auto resource = std::dynamic_pointer_cast<tResource>(fGlobals->getCachedUserResource(key)->acquire(false));
        EXPECT_TRUE(resource) << key;
        return resource;
    }
    std::shared_ptr<cDravelGUIBitmap> bitmap(const std::string& key) { return acquire<cDravelGUIBitmap>(key); }
};

TEST_F(UserResourceLoaders, TheFillerSetsThreeLoadersAndSixCalculations)
{
    // Both lists start with a wrong length, 5 and 1, to show that the filler sets the sizes itself
    // and leaves no old entries behind.
    std::vector<tUserResourceFunc> loaders(5, nullptr);
    std::vector<tUserCalculationFunc> calculations(1, nullptr);
    dravelGlobals_InitUserResourceFuncs(loaders, calculations);
    EXPECT_EQ(loaders, (std::vector<tUserResourceFunc>{&dravelLoadBitmap, &dravelLoadFont, &dravelLoadSample}));
    EXPECT_EQ(calculations, std::vector<tUserCalculationFunc>(6, &dravelProcessBitmap));
}

TEST_F(UserResourceLoaders, BitmapsTakeTheirNameHintsAndCountTheirPixels)
{
    put("photo.JPG", jpegOf(24, 10));
    put("photo.png", jpegOf(24, 10));
    put("knob__fc4xp2screen_2x.png", pngOf(8, 16, patternPixels(8, 16)));
    // This counter is not reset with the globals, so the test compares the difference.
    const int64_t before = s_info_pixeldata_loaded.load();

    // Capitals still name a JPEG; the same bytes under another extension go to the raster's decoder.
    const auto photo = bitmap(fileKey(0, "photo.JPG"));
    EXPECT_EQ(photo->fBitmap.GetWidth(), 24);
    EXPECT_EQ(photo->fBitmap.GetHeight(), 10);
    EXPECT_EQ(errorOf([&] { bitmap(fileKey(0, "photo.png")); }), "cDravelGUIBitmap could not create bitmap from data");
    // Four bytes for each pixel, 960 in all; the refused photo.png adds nothing.
    EXPECT_EQ(fGlobals->getUserResourceCacheUsage(), 24 * 10 * 4);

    const auto knob = bitmap(fileKey(0, "knob__fc4xp2screen_2x.png"));
    EXPECT_EQ(pixelsOf(knob->fBitmap), patternPixels(8, 16));
    // The hints come from the name: fc4 is four frames, xp2 two extra pixels, screen the blend,
    // and _2x the scaling, which turns 8 pixels into a DPI width of 4.
    EXPECT_EQ(knob->fFrameCount, 4);
    EXPECT_EQ(knob->fExtraPixels, 2);
    EXPECT_EQ(knob->fBlend, SD_BLEND_SCREEN);
    EXPECT_FALSE(knob->fTileResize);
    EXPECT_EQ(knob->fBitmap.GetDPIScaling(), 2.0f);
    EXPECT_EQ(knob->fBitmap.GetDPIWidth(), 4);
    EXPECT_EQ(fGlobals->getUserResourceCacheUsage(), 24 * 10 * 4 + 8 * 16 * 4);
    EXPECT_EQ(s_info_pixeldata_loaded.load() - before, 24 * 10 * 4 + 8 * 16 * 4);
}

TEST_F(UserResourceLoaders, FontsFromGlyphSheetsAndTheBuiltInFontForAnEmptyFile)
{
    put("gen_font9.png", {});
    const std::vector<uint8_t> sheet = pngOf(64, 12, std::vector<uint32_t>(64 * 12, 0xFF000000u));
    put("big__add_2x.png", sheet);
    put("broken.png", {'n', 'o', 'n', 'e'});

    const auto builtIn = acquire<cDravelGUIFont>(fileKey(1, "gen_font9.png"));
    sdFont reference;
    reference.CreateDefault(0);
    ASSERT_TRUE(builtIn->fFont.object);
    EXPECT_EQ(builtIn->fFont.GetBitmapHeight(), reference.GetBitmapHeight());
    EXPECT_EQ(builtIn->fBlend, SD_BLEND_COLOR);
    // The built-in font counts as no usage. A glyph sheet counts the bytes of its file, not its
    // pixels, so the sum below is the size of one PNG.
    EXPECT_EQ(fGlobals->getUserResourceCacheUsage(), 0);

    const auto big = acquire<cDravelGUIFont>(fileKey(1, "big__add_2x.png"));
    EXPECT_TRUE(big->fFont.object);
    EXPECT_EQ(big->fBlend, SD_BLEND_ADD);
    EXPECT_EQ(fGlobals->getUserResourceCacheUsage(), int(sheet.size()));

    EXPECT_EQ(errorOf([&] { acquire<cDravelGUIFont>(fileKey(1, "broken.png")); }),
              "dravelLoadFont could not create font from data: broken.png");
}

// One row of the resize table. Width and height are those of the whole bitmap, with all frames
// stacked.
struct cSizeCase
{
    const char* spec;
    bool retina;
    bool halveFirst;
    int width, height;
    float dpiScaling;
};

TEST_F(UserResourceLoaders, ResizeHalveAndDoubleTable)
{
    put("strip__fc4.png", pngOf(8, 16, patternPixels(8, 16))); // four frames of 8 x 4
    put("square.png", pngOf(4, 4, patternPixels(4, 4)));
    put("wide.png", pngOf(16, 8, patternPixels(16, 8)));
    // A resize height is for one frame: 100 x 4 frames = 400, or 800 with retina, while the width
    // stops at 16000. Sizes of zero or less end at 1 x 1 for the whole bitmap. halfRes without a
    // number halves once, 0 or less not at all, and 3 on a 4 x 4 image stops at 2 x 2. An odd side
    // rounds down, 5 to 2.
    const cSizeCase cases[] = {
        {"strip__fc4.png|resize 20000 100", false, false, 16000, 400, 1.0f},
        {"strip__fc4.png|resize 20000 100", true, false, 16000, 800, 2.0f},
        // Without a height the frame keeps its aspect ratio: (16 / 4) x 4 / 8.
        {"strip__fc4.png|resize 4", false, false, 4, 8, 1.0f},
        {"strip__fc4.png|resize 4 3", true, false, 8, 24, 2.0f},
        {"strip__fc4.png|resize 0 0", false, false, 1, 1, 1.0f},
        {"strip__fc4.png|resize -5 -5", false, false, 1, 1, 1.0f},
        {"square.png|halfRes 3", false, false, 2, 2, 0.5f},
        {"wide.png|halfRes ", false, false, 8, 4, 0.5f},
        {"wide.png|halfRes 2", false, false, 4, 2, 0.25f},
        {"wide.png|halfRes 0", false, false, 16, 8, 1.0f},
        {"wide.png|halfRes -1", false, false, 16, 8, 1.0f},
        {"wide.png", false, true, 8, 4, 0.5f},
        {"wide.png|resize 10 5|halfRes ", false, false, 5, 2, 0.5f},
    };
    for (const cSizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spec << " retina " << c.retina << " halveFirst " << c.halveFirst);
        const std::string key = specKey(c.spec, c.retina, c.halveFirst);
        const auto made = bitmap(key);
        EXPECT_EQ(made->fBitmap.GetWidth(), c.width);
        EXPECT_EQ(made->fBitmap.GetHeight(), c.height);
        EXPECT_EQ(made->fBitmap.GetDPIScaling(), c.dpiScaling);
        // The rfind is a test for a leading "strip": the frame count survives resizing, even down
        // to a height of 1.
        EXPECT_EQ(made->fFrameCount, std::string(c.spec).rfind("strip", 0) == 0 ? 4 : 1);
        // Gives back the use that bitmap() took on this entry.
        fGlobals->getCachedUserResource(key)->release();
    }

    // Doubling for a 2x variant, which only the window's bitmap loading asks for.
    const auto doubled = bitmap(fileKey(0, "wide.png") + "|||e");
    // Pixels and scaling double together, so the DPI width stays at the 16 of the source.
    EXPECT_EQ(doubled->fBitmap.GetWidth(), 32);
    EXPECT_EQ(doubled->fBitmap.GetHeight(), 16);
    EXPECT_EQ(doubled->fBitmap.GetDPIScaling(), 2.0f);
    EXPECT_EQ(doubled->fBitmap.GetDPIWidth(), 16);
}

struct cColourCase
{
    const char* command;
    // In the order processed() reads them: v[0] moves towards or away from luma, v[1] is a gain
    // and v[2] an offset for all channels, then come three gains and three offsets for red, green
    // and blue. color takes hundredths, so 50 is 0.5; colorMul sets only the three gains, in
    // 255ths.
    float values[9];
};

TEST_F(UserResourceLoaders, ColourCommandsMatchTheProcessFormulas)
{
    constexpr int kW = 9, kH = 7;
    put("tile.png", pngOf(kW, kH, patternPixels(kW, kH)));
    const cColourCase cases[] = {
        {"color 50 120 10 90 100 110 5 0 -5", {0.5f, 1.2f, 0.1f, 0.9f, 1.0f, 1.1f, 0.05f, 0.0f, -0.05f}},
        // Fewer numbers: the rest keep their identity.
        {"color -100", {-1.0f, 1, 0, 1, 1, 1, 0, 0, 0}},
        {"color 0 150 -20", {0, 1.5f, -0.2f, 1, 1, 1, 0, 0, 0}},
        {"colorMul 255 128 0", {0, 1, 0, 1.0f, 128 / 255.0f, 0.0f, 0, 0, 0}},
        {"colorMul 64", {0, 1, 0, 64 / 255.0f, 1, 1, 0, 0, 0}},
        {"colorMul ", {0, 1, 0, 1, 1, 1, 0, 0, 0}},
    };
    for (const cColourCase& c : cases) {
        SCOPED_TRACE(c.command);
        std::vector<uint32_t> want = patternPixels(kW, kH);
        for (uint32_t& p : want)
            p = processed(p, c.values);
        const auto made = bitmap(specKey(std::string("tile.png|") + c.command));
        // The match is exact, so processed() has to truncate and shift at the same places as the
        // raster; a rounding change in either one shows up here.
        EXPECT_EQ(pixelsOf(made->fBitmap), want);
    }
    // The reference is not the identity where it matters.
    EXPECT_NE(processed(0xFF204080u, cases[0].values), 0xFF204080u);
}

TEST_F(UserResourceLoaders, UnknownKindGivesAnUnchangedCopyAndATrace)
{
    put("tile__tr.png", pngOf(5, 3, patternPixels(5, 3)));
    const std::string key = fileKey(0, "tile__tr.png") + "|||g7";
    cTraceCapture capture;
    int usage = 0;
    // Called directly, since kind 6 is one past the last of the six registered calculations, 0 to
    // 5.
    const auto made = std::dynamic_pointer_cast<cDravelGUIBitmap>(dravelProcessBitmap(key, 6, usage));
    ASSERT_TRUE(made);
    EXPECT_EQ(pixelsOf(made->fBitmap), patternPixels(5, 3));
    // The copy also takes over the tile hint that __tr gave the source.
    EXPECT_TRUE(made->fTileResize);
    EXPECT_EQ(usage, 5 * 3 * 4);
    // The carriage return pins the end of the line: nothing may follow the key.
    EXPECT_EQ(capture.linesContaining("[ERROR] dravelProcessBitmap error: " + key + "\r").size(), 1u);

    // The source stays cached apart from the copy.
    const auto source = bitmap(fileKey(0, "tile__tr.png"));
    EXPECT_NE(&source->fBitmap, &made->fBitmap);
    // Nothing stands before the steps in this key, so there is no source to load.
    EXPECT_EQ(errorOf([&] { dravelProcessBitmap("|||a5", 0, usage); }),
              "dravelProcessBitmap without a source bitmap: |||a5");
}

// Notes which decoder was chosen and what it was handed, and decodes nothing. The fixed results,
// 1000 frames of 1 channel and 300 of 2, let the test tell the two routes apart.
class cRecordingSampleLoader : public iDravelSampleLoader
{
public:
    cDecodedSample decodeQVAC(const std::shared_ptr<iZVResourceInputStream>& stream) override
    {
        calls.push_back("qvac " + std::to_string(stream ? stream->GetSize() : -1));
        return {nullptr, 1000, 1};
    }
    cDecodedSample decodeAudioFile(const std::vector<uint8_t>& bytes) override
    {
        calls.push_back("file " + std::string(bytes.begin(), bytes.end()));
        return {nullptr, 300, 2};
    }
    std::vector<std::string> calls;
};

TEST_F(UserResourceLoaders, SamplesGoToTheRegisteredLoaderByExtension)
{
    put("kick.QVAC", {'q', 'v'});
    put("kick", {'r', 'i', 'f', 'f'});
    // Has to come before a loader is registered. The same key loads further down, so a failed load
    // does not stick to its cache entry.
    EXPECT_EQ(errorOf([&] { acquire<cDravelSampleData>(fileKey(2, "kick")); }), "no sample loader registered");

    auto loader = std::make_shared<cRecordingSampleLoader>();
    setDravelSampleLoader(loader);
    const auto qvac = acquire<cDravelSampleData>(fileKey(2, "kick.QVAC"));
    const auto file = acquire<cDravelSampleData>(fileKey(2, "kick"));
    // The registration lives outside the fixture, so it is taken back here and does not reach
    // later tests.
    setDravelSampleLoader(nullptr);
    EXPECT_EQ(loader->calls, (std::vector<std::string>{"qvac 2", "file riff"}));
    EXPECT_EQ(qvac->fFrames, 1000);
    EXPECT_EQ(file->fChannels, 2);
    // Frames x channels x 4 bytes: 4000 + 2400. The count comes from the reported sizes, as the
    // samples themselves are null.
    EXPECT_EQ(fGlobals->getUserResourceCacheUsage(), 1000 * 1 * 4 + 300 * 2 * 4);
}

// The application's loader decodes qvac user resources whole.
TEST_F(UserResourceLoaders, TheApplicationsLoaderDecodesQvac)
{
    for (const int channels : {1, 2}) {
        const std::vector<uint8_t> qvac = DravelTest::qvacOfTones(channels, 1234, 3, 3);
        const std::string name = "tone" + std::to_string(channels) + ".qvac";
        // Replaces the globals, so each round loads into an empty cache.
        put(name, qvac);
        setDravelSampleLoader(createAudioSampleLoader());
        const auto sample = acquire<cDravelSampleData>(fileKey(2, name));
        setDravelSampleLoader(nullptr);
        EXPECT_EQ(sample->fFrames, 1234) << channels;
        EXPECT_EQ(sample->fChannels, channels);
    }
}

} // namespace

// The OpenGL presenter on a real context (Mesa's software renderer under the virtual display), drawing into a frame
// buffer the test reads back: the projection, the colour of a back-buffer pixel on screen, overlapping dirty
// rectangles drawn once each (additive blending shows any pixel drawn twice), and a collection too fragmented for
// 16-bit indices.

#include "platform/PlugWrap/JUCE/JuceWrapOpenGLRenderer.h"
#include "tests/support/GLFixture.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace juce::gl;

// A back buffer of the texture's size, as the view keeps one; rectangles point into it.
struct cBackBuffer
{
    cBackBuffer(int w, int h) : width(w), height(h), words(static_cast<size_t>(w * h), 0xFF000000u) {}

    void fill(int x, int y, int w, int h, uint32_t argb)
    {
        for (int row = y; row < y + h; ++row)
            for (int col = x; col < x + w; ++col)
                words[static_cast<size_t>(row * width + col)] = argb;
    }
    PlugWrap::cPixelDataRect rect(int x, int y, int w, int h) const
    {
        PlugWrap::cPixelDataRect r;
        r.fX = x;
        r.fY = y;
        r.fWidth = w;
        r.fHeight = h;
        r.fRowBytes = width * 4;
        r.fPixels = reinterpret_cast<const uint8_t*>(&words[static_cast<size_t>(y * width + x)]);
        return r;
    }

    int width, height;
    std::vector<uint32_t> words;
};

QuadCollection quadsOf(const std::vector<PlugWrap::cPixelDataRect>& rects)
{
    QuadCollection quads;
    for (const auto& r : rects)
        quads += Quad(r.fX, r.fY, r.fX + r.fWidth, r.fY + r.fHeight);
    return quads;
}

using OpenGLRenderer = DravelTest::cGLFixture;

TEST(OpenGLRendererProjection, MapsTheTextureCornersToClipSpace)
{
    const std::array<float, 16> m = JuceWrapOpenGLRenderer::projection(400, 300);
    auto apply = [&](float x, float y) {
        return std::array<float, 2>{m[0] * x + m[4] * y + m[12], m[1] * x + m[5] * y + m[13]};
    };
    EXPECT_EQ(apply(0, 0), (std::array<float, 2>{-1, 1}));
    EXPECT_EQ(apply(400, 300), (std::array<float, 2>{1, -1}));
    EXPECT_EQ(apply(200, 150), (std::array<float, 2>{0, 0}));
}

TEST_F(OpenGLRenderer, ABackBufferPixelKeepsItsColourOnScreen)
{
    cBackBuffer back(8, 4);
    back.fill(0, 0, 8, 4, 0xFF102030u);
    run([&] {
        DravelTest::cGLTarget target(8, 4);
        JuceWrapOpenGLRenderer renderer;
        renderer.setTextureSize(8, 4);
        const std::vector<PlugWrap::cPixelDataRect> rects{back.rect(0, 0, 8, 4)};
        auto quads = quadsOf(rects);
        renderer.renderToScreen(rects, quads);
        const auto shown = target.read();
        for (uint32_t word : shown)
            ASSERT_EQ(word, 0xFF102030u);
    });
}

TEST_F(OpenGLRenderer, OverlappingRectanglesAreUploadedBothAndDrawnOnce)
{
    cBackBuffer back(16, 8);
    back.fill(0, 0, 8, 8, 0xFF400000u);
    back.fill(4, 2, 8, 4, 0xFF004000u);
    const std::vector<PlugWrap::cPixelDataRect> rects{back.rect(0, 0, 8, 8), back.rect(4, 2, 8, 4)};
    run([&] {
        DravelTest::cGLTarget target(16, 8);
        JuceWrapOpenGLRenderer renderer;
        renderer.setTextureSize(16, 8);
        auto quads = quadsOf(rects);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        renderer.renderToScreen(rects, quads);
        glDisable(GL_BLEND);
        const auto shown = target.read();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                uint32_t expected = 0xFF000000u;
                if (x < 8)
                    expected = 0xFF400000u;
                if (x >= 4 && x < 12 && y >= 2 && y < 6)
                    expected = 0xFF004000u;
                ASSERT_EQ(shown[static_cast<size_t>(y * 16 + x)], expected) << x << "," << y;
            }
    });
}

// The view's back buffer grew past the texture (a plug size change the editor's size did not follow): the parts
// inside the texture are uploaded from rows of the buffer's width, the rest is left out, and no OpenGL error ends
// the presentation.
TEST_F(OpenGLRenderer, RectanglesReachingPastTheTextureAreClippedToIt)
{
    cBackBuffer back(10, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            back.fill(x, y, 1, 1, 0xFF000000u | uint32_t(x * 20) << 16 | uint32_t(y * 40) << 8);
    const std::vector<PlugWrap::cPixelDataRect> rects{back.rect(0, 0, 10, 6), back.rect(8, 0, 2, 2),
                                                      back.rect(6, 3, 4, 3)};
    run([&] {
        DravelTest::cGLTarget target(8, 4);
        JuceWrapOpenGLRenderer renderer;
        renderer.setTextureSize(8, 4);
        QuadCollection quads;
        quads += Quad(0, 0, 8, 4);
        renderer.renderToScreen(rects, quads);
        const auto shown = target.read();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(shown[static_cast<size_t>(y * 8 + x)], back.words[static_cast<size_t>(y * 10 + x)])
                    << x << "," << y;
    });
}

// 130 rows cut by 128 columns: 16640 quads, more than 16-bit indices reach; the whole texture is drawn instead.
TEST_F(OpenGLRenderer, AFragmentedCollectionPastTheIndexRangeDrawsTheWholeTexture)
{
    constexpr int kW = 256, kH = 130;
    cBackBuffer back(kW, kH);
    back.fill(0, 0, kW, kH, 0xFF336699u);
    QuadCollection quads;
    for (int y = 0; y < kH; ++y)
        quads += Quad(0, y, kW, y + 1);
    for (int x = 1; x < kW; x += 2)
        quads -= Quad(x, 0, x + 1, kH);
    ASSERT_GT(quads.size(), Mesh::kMaxQuads);
    run([&] {
        DravelTest::cGLTarget target(kW, kH);
        JuceWrapOpenGLRenderer renderer;
        renderer.setTextureSize(kW, kH);
        renderer.renderToScreen({back.rect(0, 0, kW, kH)}, quads);
        const auto shown = target.read();
        // The first quad past the range, and a column no quad covers.
        EXPECT_EQ(shown[static_cast<size_t>(128 * kW + 0)], 0xFF336699u);
        EXPECT_EQ(shown[static_cast<size_t>(129 * kW + 1)], 0xFF336699u);
    });
}

} // namespace

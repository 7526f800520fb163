// The OpenGL presenter's frame for 20 dirty 32 x 32 rectangles (sub-image uploads, their quads drawn) against the
// full frame of a 1280 x 800 window (the whole back-buffer image uploaded, one quad over it), in the same run.
// Needs a display with OpenGL 3.3: run it under xvfb-run (Mesa's software renderer) or on a desktop.

#include "dravel/lua/iDravelGlobals.h"
#include "platform/PlugWrap/JUCE/JuceWrapOpenGLRenderer.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/UnusedResourceGlobals.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

// No shader files: the presenter uses its built-in shaders.
class cNoShaderGlobals : public cUnusedResourceGlobals
{
public:
    bool resourceExists(const char*, const char*, bool) override { return false; }
};

struct cScene
{
    cScene() : pixels(static_cast<size_t>(kWidth * kHeight)), image(juce::Image::ARGB, kWidth, kHeight, false)
    {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                pixels[static_cast<size_t>(y * kWidth + x)] = 0xFF000000u | static_cast<uint32_t>(x * 7 + y * 13);
        juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(data.getLinePointer(y), &pixels[static_cast<size_t>(y * kWidth)], kWidth * 4);
        for (int i = 0; i < 20; ++i) {
            PlugWrap::cPixelDataRect r;
            r.fX = (i * 61) % (kWidth - 32);
            r.fY = (i * 37) % (kHeight - 32);
            r.fWidth = 32;
            r.fHeight = 32;
            r.fRowBytes = kWidth * 4;
            r.fPixels = reinterpret_cast<const uint8_t*>(&pixels[static_cast<size_t>(r.fY * kWidth + r.fX)]);
            rects.push_back(r);
        }
    }
    std::vector<uint32_t> pixels;
    juce::Image image;
    std::vector<PlugWrap::cPixelDataRect> rects;
};

cScene* gScene = nullptr;

void dirtyRectangles(benchmark::State& state)
{
    DravelTest::cGLTarget target(kWidth, kHeight);
    JuceWrapOpenGLRenderer renderer;
    renderer.setTextureSize(kWidth, kHeight);
    for (auto _ : state) {
        QuadCollection quads;
        for (const auto& r : gScene->rects)
            quads += Quad(r.fX, r.fY, r.fX + r.fWidth, r.fY + r.fHeight);
        renderer.renderToScreen(gScene->rects, quads);
        juce::gl::glFinish();
    }
}
BENCHMARK(dirtyRectangles)->Unit(benchmark::kMicrosecond);

void fullTexture(benchmark::State& state)
{
    DravelTest::cGLTarget target(kWidth, kHeight);
    JuceWrapOpenGLRenderer renderer;
    const std::vector<PlugWrap::cPixelDataRect> none;
    for (auto _ : state) {
        renderer.updateTexture(gScene->image);
        QuadCollection quads;
        quads += Quad(0, 0, kWidth, kHeight);
        renderer.renderToScreen(none, quads);
        juce::gl::glFinish();
    }
}
BENCHMARK(fullTexture)->Unit(benchmark::kMicrosecond);

} // namespace

// As in the OpenGL tests: JUCE 7.0.5 never frees the X visual of an OpenGL context, and Mesa's software driver keeps
// blocks of a context until it is unloaded; the sanitizer build's leak check passes over those blocks only.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:juce::OpenGLContext::CachedImage::CachedImage\n"
           "leak:swrast_dri.so\n";
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // As an application: JUCE then installs its X error handlers (a virtual display lacks some atoms).
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI juce;
    auto globals = std::make_shared<cNoShaderGlobals>();
    setDravelGlobalsFactory([globals] { return globals; });
    cScene scene;
    gScene = &scene;
    {
        DravelTest::cGLTestContext gl;
        gl.run([] { benchmark::RunSpecifiedBenchmarks(); });
    }
    setDravelGlobalsFactory({});
    benchmark::Shutdown();
    return 0;
}

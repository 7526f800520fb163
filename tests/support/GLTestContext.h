#pragma once
// An OpenGL 3.2 core context of the virtual display, on a small window of its own: run() executes a function on
// the context's thread with the context current, waits for it, and passes its exception back. Drawing goes to a
// frame buffer of the test's own (cGLTarget), which reads back as 0xAARRGGBB words, top row first.

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <vector>

#include <dlfcn.h>
#include <juce_opengl/juce_opengl.h>
#include <link.h>

namespace DravelTest {

// Keeps the loaded Mesa drivers in memory until the process ends. The driver is unloaded when the display closes,
// and the blocks its globals pointed to would then look leaked to the leak checker at exit.
inline void pinOpenGLDrivers()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "_dri.so") != nullptr)
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

class cGLTestContext
{
public:
    cGLTestContext()
    {
        fWindow.setSize(64, 64);
        fContext.setOpenGLVersionRequired(juce::OpenGLContext::openGL3_2);
        fContext.setComponentPaintingEnabled(false);
        fContext.setContinuousRepainting(false);
        fContext.attachTo(fWindow);
        fWindow.addToDesktop(0);
        fWindow.setVisible(true);
    }
    ~cGLTestContext() { fContext.detach(); }
    cGLTestContext(const cGLTestContext&) = delete;
    cGLTestContext& operator=(const cGLTestContext&) = delete;

    void run(const std::function<void()>& work)
    {
        std::exception_ptr error;
        fContext.executeOnGLThread(
            [&](juce::OpenGLContext&) {
                pinOpenGLDrivers();
                try {
                    work();
                } catch (...) {
                    error = std::current_exception();
                }
            },
            true);
        if (error)
            std::rethrow_exception(error);
    }

private:
    juce::Component fWindow;
    juce::OpenGLContext fContext;
};

// A colour frame buffer of width x height made current with a matching viewport, cleared to opaque black.
class cGLTarget
{
public:
    cGLTarget(int width, int height) : fWidth(width), fHeight(height)
    {
        using namespace juce::gl;
        glGenFramebuffers(1, &fFrameBuffer);
        glGenRenderbuffers(1, &fColour);
        glBindRenderbuffer(GL_RENDERBUFFER, fColour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glBindFramebuffer(GL_FRAMEBUFFER, fFrameBuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, fColour);
        glViewport(0, 0, width, height);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    ~cGLTarget()
    {
        using namespace juce::gl;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteRenderbuffers(1, &fColour);
        glDeleteFramebuffers(1, &fFrameBuffer);
    }
    cGLTarget(const cGLTarget&) = delete;
    cGLTarget& operator=(const cGLTarget&) = delete;

    // The picture as 0xAARRGGBB words, row 0 at the top (clip space y = 1).
    std::vector<uint32_t> read() const
    {
        using namespace juce::gl;
        std::vector<uint8_t> rgba(static_cast<size_t>(fWidth * fHeight * 4));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, fWidth, fHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        std::vector<uint32_t> words(static_cast<size_t>(fWidth * fHeight));
        for (int y = 0; y < fHeight; ++y)
            for (int x = 0; x < fWidth; ++x) {
                const uint8_t* p = &rgba[static_cast<size_t>(((fHeight - 1 - y) * fWidth + x) * 4)];
                words[static_cast<size_t>(y * fWidth + x)] = static_cast<uint32_t>(p[3]) << 24 |
                                                             static_cast<uint32_t>(p[0]) << 16 |
                                                             static_cast<uint32_t>(p[1]) << 8 | p[2];
            }
        return words;
    }

private:
    int fWidth;
    int fHeight;
    unsigned int fFrameBuffer = 0;
    unsigned int fColour = 0;
};

} // namespace DravelTest

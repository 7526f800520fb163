#pragma once
// Presents the editor's software-drawn GUI through OpenGL: one texture the size of the back buffer receives only the
// pixel rectangles the view redrew, and the quads of the changed areas are drawn from it with one shader program.
// Made by the editor when its OpenGL context exists and deleted when the context closes or an OpenGL call fails;
// every call runs on the thread that has that context current.

#include "dravel/OpenGLHelpers/Material.h"
#include "dravel/OpenGLHelpers/Mesh.h"
#include "dravel/OpenGLHelpers/OpenGLObject.h"
#include "dravel/OpenGLHelpers/Quad.h"
#include "platform/PlugWrap/PlugWrapTypes.h"

#include <array>
#include <optional>
#include <vector>

#include <juce_graphics/juce_graphics.h>

class JuceWrapOpenGLRenderer
{
public:
    JuceWrapOpenGLRenderer();
    ~JuceWrapOpenGLRenderer();
    JuceWrapOpenGLRenderer(const JuceWrapOpenGLRenderer&) = delete;
    JuceWrapOpenGLRenderer& operator=(const JuceWrapOpenGLRenderer&) = delete;

    // Allocates the texture without content.
    void setTextureSize(int width, int height);
    // The whole image becomes the texture, at the image's size.
    void updateTexture(juce::Image& image);
    // Replaces each rectangle's texels inside the texture; the pixels are read in rows of the rectangle's row bytes.
    void updateTexture(const std::vector<PlugWrap::cPixelDataRect>& rectangles);
    // Uploads the rectangles and draws the quads (one quad over the whole texture when a mesh cannot hold them).
    void renderToScreen(const std::vector<PlugWrap::cPixelDataRect>& rectangles, QuadCollection& quads);

    int getTextureWidth() const { return fTextureWidth; }
    int getTextureHeight() const { return fTextureHeight; }

    // Back-buffer pixels (origin top left, y down) to clip space for a texture of width x height, column-major.
    static std::array<float, 16> projection(int width, int height);

private:
    void bindTexture();

    OpenGLObject<TextureTraits> fTexture;
    Mesh fMesh;
    std::optional<Material> fMaterial;
    int fTextureWidth = 0;
    int fTextureHeight = 0;
};

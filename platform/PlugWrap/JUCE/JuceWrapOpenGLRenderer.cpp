/*
 * Keeps a texture copy of a software-drawn picture and draws parts of it with OpenGL. A size is
 * set first, by setTextureSize or by uploading a whole image; after that renderToScreen uploads
 * the changed rectangles, rebuilds the mesh from the quads and draws it. The stored width and
 * height must match the texture's storage, because clipping, texture coordinates and projection
 * all depend on them.
 */
#include "platform/PlugWrap/JUCE/JuceWrapOpenGLRenderer.h"

#include "dravel/OpenGLHelpers/GL.h"
#include "platform/common/LogUtils.h"
#include "platform/common/QIMMicroprofile.h"

using namespace juce::gl;

// Needs a current OpenGL context. The material is optional so that it can be built in the body,
// after the state guard, and not in the initialiser list.
JuceWrapOpenGLRenderer::JuceWrapOpenGLRenderer()
{
    checkGlError();
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("JuceWrapOpenGLRenderer::JuceWrapOpenGLRenderer()");
    PreserveGLState state;
    fMaterial.emplace("vert-scaling.glsl", "frag-scaling.glsl");
    fMesh.dynamic = true;
    checkGlError();
}

JuceWrapOpenGLRenderer::~JuceWrapOpenGLRenderer()
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("JuceWrapOpenGLRenderer::~JuceWrapOpenGLRenderer()");
    // Releases the shader program here, ahead of the other members, while the context is still
    // current.
    fMaterial.reset();
}

// Maps x to 2x / w - 1 and y to 1 - 2y / h. At 800 x 600 the point (0, 0) becomes (-1, 1), (400,
// 300) becomes (0, 0) and (800, 600) becomes (1, -1). Neither size may be zero.
std::array<float, 16> JuceWrapOpenGLRenderer::projection(int width, int height)
{
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    return {2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
}

// Leaves the texture bound for the upload that follows. The minifying filter must be set because
// OpenGL's default expects mipmaps, and with only level 0 present the texture would be incomplete.
void JuceWrapOpenGLRenderer::bindTexture()
{
    glBindTexture(GL_TEXTURE_2D, fTexture.name());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

void JuceWrapOpenGLRenderer::setTextureSize(int width, int height)
{
    PreserveGLState state;
    fTextureWidth = width;
    fTextureHeight = height;
    bindTexture();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8, nullptr);
    checkGlError();
}

void JuceWrapOpenGLRenderer::updateTexture(juce::Image& image)
{
    PreserveGLState state;
    fTextureWidth = image.getWidth();
    fTextureHeight = image.getHeight();
    bindTexture();
    const juce::Image::BitmapData data(image, 0, 0, fTextureWidth, fTextureHeight, juce::Image::BitmapData::readOnly);
    // OpenGL counts the row length in pixels, not bytes: a stride of 3200 with 4 bytes per pixel
    // gives 800. Rows with padding are thus read correctly.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, data.lineStride / data.pixelStride);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, fTextureWidth, fTextureHeight, 0, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8,
                 data.data);
    checkGlError();
}

void JuceWrapOpenGLRenderer::updateTexture(const std::vector<PlugWrap::cPixelDataRect>& rectangles)
{
    PreserveGLState state;
    bindTexture();
    for (const auto& r : rectangles) {
        // The view's back buffer may already have another size than the texture (a plug size change the editor's
        // size did not follow): only the part inside the texture is uploaded, from rows of the buffer's width.
        const juce::Rectangle<int> area =
            juce::Rectangle<int>(r.fX, r.fY, r.fWidth, r.fHeight).getIntersection({fTextureWidth, fTextureHeight});
        // Before any size is set the texture counts as 0 x 0, so every rectangle ends here.
        if (area.isEmpty())
            continue;
        // Skips the rows and pixels cut off at the top and left. A rectangle at (-2, -1) with 3200
        // bytes per row starts 3200 + 2 * 4 = 3208 bytes in.
        const uint8_t* pixels = r.fPixels + static_cast<ptrdiff_t>(area.getY() - r.fY) * r.fRowBytes +
                                static_cast<ptrdiff_t>(area.getX() - r.fX) * 4;
        glPixelStorei(GL_UNPACK_ROW_LENGTH, r.fRowBytes / 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, area.getX(), area.getY(), area.getWidth(), area.getHeight(), GL_RGBA,
                        GL_UNSIGNED_INT_8_8_8_8, pixels);
    }
    checkGlError();
}

// The upload comes before the draw, so the quads show the new pixels.
void JuceWrapOpenGLRenderer::renderToScreen(const std::vector<PlugWrap::cPixelDataRect>& rectangles,
                                            QuadCollection& quads)
{
    QIMMicroprofileScope renderScope("paint", "renderOnScreen");
    PreserveGLState state;
    {
        QIMMicroprofileScope uploadScope("paint", "uploadTexture");
        updateTexture(rectangles);
    }
    fMaterial->enable();
    fMaterial->setTexture("mainTexture", fTexture);
    const auto w = static_cast<float>(fTextureWidth);
    const auto h = static_cast<float>(fTextureHeight);
    fMesh.clear();
    // A fragmented collection can outgrow the 16-bit indices: then the whole texture is drawn instead.
    if (quads.size() > Mesh::kMaxQuads) {
        QuadCollection whole;
        whole += Quad(0, 0, w, h);
        whole.addToMesh(fMesh, w, h);
    } else {
        quads.addToMesh(fMesh, w, h);
    }
    const float resolution[2] = {w, h};
    fMaterial->setStandardUniforms(resolution, projection(fTextureWidth, fTextureHeight).data());
    {
        QIMMicroprofileScope drawScope("paint", "drawArrays");
        fMesh.draw();
    }
    checkGlError();
}

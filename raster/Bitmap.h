#pragma once

// The drawing surface of the software-drawn GUI: one 32-bit surface with a DPI scale, drawn into with
// rectangles in logical units (pixels = dpi_scale * value >> 10). Invalid input draws nothing.

#include "raster/Font.h"
#include "raster/SpanBlend.h"
#include "raster/Surface.h"

#include <cstdint>

struct sdRect
{
    int32_t x, y, w, h;
};

struct sdFloatRect
{
    float x, y, w, h;
};

struct sdVectorState; // the vector rasterizer's state, created by the first PolygonBegin or LinesBegin
struct sdCircleMask;  // one cached set of sixteen sub-pixel circle masks

// The solid blender for a blend mode and alpha; writes the surface's color as that blender needs.
SGFX32_HLINE selectFillBlender(_SGFX32_SURFACE* s, int blend, int alpha, uint32_t colour);

class sdBitmap
{
public:
    sdBitmap() = default;
    ~sdBitmap() { Free(); }
    sdBitmap(const sdBitmap&) = delete;
    sdBitmap& operator=(const sdBitmap&) = delete;

    void Free();
    // Without source: a zeroed surface with flags | own. With a source and flag 0x2 the caller's pixels are
    // wrapped; otherwise they are converted by format (0: 32-bit, 1: 3 bytes, 2: three 16-bit channels, 3: grey).
    void Create(int width, int height, int flags, const void* source = nullptr, int sourcePitch = -1,
                int sourceFormat = 0);
    void CreateClone(const sdBitmap& source, int width = -1, int height = -1);
    bool Load(int length, const unsigned char* data);
    void Half();
    // Width or height <= 0 leaves the bitmap unchanged.
    void Resize(int width, int height, bool highQuality);

    int GetWidth() const { return surface ? surface->w : 0; }
    int GetHeight() const { return surface ? surface->h : 0; }
    int GetDPIWidth() const;
    int GetDPIHeight() const;
    uint32_t* _access_bits() const { return surface ? surface->bits : nullptr; }
    // Scales whose dpi_scale would fall outside 1 .. 2^20 are ignored.
    void SetDPIScaling(float scale);
    float GetDPIScaling() const { return surface ? surface->dpi_scale_f : 1.0f; }

    void Draw(const sdBitmap& source, int x, int y, int blend, unsigned char alpha, unsigned int tint);
    void Draw(const sdBitmap& source, int x, int y, const sdRect& sourceRect, int blend, unsigned char alpha,
              unsigned int tint);
    void Draw(const sdBitmap& source, const sdRect& destRect, const sdRect& sourceRect, int blend, unsigned char alpha,
              unsigned int tint);
    void DrawTileResize(const sdBitmap& source, const sdRect& destRect, const sdRect& sourceRect, int blend,
                        unsigned char alpha, unsigned int tint);
    void DrawRect(const sdRect& rect, int lineWidth, unsigned int colour, int blend, unsigned char alpha);
    void DrawFilledRect(const sdRect& rect, unsigned int colour);
    void DrawFilledRect(const sdRect& rect, unsigned int colour, int blend, unsigned char alpha);
    void DrawFilledRect(const sdRect& rect, unsigned int colour, int blend, unsigned char alphaTop,
                        unsigned char alphaBottom);
    void DrawText(const char* text, const sdFont& font, int x, int y, unsigned int colour, unsigned int flags,
                  int lineSpacing, int blend, unsigned char alpha);
    void DrawTextInRect(const char* text, const sdFont& font, int x, int y, const sdRect& rect, unsigned int colour,
                        unsigned int flags, int lineSpacing, int blend, unsigned char alpha);

    // Vector shapes. Coordinates are logical floats; polygon and line spans always blend towards the colour
    // and alpha by coverage, so their blend arguments are accepted and ignored. Begin binds the shape to the
    // current clip: set the clip first. Non-finite points are skipped and huge ones limited.
    void PolygonBegin();
    void PolygonBegin(float x, float y);
    void PolygonLineTo(float x, float y);
    // Angles in turns; precision scales the number of points.
    void PolygonArc(float cx, float cy, float radius, float start, float end, bool reverse, float precision);
    void PolygonDraw(unsigned int colour, int blend, unsigned char alpha);
    void DrawFilledCircle(float x, float y, float radius, unsigned int colour, int blend, unsigned char alpha);
    // A negative line width fills the ellipse; segments -1 picks a count from the radii.
    void DrawPolyCircle(float x, float y, float rx, float ry, unsigned int colour, int blend, unsigned char alpha,
                        float lineWidth, int segments);
    // Angles in degrees, clockwise from the top.
    void DrawPolyKnob(float cx, float cy, float radius, float angle, unsigned int colour, int blend,
                      unsigned char alpha, float ringWidth, float pointerEnd, float pointerWidth, float precision);
    void DrawPolyDial(float cx, float cy, float radius, float start, float end, unsigned int colour, int blend,
                      unsigned char alpha, float width, float precision);
    // A line width <= 0 fills.
    void DrawRoundedRect(const sdFloatRect& rect, float radius, float lineWidth, unsigned int colour, int blend,
                         unsigned char alpha, float precision);
    // Corner bits: 0x1 top-left, 0x2 top-right, 0x4 bottom-right, 0x8 bottom-left.
    void DrawPartiallyRoundedRect(const sdFloatRect& rect, float radius, unsigned int cornerMask, unsigned int colour,
                                  int blend, unsigned char alpha, float precision);
    void LinesBegin(float width);
    void LinesBegin(float x, float y, float width);
    void LinesMoveTo(float x, float y);
    void LinesLineTo(float x, float y);
    void LinesDraw(unsigned int colour, int blend, unsigned char alpha);
    // values holds rect.w + 1 samples; a negative width draws nothing.
    void DrawFormula(bool filled, const sdRect& rect, float, float divisor, float, float offset, const float* values,
                     unsigned int colour, int blend, unsigned char alpha);
    // Colour operation on every pixel, clip ignored, alpha kept. Non-finite factors count as their identity.
    void Process(float saturation, float contrast, float brightness, float gainR, float gainG, float gainB,
                 float offsetR, float offsetG, float offsetB);

    void SetClipRect(const sdRect& rect);
    // The intersection of the current clip and the rectangle.
    void ClipRectUnion(const sdRect& rect);
    void GetClipRect(sdRect* out) const;

    _SGFX32_SURFACE* surface = nullptr;
    sdVectorState* vector_state = nullptr; // deleted by Free and Half
    sdCircleMask** circle_masks = nullptr; // table of kCircleMaskCount entries, deleted by Free

    static constexpr int kCircleMaskCount = 75;

private:
    struct BlitSetup
    {
        sdRect d, s; // pixels
        SGFX32_HLINE2 blender;
    };
    // Converts both rectangles and chooses the blender; false when nothing can be drawn.
    bool prepareBlit(const sdBitmap& source, const sdRect& destRect, const sdRect& sourceRect, int blend,
                     unsigned char alpha, unsigned int tint, BlitSetup* out);
    void releaseSurface();
    void freeVectorState();
    bool lineToPixel(float px, float py);
    void drawDot(float x, float y, float r, unsigned int colour, int blend, unsigned char alpha);
    void drawMaskCircle(float x, float y, int e, unsigned int colour, int blend, unsigned char alpha);
    const sdCircleMask* circleMask(int e);
    int toPixels(int v) const;
    sdRect toPixels(const sdRect& r) const;
};

enum
{
    SDTEXT_CLIP = 0x20,        // clip to the text rectangle for the call
    SDTEXT_POINT = 0x40000000, // the point is the text's anchor, not the box's corner
};

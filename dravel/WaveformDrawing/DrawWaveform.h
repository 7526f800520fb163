#pragma once
// Paints a cWaveformData: scrolling bars, lines and curves walking back from the newest value, the bar overview
// of a sample, marker triangles. Drawing reads only what the arrays hold (an index past an array reads 0) and
// converts every float through the raster's saturating truncation, so data from archives and scripts cannot make
// it read or write astray.

#include "dravel/WaveformDrawing/WaveformStyle.h"
#include "dravel/WaveformDrawing/cWaveformData.h"
#include "raster/Bitmap.h"

#include <cstddef>
#include <cstdint>

namespace WaveformDrawing {

struct cDrawSpec
{
    sdBitmap* fBitmap = nullptr;
    int32_t fX = 0, fY = 0;           // top-left of the box
    int32_t fWidth = 0;               // columns, one unit apart
    int32_t fHeight = 0;              // box height
    int32_t fMargin = 0;              // how far bars may reach beyond the box (the caller clips)
    bool fSmooth = false;             // bars take the larger of each value and its older neighbour and get soft edges
    bool fTwoCurves = false;          // styles 8 and 9 draw the 2nd array as well
    uint32_t fColor = 0, fColor2 = 0; // 0xRRGGBB
    float fAlpha = 1.0f;
    eWaveformStyle fStyle = eWaveformStyle_mix;
    float fLineWidth = 1.0f; // bar width of style 10
    int32_t fCount = 0;      // bars of style 10; below 1 all values
};

// What drawWaveform draws with: the sdBitmap calls it makes, so that a test can record them. Lines and
// polygons blend by coverage (blend 5).
class iWaveformCanvas
{
public:
    virtual ~iWaveformCanvas() = default;
    virtual void fillRect(const sdRect& rect, uint32_t colour, int blend, unsigned char alpha) = 0;
    // A vertical alpha gradient from alphaTop to alphaBottom.
    virtual void fillGradient(const sdRect& rect, uint32_t colour, int blend, unsigned char alphaTop,
                              unsigned char alphaBottom) = 0;
    // points x0, y0, x1, y1 ...
    virtual void polyline(const float* points, size_t count, float width, uint32_t colour, unsigned char alpha) = 0;
    virtual void triangle(const float points[6], uint32_t colour, unsigned char alpha) = 0;
};

// Into spec.fBitmap (nothing without one).
void drawWaveform(const cDrawSpec& spec, const cWaveformData& data);
// Onto any canvas; spec.fBitmap is not used.
void drawWaveform(iWaveformCanvas& canvas, const cDrawSpec& spec, const cWaveformData& data);

} // namespace WaveformDrawing

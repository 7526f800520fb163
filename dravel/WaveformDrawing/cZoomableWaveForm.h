#pragma once
// A whole audio sample drawn at any zoom, fast enough for every paint while the user zooms and scrolls: far out an
// envelope read from a min/max pyramid, close in a Catmull-Rom curve and a dot per sample, or a row of bars. The
// window keeps these in its map of waveform drawers; its owner fills the samples and rebuilds the pyramid, the
// drawing functions change nothing in it. The zoom fractions and look come from script records: every
// float-to-index conversion is limited to the channel or level it reads.

#include "raster/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// What the waveform draws with: the sdBitmap calls it makes, so that a test can record them. Every shape blends by
// coverage (blend 5).
class iZoomCanvas
{
public:
    virtual ~iZoomCanvas() = default;
    // Separate segments x0, y0, x1, y1, ... of one poly-line (count floats, four per segment).
    virtual void lines(const float* segments, size_t count, float width, uint32_t colour, unsigned char alpha) = 0;
    // One filled contour x0, y0, x1, y1, ...
    virtual void polygon(const float* points, size_t count, uint32_t colour, unsigned char alpha) = 0;
    virtual void dot(float x, float y, float radius, uint32_t colour, unsigned char alpha) = 0;
    // The logical x range that can show anything (the clip): shapes wholly outside it are skipped, so that a huge
    // rectangle costs no more than the visible part of it.
    virtual void visibleRange(double& left, double& right) const = 0;
};

class cZoomableWaveForm
{
public:
    // One pyramid level: per entry the smallest and the largest value of the frames it covers.
    struct cLevel
    {
        std::vector<float> fMins;
        std::vector<float> fMaxs;
    };

    // The two pyramid levels an envelope of spp samples per pixel blends, and the weight of the coarser one.
    struct cLevelBlend
    {
        size_t fLevel = 0;
        size_t fNext = 0; // fLevel + 1, limited to the last level
        double fWeight = 0.0;
    };

    // Rebuilds fLevels from fSamples, fChannels and fFrames; with fFrames <= 1 nothing changes.
    void calculateMipLevels();

    // Envelope (or, below one sample per pixel, the interpolated curve of each channel) of the fractions
    // zoomStart .. zoomEnd of the sample in rect.
    void drawCurve(sdBitmap& target, sdRect rect, float zoomStart, float zoomEnd) const;
    // One dot per sample and channel while at most fSampleThreshold samples fall on a pixel.
    void drawSamples(sdBitmap& target, sdRect rect, float zoomStart, float zoomEnd) const;
    // A row of bars fBarWidth wide, fBarGap apart (at least a quarter unit from centre to centre, at most 16 centres
    // wide); mirrored bars are symmetric around the middle, squash 1 makes every bar that crosses the middle full
    // height.
    void drawStylizedCurve(sdBitmap& target, sdRect rect, float zoomStart, float zoomEnd, bool mirrored,
                           float squash) const;

    // The same onto any canvas.
    void drawCurve(iZoomCanvas& canvas, sdRect rect, float zoomStart, float zoomEnd) const;
    void drawSamples(iZoomCanvas& canvas, sdRect rect, float zoomStart, float zoomEnd) const;
    void drawStylizedCurve(iZoomCanvas& canvas, sdRect rect, float zoomStart, float zoomEnd, bool mirrored,
                           float squash) const;

    // The levels an envelope of spp samples per pixel reads (spp finite and positive).
    cLevelBlend levelsFor(double spp) const;

    float fSampleThreshold = 0.33f;
    float fDotRadius = 3.5f;
    float fBarWidth = 3.0f;
    float fBarGap = 3.0f;
    float fAlpha = 1.0f; // 0..1, of everything drawn
    uint32_t fDotColor = 0xFFFFFF;
    std::vector<uint32_t> fColors; // spread along the sample; the curve uses the first; empty: white
    int32_t fChannels = 0;
    size_t fFrames = 0;          // per channel
    std::vector<float> fSamples; // planar: channel 0's frames, then channel 1's ...
    std::vector<cLevel> fLevels;

private:
    struct cView;
    // The view of the fractions in rect; false when nothing is to be drawn (fewer than 2 frames, a pyramid not
    // built for them, a rectangle under one unit, non-finite fractions).
    bool viewOf(const sdRect& rect, float zoomStart, float zoomEnd, double units, cView& view) const;
    // min and max of the frames around pos, blended between the two levels.
    void envelope(double pos, const cLevelBlend& levels, float& min, float& max) const;
    float levelValue(const std::vector<float>& values, double q) const;
};

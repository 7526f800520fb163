#pragma once
// The drawable form of the sample map: coloured points in the unit square bucketed into an N x N grid, painted as
// filled circles a bounded number per cell (the more opaque first) and searched around a position for the nearest
// point the last paint drew. No lock of its own: the window's point-map lock guards every call.

#include "raster/Bitmap.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <boost/optional.hpp>

class cGridPointsState
{
public:
    struct Point
    {
        float x;
        float y;
        float opacity;
        uint32_t color;
        int32_t cell;
        uint32_t sampleIndex;

        // By cell, and within a cell the more opaque first.
        static bool sortingComparison(const Point& a, const Point& b);
    };
    struct cCoordRect
    {
        float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f;
    };
    static constexpr uint32_t kNoPoint = 0xFFFFFFFFu;

    void initialize(int32_t gridSteps, int32_t maxPointsPerCell);
    // The cell is taken with the grid size of this moment.
    void addPoint(uint32_t color, uint32_t sampleIndex, float x, float y, float opacity);
    void clearPoints() { fPoints.clear(); }
    // Sorts and indexes the points; nothing is pickable until the next paint.
    void setupForDrawing();
    // Throws boost::bad_optional_access when there are points but no space rectangle.
    void draw(sdBitmap& bitmap, sdRect clip, float originX, float originY, float scaleX, float scaleY, float radius,
              float baseScaleX, float baseScaleY);
    // The walk of draw, each circle handed to circle(centreX, centreY, point, alpha) instead of the bitmap.
    template <typename tCircle>
    void paintCells(sdRect clip, float originX, float originY, float scaleX, float scaleY, float baseScaleX,
                    float baseScaleY, tCircle&& circle);
    // The sample index of the nearest drawn point around (x, y) more opaque than minOpacity inside the space
    // rectangle; kNoPoint when there is none.
    uint32_t getNearestStatePoint(float x, float y, float minOpacity) const;

    // The cell column (or row) of a map coordinate for N cells: clamped to 0 .. 0.999, NaN as 0.
    static int32_t cellOf(float v, int32_t gridSteps);
    // The low 8 bits of trunc(opacity x 255); NaN as 0.
    static uint8_t alphaOf(float opacity);

    cCoordRect fDrawCoordRect;
    boost::optional<sdRect> fSpaceRect;
    std::vector<Point> fPoints;
    std::vector<int32_t> fCellStart;
    std::vector<int32_t> fDrawnCount;
    int32_t fGridSteps = 0;
    int32_t fMaxPointsPerCell = 0;

private:
    // Whether the tables were made for the current N from points whose cells all lie below N x N: the only state
    // in which the walks may index them.
    bool tablesMatch() const;
    // The number of points of cell drawn under limit.
    static int32_t thinned(int32_t count, float limit);

    int32_t fTablesGridSteps = 0; // the N the tables were made for; 0: none
};

template <typename tCircle>
void cGridPointsState::paintCells(sdRect clip, float originX, float originY, float scaleX, float scaleY,
                                  float baseScaleX, float baseScaleY, tCircle&& circle)
{
    if (fPoints.empty())
        return;
    const sdRect& s = fSpaceRect.value();
    fDrawCoordRect = {(float(s.x) - originX) / scaleX, (float(s.y) - originY) / scaleY,
                      (float(s.x) + float(s.w) - originX) / scaleX, (float(s.y) + float(s.h) - originY) / scaleY};
    if (!tablesMatch())
        return;
    const int32_t n = fGridSteps;
    const int32_t ix0 = cellOf((float(clip.x) - originX) / scaleX, n);
    const int32_t ix1 = cellOf((float(clip.x) + float(clip.w) - originX) / scaleX, n);
    const int32_t iy0 = cellOf((float(clip.y) - originY) / scaleY, n);
    const int32_t iy1 = cellOf((float(clip.y) + float(clip.h) - originY) / scaleY, n);
    if (ix0 > ix1 || iy0 > iy1)
        return;
    const float limit =
        float(fMaxPointsPerCell) * std::max(1.0f, scaleX / baseScaleX) * std::max(1.0f, scaleY / baseScaleY);
    for (int32_t ix = ix0; ix <= ix1; ++ix)
        for (int32_t iy = iy0; iy <= iy1; ++iy) {
            const size_t cell = size_t(ix) * size_t(n) + size_t(iy);
            const int32_t first = fCellStart[cell];
            const int32_t count = thinned(fCellStart[cell + 1] - first, limit);
            fDrawnCount[cell] = count;
            for (int32_t k = first; k < first + count; ++k) {
                const Point& p = fPoints[size_t(k)];
                circle(originX + p.x * scaleX, originY + p.y * scaleY, p, alphaOf(p.opacity));
            }
        }
}

/*
 * Keeps sample points sorted by grid cell so that a lookup touches only the cells around a
 * position. addPoint computes a cell number from the current grid size, so initialize has to come
 * first; setupForDrawing then sorts the points and builds a table of where each cell begins. draw
 * paints through paintCells, and getNearestStatePoint considers only as many points per cell as
 * the drawn counts allow. Those counts restart at 0 with every setupForDrawing.
 */
#include "dravel/DravelSoundAnalysis/PointGridState.h"

#include "platform/common/LogUtils.h"
#include "raster/VectorShapes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace {

constexpr int32_t kGridIntMax = std::numeric_limits<int32_t>::max();

// Below this cell number a float holds every key of a cell within (cell - 0.5, cell], apart from its neighbours'.
constexpr int32_t kBucketedCells = 1 << 21;
// Cells holding more points than this are sorted by the library's merge sort, fewer by insertion.
constexpr size_t kInsertionRun = 32;

// The order std::stable_sort gives by the points' keys, found by counting points per cell and then ordering each
// cell's few points, when every opacity lies in 0..1 and every cell below kBucketedCells: then a point's key never
// reaches another cell's. False, with the points untouched, when they do not.
bool sortByCellBuckets(std::vector<cGridPointsState::Point>& points)
{
    int32_t highest = -1;
    for (const cGridPointsState::Point& p : points) {
        // The negated range test also turns away a NaN opacity, which would have no usable place
        // in the order.
        if (!(p.opacity >= 0.0f && p.opacity <= 1.0f) || p.cell < 0 || p.cell >= kBucketedCells)
            return false;
        highest = std::max(highest, p.cell);
    }
    // Counting cell c in slot c + 1 makes the running sum give each cell's first index, with the
    // next entry as its end. Cells 0, 2, 2 count as 0, 1, 0, 2 and sum to 0, 1, 1, 3: cell 1 is
    // empty and cell 2 spans 1 to 3.
    std::vector<size_t> start(size_t(highest) + 2, 0);
    for (const cGridPointsState::Point& p : points)
        ++start[size_t(p.cell) + 1];
    for (size_t c = 1; c < start.size(); ++c)
        start[c] += start[c - 1];
    std::vector<cGridPointsState::Point> sorted(points.size());
    // A separate write position per cell, because start is still needed as the cell bounds.
    // Filling in the original order keeps points with equal keys stable.
    std::vector<size_t> next(start.begin(), start.end() - 1);
    for (const cGridPointsState::Point& p : points)
        sorted[next[size_t(p.cell)]++] = p;
    const auto before = &cGridPointsState::Point::sortingComparison;
    for (size_t c = 0; c + 1 < start.size(); ++c) {
        const auto first = sorted.begin() + std::ptrdiff_t(start[c]);
        const auto last = sorted.begin() + std::ptrdiff_t(start[c + 1]);
        if (size_t(last - first) > kInsertionRun) {
            std::stable_sort(first, last, before);
            continue;
        }
        // An empty cell must not step past its own end, hence the conditional start. The strict
        // comparison never moves a point over an equal one, which keeps the sort stable.
        for (auto k = first + (first != last ? 1 : 0); k < last; ++k) {
            const cGridPointsState::Point p = *k;
            auto to = k;
            for (; to != first && before(p, *(to - 1)); --to)
                *to = *(to - 1);
            *to = p;
        }
    }
    points.swap(sorted);
    return true;
}

} // namespace

bool cGridPointsState::Point::sortingComparison(const Point& a, const Point& b)
{
    // Orders by cell and, inside a cell, the more opaque point first: in cell 3, opacity 1 has key
    // 2.5 and opacity 0.2 has key 2.9. getNearestStatePoint stops early on the strength of this.
    return float(a.cell) - 0.5f * a.opacity < float(b.cell) - 0.5f * b.opacity;
}

int32_t cGridPointsState::cellOf(float v, int32_t gridSteps)
{
    // The upper clamp keeps v = 1 inside the grid: with 10 steps it becomes 9.99, not 10.
    const float clamped = std::max(std::min(v, 0.999f), 0.0f);
    return sdTruncLimited(double(clamped * float(gridSteps)), 0, kGridIntMax).value_or(0);
}

uint8_t cGridPointsState::alphaOf(float opacity)
{
    const int64_t whole =
        sdTruncLimited(double(opacity * 255.0f), std::numeric_limits<int32_t>::min(), kGridIntMax).value_or(0);
    // Only the low byte is kept, so opacities above 1 wrap instead of saturating: 2.0 gives 510
    // and then 254.
    return uint8_t(uint64_t(whole) & 0xFFu);
}

void cGridPointsState::initialize(int32_t gridSteps, int32_t maxPointsPerCell)
{
    fGridSteps = gridSteps;
    fMaxPointsPerCell = maxPointsPerCell;
}

void cGridPointsState::addPoint(uint32_t color, uint32_t sampleIndex, float x, float y, float opacity)
{
    const int32_t n = fGridSteps;
    // Cells are numbered column by column, x * n + y, so cells 3 and 5 on a grid of 10 give 35.
    // The 64-bit product is clamped afterwards; a number clamped to either end makes
    // sortByCellBuckets decline.
    const int64_t cell = int64_t(cellOf(x, n)) * n + cellOf(y, n);
    fPoints.push_back(Point{x, y, opacity, color, int32_t(std::clamp<int64_t>(cell, -1, kGridIntMax)), sampleIndex});
}

void cGridPointsState::setupForDrawing()
{
    // The fallback yields the same order for the inputs that the bucket sort refuses.
    if (!sortByCellBuckets(fPoints))
        std::stable_sort(fPoints.begin(), fPoints.end(), &Point::sortingComparison);
    // Reset first, so that the early return below leaves the tables marked as unusable for
    // tablesMatch.
    fTablesGridSteps = 0;
    fCellStart.clear();
    fDrawnCount.clear();
    const int64_t n = fGridSteps;
    // Cell numbers have to fit in 32 bits.
    if (n < 1 || n * n >= kGridIntMax)
        return;
    const size_t cells = size_t(n * n);
    fCellStart.resize(cells + 1);
    size_t e = 0;
    // Points and cells both ascend, so one pass over each is enough. Cells 0, 2, 2 on a 2 x 2 grid
    // give starts 0, 1, 1, 3 and the closing entry 3, which lets every cell read its end from the
    // next entry.
    for (size_t c = 0; c < cells; ++c) {
        fCellStart[c] = int32_t(e);
        while (e < fPoints.size() && int64_t(fPoints[e].cell) <= int64_t(c))
            ++e;
    }
    fCellStart[cells] = int32_t(fPoints.size());
    fDrawnCount.assign(cells, 0);
    fTablesGridSteps = fGridSteps;
}

bool cGridPointsState::tablesMatch() const
{
    // Catches an initialize with another grid size after the tables were built.
    if (fTablesGridSteps < 1 || fTablesGridSteps != fGridSteps)
        return false;
    const size_t cells = size_t(fTablesGridSteps) * size_t(fTablesGridSteps);
    // The closing entry holds the point count at setup time, so a point added since then shows up
    // as a mismatch.
    if (fCellStart.size() != cells + 1 || fDrawnCount.size() != cells || fCellStart[cells] != int32_t(fPoints.size()))
        return false;
    // Sorted by cell, so the last point has the largest.
    return fPoints.empty() || (fPoints.front().cell >= 0 && size_t(fPoints.back().cell) < cells);
}

int32_t cGridPointsState::thinned(int32_t count, float limit)
{
    if (!(float(count) > limit))
        return count;
    // Grows with the square root of the excess and joins smoothly at the limit: with limit 10, a
    // count of 10 would give 10, 34 gives 5 + 9 = 14 and 109 gives 19.
    const double kept = std::sqrt(double(count) - double(limit) + 1.0) + double(limit) - 1.0;
    return sdTruncLimited(kept, 0, count).value_or(0);
}

void cGridPointsState::draw(sdBitmap& bitmap, sdRect clip, float originX, float originY, float scaleX, float scaleY,
                            float radius, float baseScaleX, float baseScaleY)
{
    paintCells(clip, originX, originY, scaleX, scaleY, baseScaleX, baseScaleY,
               [&](float centreX, float centreY, const Point& p, uint8_t alpha) {
                   bitmap.DrawFilledCircle(centreX, centreY, radius, p.color, 4, alpha);
               });
}

uint32_t cGridPointsState::getNearestStatePoint(float x, float y, float minOpacity) const
{
    if (!fSpaceRect)
        return kNoPoint;
    const int32_t n = fGridSteps;
    const int32_t gx = cellOf(x, n);
    const int32_t gy = cellOf(y, n);
    const bool verbose = gLogUtilsTraceVerbose;
    if (verbose) {
        QIM::trace(QIM::eLogLevel::DEBUG, "gridX: %d", gx);
        QIM::trace(QIM::eLogLevel::DEBUG, "gridY: %d", gy);
        QIM::trace(QIM::eLogLevel::DEBUG, "fGridSteps: %d", n);
        QIM::trace(QIM::eLogLevel::DEBUG, "fDrawCoordRect(%f, %f, %f, %f)", double(fDrawCoordRect.x1),
                   double(fDrawCoordRect.y1), double(fDrawCoordRect.x2), double(fDrawCoordRect.y2));
    }
    // These counters feed only the trace at the end.
    int considered = 0, insideRect = 0, opacityFail = 0, hits = 0;
    float best = 1e20f;
    uint32_t result = kNoPoint;
    if (tablesMatch()) {
        // Searches the cell of the position and its direct neighbours, cut off at the grid's
        // border; a point farther away is not found even when these cells are empty.
        for (int32_t ix = std::max(gx - 1, 0); ix <= std::min(gx + 1, n - 1); ++ix)
            for (int32_t iy = std::max(gy - 1, 0); iy <= std::min(gy + 1, n - 1); ++iy) {
                const size_t cell = size_t(ix) * size_t(n) + size_t(iy);
                const int32_t first = fCellStart[cell];
                // Limits the search to the leading, most opaque points recorded as drawn; the
                // minimum keeps the range inside this cell.
                const int32_t drawn = std::min(fDrawnCount[cell], fCellStart[cell + 1] - first);
                for (int32_t k = first; k < first + drawn; ++k) {
                    const Point& p = fPoints[size_t(k)];
                    ++considered;
                    if (minOpacity >= p.opacity) {
                        ++opacityFail;
                        // Opacity falls within a cell, so every later point would fail as well. A
                        // point exactly at minOpacity is already excluded.
                        break;
                    }
                    if (!(p.x >= fDrawCoordRect.x1 && p.x <= fDrawCoordRect.x2))
                        continue;
                    const float d2 = (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y);
                    if (p.y >= fDrawCoordRect.y1 && p.y <= fDrawCoordRect.y2) {
                        ++insideRect;
                        // On equal distances the point met first wins, which within a cell is the
                        // more opaque one.
                        if (d2 < best) {
                            best = d2;
                            result = p.sampleIndex;
                            ++hits;
                        }
                    }
                }
            }
    }
    if (verbose)
        QIM::trace(QIM::eLogLevel::DEBUG, "Counters: [considered %d] [insideRect: %d] [opacityFail: %d] [hits: %d]",
                   considered, insideRect, opacityFail, hits);
    return result;
}

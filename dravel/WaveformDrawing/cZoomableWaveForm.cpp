#include "dravel/WaveformDrawing/cZoomableWaveForm.h"

#include "raster/VectorShapes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
// More bars than any screen has columns; bounds the loop of a huge rectangle.
constexpr int32_t kMaxBars = 1 << 16;
// The closest bars may stand: a denser row (a tiny, zero, negative or NaN pitch from a script) would draw
// thousands of bars on one column.
constexpr float kMinPitch = 0.25f;
// The most neighbours a bar may cover: a wider bar (from a large negative gap) is drawn this many pitches wide, so
// that a few columns never take thousands of overlapping bars.
constexpr float kMaxOverlap = 16.0f;
// How far a column's lines reach beyond it: columns this far outside the clip cannot touch it.
constexpr double kColumnMargin = 2.0;

// trunc(v) as an index of a table of count entries (count >= 1), limited to it.
size_t indexIn(double v, size_t count)
{
    const auto last = int32_t(std::min<size_t>(count - 1, size_t(std::numeric_limits<int32_t>::max())));
    return size_t(sdTruncLimited(v, 0, last).value_or(0));
}

unsigned char alphaByte(float alpha)
{
    return static_cast<unsigned char>(sdTruncLimited(alpha * 255.0f, 0, 255).value_or(0));
}

// The range first .. last of loop indexes 0 .. count - 1 whose position lies in lo .. hi, for positions that grow
// with the index as (index + offset) * step; false when none does.
bool indexesWithin(double lo, double hi, double offset, double step, int64_t count, int64_t& first, int64_t& last)
{
    first = 0;
    last = count - 1;
    if (step > 0.0 && std::isfinite(step)) {
        const double from = std::floor(lo / step - offset), to = std::ceil(hi / step - offset);
        if (from > double(first))
            first = from >= double(count) ? count : int64_t(from);
        if (to < double(last))
            last = to < 0.0 ? -1 : int64_t(to);
    }
    return first <= last;
}

class cBitmapCanvas final : public iZoomCanvas
{
public:
    explicit cBitmapCanvas(sdBitmap& target) : fTarget(target) {}

    void lines(const float* segments, size_t count, float width, uint32_t colour, unsigned char alpha) override
    {
        fTarget.LinesBegin(width);
        for (size_t k = 0; k + 3 < count; k += 4) {
            fTarget.LinesMoveTo(segments[k], segments[k + 1]);
            fTarget.LinesLineTo(segments[k + 2], segments[k + 3]);
        }
        fTarget.LinesDraw(colour, 5, alpha);
    }
    void polygon(const float* points, size_t count, uint32_t colour, unsigned char alpha) override
    {
        if (count < 2)
            return;
        fTarget.PolygonBegin(points[0], points[1]);
        for (size_t k = 2; k + 1 < count; k += 2)
            fTarget.PolygonLineTo(points[k], points[k + 1]);
        fTarget.PolygonDraw(colour, 5, alpha);
    }
    void dot(float x, float y, float radius, uint32_t colour, unsigned char alpha) override
    {
        fTarget.DrawFilledCircle(x, y, radius, colour, 5, alpha);
    }
    void visibleRange(double& left, double& right) const override
    {
        sdRect clip;
        fTarget.GetClipRect(&clip);
        left = clip.x;
        right = double(clip.x) + clip.w;
    }

private:
    sdBitmap& fTarget;
};

// The lines and the filled quadrilateral between the previous column and this one.
void drawColumn(iZoomCanvas& canvas, float x, float prevTop, float top, float prevBottom, float bottom, uint32_t colour,
                unsigned char alpha)
{
    const float segments[8] = {x - 1.0f, prevTop, x, top, x - 1.0f, prevBottom, x, bottom};
    canvas.lines(segments, 8, 1.0f, colour, alpha);
    const float quad[8] = {x - 1.0f, prevTop, x, top, x, bottom, x - 1.0f, prevBottom};
    canvas.polygon(quad, 8, colour, alpha);
}

} // namespace

// The zoom window in frames, the fractions limited to 0 .. 1.
struct cZoomableWaveForm::cView
{
    double start = 0.0, end = 0.0;
    double spp = 0.0; // frames per unit of the drawing (a pixel column or a bar)
    double zoomStart = 0.0, zoomEnd = 0.0;
    float x = 0.0f, y = 0.0f, h = 0.0f;
};

void cZoomableWaveForm::calculateMipLevels()
{
    const size_t n = fFrames;
    if (n <= 1)
        return;
    const size_t channels = size_t(std::max(fChannels, 1));
    // Samples shorter than the frames say cannot be summarised; drawing then finds no pyramid and draws nothing.
    if (fSamples.size() / channels < n) {
        fLevels.clear();
        return;
    }
    fLevels.resize(size_t(std::bit_width(n - 1)));

    cLevel& base = fLevels[0];
    base.fMins.assign(fSamples.begin(), fSamples.begin() + std::ptrdiff_t(n));
    base.fMaxs = base.fMins;
    for (size_t c = 1; c < channels; ++c) {
        const float* s = fSamples.data() + c * n;
        for (size_t k = 0; k < n; ++k) {
            base.fMins[k] = std::min(base.fMins[k], s[k]);
            base.fMaxs[k] = std::max(base.fMaxs[k], s[k]);
        }
    }

    for (size_t i = 1; i < fLevels.size(); ++i) {
        const cLevel& prev = fLevels[i - 1];
        cLevel& level = fLevels[i];
        const size_t half = prev.fMins.size() / 2;
        level.fMins.resize(half + 1);
        level.fMaxs.resize(half + 1);
        for (size_t j = 0; j < half; ++j) {
            level.fMins[j] = std::min(prev.fMins[2 * j], prev.fMins[2 * j + 1]);
            level.fMaxs[j] = std::max(prev.fMaxs[2 * j], prev.fMaxs[2 * j + 1]);
        }
        // The copy lets drawing read entry j + 1 at the end of the level.
        level.fMins[half] = level.fMins[half - 1];
        level.fMaxs[half] = level.fMaxs[half - 1];
    }
}

cZoomableWaveForm::cLevelBlend cZoomableWaveForm::levelsFor(double spp) const
{
    cLevelBlend blend;
    const size_t last = fLevels.empty() ? 0 : fLevels.size() - 1;
    const double level = std::max(0.0, std::log2(spp));
    blend.fLevel = indexIn(level, last + 1);
    blend.fNext = std::min(blend.fLevel + 1, last);
    blend.fWeight = std::clamp(level - double(blend.fLevel), 0.0, 1.0);
    return blend;
}

bool cZoomableWaveForm::viewOf(const sdRect& rect, float zoomStart, float zoomEnd, double units, cView& view) const
{
    const size_t n = fFrames;
    if (n < 2 || rect.w < 1 || rect.h < 1 || !std::isfinite(zoomStart) || !std::isfinite(zoomEnd))
        return false;
    if (fSamples.size() / size_t(std::max(fChannels, 1)) < n || fLevels.empty() || fLevels[0].fMins.size() != n ||
        fLevels[0].fMaxs.size() != n)
        return false;
    // The fractions come from script records: outside 0 .. 1 they would read beyond the pyramid.
    view.zoomStart = std::clamp(double(zoomStart), 0.0, 1.0);
    view.zoomEnd = std::max(view.zoomStart + 0.000001, std::clamp(double(zoomEnd), 0.0, 1.0));
    view.start = view.zoomStart * double(n);
    view.end = view.zoomEnd * double(n);
    view.spp = (view.end - view.start) / units;
    view.x = float(rect.x);
    view.y = float(rect.y);
    view.h = float(rect.h);
    return true;
}

float cZoomableWaveForm::levelValue(const std::vector<float>& values, double q) const
{
    if (values.empty())
        return 0.0f;
    const size_t i = indexIn(q, values.size());
    const size_t j = std::min(i + 1, values.size() - 1);
    const auto t = float(std::clamp(q - double(i), 0.0, 1.0));
    return values[i] + (values[j] - values[i]) * t;
}

void cZoomableWaveForm::envelope(double pos, const cLevelBlend& levels, float& min, float& max) const
{
    const cLevel& a = fLevels[levels.fLevel];
    const cLevel& b = fLevels[levels.fNext];
    const double qa = std::ldexp(pos, -int(levels.fLevel)), qb = std::ldexp(pos, -int(levels.fNext));
    const auto f = float(levels.fWeight);
    min = levelValue(a.fMins, qa) * (1.0f - f) + levelValue(b.fMins, qb) * f;
    max = levelValue(a.fMaxs, qa) * (1.0f - f) + levelValue(b.fMaxs, qb) * f;
}

void cZoomableWaveForm::drawCurve(iZoomCanvas& canvas, sdRect rect, float zoomStart, float zoomEnd) const
{
    cView view;
    if (!viewOf(rect, zoomStart, zoomEnd, double(rect.w), view))
        return;
    double left = 0.0, right = 0.0;
    canvas.visibleRange(left, right);
    int64_t first = 0, last = 0;
    if (!indexesWithin(left - kColumnMargin - rect.x, right + kColumnMargin - rect.x, 0.0, 1.0, rect.w, first, last))
        return;
    const uint32_t colour = fColors.empty() ? kWhite : fColors[0];
    const unsigned char alpha = alphaByte(fAlpha);
    const size_t n = fFrames;

    if (view.spp < 1.0) {
        // Closer than a sample per pixel: each channel's curve through its samples.
        for (int32_t c = 0; c < fChannels; ++c) {
            const float* s = fSamples.data() + size_t(c) * n;
            float prev = 0.0f;
            for (int64_t u = first; u <= last; ++u) {
                const double pos = double(u) * view.spp + view.start;
                const size_t i = indexIn(pos, n);
                const auto t = float(std::clamp(pos - double(i), 0.0, 1.0));
                const float p0 = s[i > 0 ? i - 1 : 0], p1 = s[i], p2 = s[std::min(i + 1, n - 1)],
                            p3 = s[std::min(i + 2, n - 1)];
                const float v =
                    p1 +
                    0.5f * t *
                        ((p2 - p0) + t * ((2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) + t * (3.0f * (p1 - p2) + p3 - p0)));
                const float y = (v * 0.5f + 0.5f) * view.h + view.y;
                if (u > first)
                    drawColumn(canvas, view.x + float(u), prev, y, prev, y, colour, alpha);
                prev = y;
            }
        }
        return;
    }

    // The envelope of all channels, blended between two levels so that it does not jump while zooming.
    const cLevelBlend levels = levelsFor(view.spp);
    float prevTop = 0.0f, prevBottom = 0.0f;
    for (int64_t u = first; u <= last; ++u) {
        float min = 0.0f, max = 0.0f;
        envelope(double(u) * view.spp + view.start, levels, min, max);
        const float top = (min * 0.5f + 0.5f) * view.h + view.y;
        const float bottom = top + (max - min) * 0.5f * view.h;
        if (u > first)
            drawColumn(canvas, view.x + float(u), prevTop, top, prevBottom, bottom, colour, alpha);
        prevTop = top;
        prevBottom = bottom;
    }
}

void cZoomableWaveForm::drawSamples(iZoomCanvas& canvas, sdRect rect, float zoomStart, float zoomEnd) const
{
    cView view;
    if (!viewOf(rect, zoomStart, zoomEnd, double(rect.w), view) || !(view.spp <= double(fSampleThreshold)))
        return;
    const size_t n = fFrames;
    double left = 0.0, right = 0.0;
    canvas.visibleRange(left, right);
    const double margin = kColumnMargin + (std::isfinite(fDotRadius) ? std::fabs(double(fDotRadius)) : 0.0);
    // Frames trunc(start) .. trunc(end) whose dots can reach the clip; frame k sits at (k - start) / spp.
    const int64_t from = sdTruncLimited(view.start, 0, std::numeric_limits<int32_t>::max()).value_or(0);
    const int64_t to = sdTruncLimited(view.end, 0, std::numeric_limits<int32_t>::max()).value_or(0);
    int64_t first = 0, last = 0;
    if (!indexesWithin((left - margin - rect.x) * view.spp, (right + margin - rect.x) * view.spp,
                       double(from) - view.start, 1.0, to - from + 1, first, last))
        return;
    for (int32_t c = 0; c < fChannels; ++c) {
        const float* s = fSamples.data() + size_t(c) * n;
        for (int64_t k = from + first; k <= from + last; ++k) {
            // The frame just past the end (zoomEnd 1) shows the channel's last sample, not the next channel's.
            const float sample = s[std::min(size_t(k), n - 1)];
            const auto x = float((double(k) - view.start) / view.spp + rect.x);
            canvas.dot(x, (sample * 0.5f + 0.5f) * view.h + view.y, fDotRadius, fDotColor, 255);
        }
    }
}

void cZoomableWaveForm::drawStylizedCurve(iZoomCanvas& canvas, sdRect rect, float zoomStart, float zoomEnd,
                                          bool mirrored, float squash) const
{
    const float pitch = std::max(kMinPitch, fBarWidth + fBarGap);
    const float barWidth = std::clamp(fBarWidth, -kMaxOverlap * pitch, kMaxOverlap * pitch);
    const int32_t bars = sdTruncLimited(std::max(1.0, double(float(rect.w) / pitch)), 1, kMaxBars).value_or(1);
    cView view;
    if (!viewOf(rect, zoomStart, zoomEnd, double(bars), view))
        return;
    double left = 0.0, right = 0.0;
    canvas.visibleRange(left, right);
    const double reach = kColumnMargin + (std::isfinite(barWidth) ? std::fabs(double(barWidth)) : 0.0);
    int64_t first = 0, last = 0;
    if (!indexesWithin(left - reach - rect.x, right + reach - rect.x, 0.5, double(pitch), bars, first, last))
        return;
    const cLevelBlend levels = levelsFor(view.spp);
    const unsigned char alpha = alphaByte(fAlpha);
    const float edge = float(rect.x) + float(rect.w);
    for (int64_t i = first; i <= last; ++i) {
        float min = 0.0f, max = 0.0f;
        envelope(double(i) * view.spp + view.start, levels, min, max);
        if (mirrored) {
            const float m = std::max(std::fabs(min), std::fabs(max));
            min = -m;
            max = m;
        }
        // Squash pushes each end towards full scale, away from the middle.
        min += squash * (min <= 0.0f ? -(1.0f - std::fabs(min)) : 1.0f - std::fabs(min));
        max += squash * (max < 0.0f ? -(1.0f - std::fabs(max)) : 1.0f - std::fabs(max));
        const float top = (min * 0.5f + 0.5f) * view.h + view.y;
        const float bottom = top + (max - min) * 0.5f * view.h;
        const float centre = view.x + pitch * 0.5f + pitch * float(i);
        const float barLeft = std::max(0.0f, centre - barWidth / 2.0f);
        const float barRight = std::min(centre + barWidth / 2.0f, edge);

        uint32_t colour = kWhite;
        if (!fColors.empty()) {
            // The colours are spread over the whole sample: a bar takes the colour of the part it shows.
            const double at =
                (double(i) / double(bars) * (view.zoomEnd - view.zoomStart) + view.zoomStart) * double(fColors.size());
            colour = fColors[indexIn(std::floor(at), fColors.size())];
        }
        const float quad[8] = {barLeft, top, barRight, top, barRight, bottom, barLeft, bottom};
        canvas.polygon(quad, 8, colour, alpha);
    }
}

void cZoomableWaveForm::drawCurve(sdBitmap& target, sdRect rect, float zoomStart, float zoomEnd) const
{
    cBitmapCanvas canvas(target);
    drawCurve(canvas, rect, zoomStart, zoomEnd);
}

void cZoomableWaveForm::drawSamples(sdBitmap& target, sdRect rect, float zoomStart, float zoomEnd) const
{
    cBitmapCanvas canvas(target);
    drawSamples(canvas, rect, zoomStart, zoomEnd);
}

void cZoomableWaveForm::drawStylizedCurve(sdBitmap& target, sdRect rect, float zoomStart, float zoomEnd, bool mirrored,
                                          float squash) const
{
    cBitmapCanvas canvas(target);
    drawStylizedCurve(canvas, rect, zoomStart, zoomEnd, mirrored, squash);
}

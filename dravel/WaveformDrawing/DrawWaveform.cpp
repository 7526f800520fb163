/*
 * Draws a waveform held in ring arrays of peaks and markers, one column per value in all styles
 * but the overview, which spreads a chosen number of bars over the width. drawWaveform() computes
 * a cFrame once, picks the drawing function for the style and lays marker triangles on top. The
 * drawing functions reach the target only through iWaveformCanvas; cBitmapCanvas is the one that
 * passes their calls to an sdBitmap. Most column styles walk backwards from the newest value at
 * the right edge, while the half wave goes forward from the oldest.
 */
#include "dravel/WaveformDrawing/DrawWaveform.h"

#include "raster/VectorShapes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace WaveformDrawing {

namespace {

constexpr int32_t kCoordinateLimit = 1 << 28;
// Used for the columns of the markselection style and for marker triangles of kinds other than 3
// and 5.
constexpr uint32_t kSelectionColour = 0x53CE3E;
constexpr uint32_t kKind3Colour = 0xC72A1A;

// Values for which sdTruncLimited gives no result become 0, so the callers need no check of their
// own.
int64_t toInt(double v)
{
    return sdTruncLimited(v, -kCoordinateLimit, kCoordinateLimit).value_or(0);
}

// Keeps the low eight bits and does not clamp: 1.0 gives 255, but 2.0 gives 510 and so 254.
unsigned char alphaByte(float alpha)
{
    return (unsigned char)(toInt(double(alpha) * 255.0) & 0xFF);
}

// Works in 64 bits up to here and limits each value to 2^29, so that a position plus a size is at
// most 2^30 and still fits int32_t.
sdRect rect(int64_t x, int64_t y, int64_t w, int64_t h)
{
    const auto limited = [](int64_t v) {
        return int32_t(std::clamp<int64_t>(v, -2 * kCoordinateLimit, 2 * kCoordinateLimit));
    };
    return sdRect{limited(x), limited(y), limited(w), limited(h)};
}

// An array element; past either end 0.
float at(const std::vector<float>& values, int64_t index)
{
    return index >= 0 && index < int64_t(values.size()) ? values[size_t(index)] : 0.0f;
}

// The columns from the newest value backwards: index = (index == 0 ? width : index) - 1.
class cBackWalk
{
public:
    cBackWalk(int64_t start, int64_t width) : fIndex(start), fWidth(width) {}
    int64_t index() const { return fIndex; }
    // With width 4 and start 1 the indices are 1, 0, 3, 2. The wrap goes by the width, not by the
    // array size, so an index can lie past a shorter array; at() then gives 0.
    void next() { fIndex = (fIndex == 0 ? fWidth : fIndex) - 1; }

private:
    int64_t fIndex;
    int64_t fWidth;
};

// Geometry and opacity shared by the column styles. A width of zero or less gives no columns, so
// their loops do not run.
struct cFrame
{
    cFrame(const cDrawSpec& spec, const cWaveformData& data)
        : columns(std::clamp<int64_t>(spec.fWidth, 0, kMaxPoints)), mid(int64_t(spec.fY) + spec.fHeight / 2),
          h2(spec.fHeight / 2), alpha(alphaByte(spec.fAlpha))
    {
        const int64_t size = int64_t(data.fPeaks.size());
        // The remainder of a negative number is negative in C++, hence the second step: -1 with
        // size 8 gives -1 + 8 = 7. An empty array must not reach the division.
        position = size > 0 ? ((int64_t(data.fPosition) % size) + size) % size : 0;
        right = int64_t(spec.fX) + spec.fWidth;
    }
    int64_t columns; // drawn columns: the width, within the most points a waveform has
    int64_t mid;
    int64_t h2;
    unsigned char alpha;
    int64_t position; // the newest value, within the arrays
    int64_t right;    // x of the rightmost column
};

// One column mirrored about centre whose ends fade between its own half height t and the
// neighbour's prev. The solid part reaches the smaller of the two, the gradients go on to the
// larger with alpha falling to 0 at the outer ends. For t = 10 and prev = 6, d is 4: solid from
// centre - 6 to centre + 6, then 4 pixels of gradient on either side.
void softEdges(iWaveformCanvas& canvas, int64_t x, int64_t centre, int64_t t, int64_t prev, uint32_t colour, int blend,
               unsigned char alpha)
{
    const int64_t d = std::abs(t - prev);
    const int64_t top = std::max(t, prev);
    canvas.fillGradient(rect(x, centre - top, 1, d), colour, blend, 0, alpha);
    canvas.fillGradient(rect(x, centre + top - d, 1, d), colour, blend, alpha, 0);
    // When rising, t - d equals prev, so this branch fills up to the neighbour's height; otherwise
    // t itself is the smaller.
    if (t > prev)
        canvas.fillRect(rect(x, centre - t + d, 1, 2 * (t - d)), colour, blend, alpha);
    else
        canvas.fillRect(rect(x, centre - t, 1, 2 * t), colour, blend, alpha);
}

// Bars mirrored about the middle, by the magnitude of each value. A height of 100 and a value of
// 0.5 give t = 25, a bar 50 pixels high.
void drawBars(iWaveformCanvas& canvas, const cDrawSpec& spec, const cFrame& frame, const std::vector<float>& source)
{
    // Not below 0, because std::clamp needs its upper bound to be no less than the lower one.
    const int64_t limit = std::max<int64_t>(0, int64_t(spec.fHeight) + spec.fMargin);
    cBackWalk walk(frame.position, spec.fWidth);
    int64_t prev = 0;
    for (int64_t i = 0; i < frame.columns; ++i, walk.next()) {
        const int64_t x = frame.right - i;
        const int64_t index = walk.index();
        float v = std::fabs(at(source, index));
        // Takes the larger of this value and the next older one, so a single peak spans two
        // columns. Index 0 keeps its own value, as index - 1 would leave the array.
        if (spec.fSmooth && index > 0)
            v = std::max(v, std::fabs(at(source, index - 1)));
        const int64_t t = std::clamp<int64_t>(toInt(double(spec.fHeight) * v * 0.5), 0, limit);
        // Silence still leaves a one-pixel line along the middle.
        if (t == 0)
            canvas.fillRect(rect(x, frame.mid, 1, 1), spec.fColor, 5, frame.alpha);
        else if (!spec.fSmooth || t == prev)
            canvas.fillRect(rect(x, frame.mid - t, 1, 2 * t), spec.fColor, 5, frame.alpha);
        else
            softEdges(canvas, x, frame.mid, t, prev, spec.fColor, 5, frame.alpha);
        // Columns run from right to left, so prev belongs to the column on the right; it starts at
        // 0, which makes the first smooth bar fade over its whole length.
        prev = t;
    }
}

void verticalLine(iWaveformCanvas& canvas, float x, float y0, float y1, float width, uint32_t colour,
                  unsigned char alpha)
{
    const float points[4] = {x, y0, x, y1};
    canvas.polyline(points, 2, width, colour, alpha);
}

// Two lines per column, the second drawn over the first. In the transient style the second stops
// at the middle instead of being mirrored.
void drawSeparate(iWaveformCanvas& canvas, const cDrawSpec& spec, const cWaveformData& data, const cFrame& frame)
{
    const float mid = float(frame.mid), h2 = float(frame.h2);
    const bool transient = spec.fStyle == eWaveformStyle_transient;
    cBackWalk walk(frame.position, spec.fWidth);
    for (int64_t i = 0; i < frame.columns; ++i, walk.next()) {
        const float x = float(frame.right - i);
        const float first = at(data.fPeaks, walk.index());
        const float second = at(data.fPeaks2, walk.index());
        verticalLine(canvas, x, mid - first * h2, mid + first * h2, 1.0f, spec.fColor, frame.alpha);
        verticalLine(canvas, x, mid - second * h2, transient ? mid : mid + second * h2, 1.0f, spec.fColor2,
                     frame.alpha);
    }
}

// One curve through every column, newest at the right; y of a value.
template <typename tY>
void drawCurve(iWaveformCanvas& canvas, const cDrawSpec& spec, const cFrame& frame, const std::vector<float>& values,
               uint32_t colour, tY y)
{
    // Points go in from the newest to the oldest, so x falls along the line; y turns each value
    // into a canvas position.
    std::vector<float> points;
    points.reserve(size_t(frame.columns) * 2);
    cBackWalk walk(frame.position, spec.fWidth);
    for (int64_t i = 0; i < frame.columns; ++i, walk.next()) {
        points.push_back(float(frame.right - i));
        points.push_back(y(at(values, walk.index())));
    }
    if (!points.empty())
        canvas.polyline(points.data(), points.size() / 2, 2.0f, colour, frame.alpha);
}

// Bars standing on the bottom edge, with t as the full height rather than half of it. Values are
// not made absolute, so negative ones clamp to 0 and draw the one-pixel base line.
void drawHalfwave(iWaveformCanvas& canvas, const cDrawSpec& spec, const cWaveformData& data, const cFrame& frame)
{
    const int64_t limit = std::max<int64_t>(0, int64_t(spec.fHeight) + spec.fMargin);
    const int64_t base = int64_t(spec.fY) + spec.fHeight;
    const int64_t width = std::max<int64_t>(spec.fWidth, 1);
    // The element after the newest is the oldest. With width 4 and position 1, j runs 2, 3, 0, 1,
    // which puts the newest in the last column. Going forward lets a marker brighten the columns
    // that come after it.
    int64_t j = frame.position + 1 == spec.fWidth ? 0 : frame.position + 1;
    int64_t prev = 0;
    int brighten = 0;
    for (int64_t i = 0; i < frame.columns; ++i, j = j + 1 >= width ? 0 : j + 1) {
        const int64_t x = int64_t(spec.fX) + i;
        float v = at(data.fPeaks, j);
        if (spec.fSmooth && j > 0 && at(data.fPeaks, j - 1) > v)
            v = at(data.fPeaks, j - 1);
        const int64_t t = std::clamp<int64_t>(toInt(double(spec.fHeight) * v), 0, limit);
        if (j < int64_t(data.fMarkers.size())) {
            // The whole part of a marker is its kind. Kinds 1, 2, 4 and those above 5 restart the
            // 20-column highlight, even while an earlier one is still running.
            const int64_t kind = toInt(data.fMarkers[size_t(j)]);
            if (kind > 5 || kind == 1 || kind == 2 || kind == 4)
                brighten = 20;
        }
        float opacity = spec.fAlpha;
        if (brighten > 0) {
            const float u = float(brighten) / 20.0f;
            // Blends from fAlpha towards 0.8, weighted by schlickBias(), while u falls from 1 to
            // 0.05 in steps of 0.05; after that the columns use plain fAlpha again.
            opacity = spec.fAlpha + (0.8f - spec.fAlpha) * schlickBias(0.1f, u);
            --brighten;
        }
        const unsigned char alpha = alphaByte(opacity);
        if (t == 0)
            canvas.fillRect(rect(x, base, 1, 1), spec.fColor, 5, alpha);
        else if (!spec.fSmooth)
            canvas.fillRect(rect(x, base - t, 1, std::min(t + spec.fMargin, 2 * t)), spec.fColor, 5, alpha);
        else if (t == prev)
            canvas.fillRect(rect(x, base - t, 1, 2 * t), spec.fColor, 0, alpha);
        else
            softEdges(canvas, x, base, t, prev, spec.fColor, 0, alpha);
        prev = t;
    }
}

// Runs after the bars and covers the full height of each column with a nonzero marker, at a fixed
// alpha that ignores fAlpha.
void drawSelection(iWaveformCanvas& canvas, const cDrawSpec& spec, const cWaveformData& data, const cFrame& frame)
{
    cBackWalk walk(frame.position, spec.fWidth);
    for (int64_t i = 0; i < frame.columns; ++i, walk.next())
        if (at(data.fMarkers, walk.index()) != 0.0f)
            canvas.fillRect(rect(frame.right - i - 1, spec.fY, 1, spec.fHeight), kSelectionColour, 5, 229);
}

void drawOverview(iWaveformCanvas& canvas, const cDrawSpec& spec, const cWaveformData& data)
{
    const int64_t size = int64_t(data.fPeaks.size());
    // A count below 1 means all values. A count above the array size goes round the ring again and
    // repeats values.
    const int64_t n = std::min<int64_t>(spec.fCount < 1 ? size : spec.fCount, kMaxPoints);
    if (n == 0 || size == 0)
        return;
    const float spacing = float(spec.fWidth) / float(n);
    const float w = spec.fLineWidth;
    const float height = float(spec.fHeight);
    // Centres each bar in its slot and slides the row left as the phase grows. With spacing 6 and
    // line width 2 the offset is 5 at phase 0, 2 at 0.5 and -1 at 1; a negative phase turns both
    // off.
    const float offset = data.fPhase >= 0 ? (0.5f - data.fPhase) * spacing + (spacing - w) * 0.5f : 0.0f;
    const float mid = float(spec.fY) + height * 0.5f;
    const unsigned char alpha = alphaByte(spec.fAlpha);
    int64_t index = ((int64_t(data.fPosition) % size) + size) % size;
    for (int64_t i = n - 1; i >= 0; --i) {
        // The index steps down before the read, so the rightmost bar shows the value before
        // fPosition, and from 0 it wraps to the last element.
        if (index <= 0)
            index = size;
        --index;
        const float v = std::fabs(data.fPeaks[size_t(index)]);
        // Adds two pixels to every bar so that silence stays visible, and never goes below the
        // line width, which leaves at least a dot. At height 100, value 0 gives 2 and 0.49 gives
        // 0.5 + 0.02, thus 52.
        const float length = std::max(w, height * (v / (1 - 2 / height) + 2 / height));
        const float x = float(spec.fX) + offset + float(i) * spacing + w / 2;
        verticalLine(canvas, x, mid - length / 2, mid + length / 2, w, spec.fColor, alpha);
    }
}

// Marker values pack two things: the whole part is the kind, the fraction the level. 3.5 is kind 3
// at half of scale; with scale 50 that is 25 pixels from the base, plus the triangle's size s.
void drawMarkers(iWaveformCanvas& canvas, const cDrawSpec& spec, const cWaveformData& data, const cFrame& frame)
{
    const bool halfwave = spec.fStyle == eWaveformStyle_halfwave;
    const bool mirrored = !halfwave && spec.fStyle != eWaveformStyle_transient;
    const float scale = halfwave ? float(spec.fHeight) : float(frame.h2);
    const float base = halfwave ? float(int64_t(spec.fY) + spec.fHeight) : float(frame.mid);
    const float mid = float(frame.mid);
    cBackWalk walk(frame.position, spec.fWidth);
    for (int64_t i = 0; i < frame.columns; ++i, walk.next()) {
        const float m = at(data.fMarkers, walk.index());
        // 0 means no marker; infinite or NaN values have no usable level.
        if (m == 0.0f || !std::isfinite(m))
            continue;
        const int64_t kind = toInt(m);
        const float level = (m - float(kind)) * scale;
        uint32_t colour = kSelectionColour;
        unsigned char alpha = 206;
        float s = 5;
        if (kind == 5) {
            colour = spec.fColor;
            alpha = (unsigned char)((256 - toInt((1.0 - spec.fAlpha - 0.1) * 255.0)) & 0xFF);
            s = 4;
        } else if (kind == 3) {
            colour = kKind3Colour;
            alpha = 255;
            s = 4;
        }
        const float x = float(frame.right - i);
        const float tx = spec.fSmooth ? x : x - 1;
        const float ty = base - (level + s);
        // The third corner lies s to the right of the other two, so the triangle points right.
        const float up[6] = {tx, ty - s / 2, tx, ty + s / 2, tx + s, ty};
        canvas.triangle(up, colour, alpha);
        // Styles drawn to both sides of the middle get a second triangle below it, which keeps a
        // size of 5 whatever s is.
        if (mirrored) {
            const float ty2 = mid + level + s;
            const float down[6] = {x - 1, ty2 - 2.5f, x - 1, ty2 + 2.5f, x - 1 + 5, ty2};
            canvas.triangle(down, colour, alpha);
        }
    }
}

// Forwards to an sdBitmap it does not own, so the bitmap has to outlive it. Lines and triangles
// use blend 5, since the canvas interface passes no blend for them.
class cBitmapCanvas final : public iWaveformCanvas
{
public:
    explicit cBitmapCanvas(sdBitmap& bitmap) : fBitmap(bitmap) {}

    void fillRect(const sdRect& r, uint32_t colour, int blend, unsigned char alpha) override
    {
        fBitmap.DrawFilledRect(r, colour, blend, alpha);
    }
    void fillGradient(const sdRect& r, uint32_t colour, int blend, unsigned char top, unsigned char bottom) override
    {
        fBitmap.DrawFilledRect(r, colour, blend, top, bottom);
    }
    void polyline(const float* points, size_t count, float width, uint32_t colour, unsigned char alpha) override
    {
        if (count == 0)
            return;
        // The bitmap builds a path step by step: begin, add the points, then draw.
        fBitmap.LinesBegin(points[0], points[1], width);
        for (size_t k = 1; k < count; ++k)
            fBitmap.LinesLineTo(points[2 * k], points[2 * k + 1]);
        fBitmap.LinesDraw(colour, 5, alpha);
    }
    void triangle(const float p[6], uint32_t colour, unsigned char alpha) override
    {
        fBitmap.PolygonBegin(p[0], p[1]);
        fBitmap.PolygonLineTo(p[2], p[3]);
        fBitmap.PolygonLineTo(p[4], p[5]);
        fBitmap.PolygonDraw(colour, 5, alpha);
    }

private:
    sdBitmap& fBitmap;
};

} // namespace

void drawWaveform(iWaveformCanvas& canvas, const cDrawSpec& spec, const cWaveformData& data)
{
    const cFrame frame(spec, data);
    const float mid = float(frame.mid), h2 = float(frame.h2);
    switch (spec.fStyle) {
    case eWaveformStyle_mix:
    case eWaveformStyle_markselection: {
        std::vector<float> larger(std::max(data.fPeaks.size(), data.fPeaks2.size()));
        // Works over the longer array; at() supplies 0 where the shorter one has ended.
        for (size_t k = 0; k < larger.size(); ++k)
            larger[k] = std::max(std::fabs(at(data.fPeaks, int64_t(k))), std::fabs(at(data.fPeaks2, int64_t(k))));
        drawBars(canvas, spec, frame, larger);
        if (spec.fStyle == eWaveformStyle_markselection)
            drawSelection(canvas, spec, data, frame);
        break;
    }
    case eWaveformStyle_left:
        drawBars(canvas, spec, frame, data.fPeaks);
        break;
    case eWaveformStyle_right:
        drawBars(canvas, spec, frame, data.fPeaks2);
        break;
    case eWaveformStyle_separate:
    case eWaveformStyle_transient:
        drawSeparate(canvas, spec, data, frame);
        break;
    case eWaveformStyle_gaincurve:
        drawBars(canvas, spec, frame, data.fPeaks);
        // A gain of 0 lies on the middle line and 1 at h2 above it.
        drawCurve(canvas, spec, frame, data.fPeaks2, spec.fColor2, [&](float g) { return mid - g * h2; });
        break;
    case eWaveformStyle_halfwave:
        drawHalfwave(canvas, spec, data, frame);
        break;
    case eWaveformStyle_twolfos:
    case eWaveformStyle_twogaincurves: {
        const bool gains = spec.fStyle == eWaveformStyle_twogaincurves;
        // Gain curves start at the bottom: 0 is at mid + h2, 1 in the middle and 2 at the top. The
        // other style is centred, with 0 in the middle and 1 and -1 at the edges.
        const auto y = [&](float v) { return gains ? mid + h2 - v * h2 : mid - v * h2; };
        drawCurve(canvas, spec, frame, data.fPeaks, spec.fColor, y);
        if (spec.fTwoCurves)
            drawCurve(canvas, spec, frame, data.fPeaks2, spec.fColor2, y);
        break;
    }
    case eWaveformStyle_overview:
        drawOverview(canvas, spec, data);
        break;
    default:
        // An unknown style draws nothing, markers included.
        return;
    }
    // Comes last so that the triangles lie over the waveform; markselection has already shown its
    // markers as columns.
    if (spec.fStyle != eWaveformStyle_markselection && !data.fMarkers.empty())
        drawMarkers(canvas, spec, data, frame);
}

void drawWaveform(const cDrawSpec& spec, const cWaveformData& data)
{
    // Without a bitmap there is no target, and the canvas below needs a reference.
    if (spec.fBitmap == nullptr)
        return;
    cBitmapCanvas canvas(*spec.fBitmap);
    drawWaveform(canvas, spec, data);
}

} // namespace WaveformDrawing

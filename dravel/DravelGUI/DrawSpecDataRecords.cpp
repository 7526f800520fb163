// The records that draw data: the pixel effect, MIDI notes, the musical grid, spectra, slices and gonio rings.
// Their counts come from scripts and model values; each is limited to the data it indexes.

#include "dravel/DravelGUI/DrawSpecRecords.h"
#include "platform/audio/dsp/MidiNoteCategory.h"
#include "platform/common/model/ModelStore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace DrawSpec::Records {

// Keeps the surface's own clip edges, not the logical rectangle, so no conversion to logical units
// takes part in the restore. Without a surface there is nothing to save.
cClipKeeper::cClipKeeper(sdBitmap& target) : fTarget(target)
{
    if (const _SGFX32_SURFACE* s = target.surface) {
        fClip[0] = s->clip_x1;
        fClip[1] = s->clip_y1;
        fClip[2] = s->clip_x2;
        fClip[3] = s->clip_y2;
    }
}

// Runs on early returns and exceptions as well, so a record cannot leave its narrowed clip to the
// records after it.
cClipKeeper::~cClipKeeper()
{
    if (_SGFX32_SURFACE* s = fTarget.surface) {
        s->clip_x1 = fClip[0];
        s->clip_y1 = fClip[1];
        s->clip_x2 = fClip[2];
        s->clip_y2 = fClip[3];
    }
}

namespace {

// How many k = from, from + 1, ... satisfy n > k: the records read "while n > what was read so far".
int64_t countWhileAbove(float n, int from)
{
    // Written as a negated comparison so that NaN also counts as none.
    if (!(n > float(from)))
        return 0;
    // Rounding up counts a fractional n's last step: n 4.5 from 2 gives 5 - 2 = 3, for k = 2, 3
    // and 4, and n 5 gives the same.
    const double whole = std::ceil(double(n));
    // Beyond any list a caller can hold; the length check then ends the list.
    if (whole > double(int64_t(1) << 40))
        return int64_t(1) << 40;
    return int64_t(whole) - from;
}

// A coordinate formed from many terms, back within the range of single fields.
int limited(int64_t v)
{
    // Takes 64 bits because a bin index times a bar width can exceed an int; the clamp comes
    // before the narrowing cast.
    return int(std::clamp<int64_t>(v, -kIntLimit, kIntLimit));
}

// Ids come from scripts and stored lists. readBytes and readFloat test them here, so an id that
// names no object reads as empty data or as 0.
bool validId(Model::iStore& store, int id)
{
    return id >= 0 && id < store.getObjectCount();
}

double clamp01(double v)
{
    // The negated test sends NaN to 0 as well.
    if (!(v > 0.0))
        return 0.0;
    return v < 1.0 ? v : 1.0;
}

// Rising from 0 at from to 1 at from + 0.2, held beyond.
double ramp(float v, double from)
{
    // For example, 0.3 with from 0.2 gives 0.1 / 0.2 = 0.5.
    return clamp01((double(v) - from) / 0.2);
}

void drawTriangle(sdBitmap& target, float x0, float y0, float x1, float y1, float x2, float y2, unsigned int colour,
                  unsigned char alpha)
{
    target.PolygonBegin(x0, y0);
    target.PolygonLineTo(x1, y1);
    target.PolygonLineTo(x2, y2);
    target.PolygonDraw(colour, 5, alpha);
}

} // namespace

// The count includes the two points held in the record's fixed fields, so 5 gives 3 and anything
// up to 2 gives 0.
int64_t extraPoints(float n)
{
    return countWhileAbove(n, 2);
}

// Counts from zero, and a fraction adds a bar: 2.5 gives 3.
int64_t barCount(float n)
{
    return countWhileAbove(n, 0);
}

// Asks for the size, allocates, then copies. An unknown id, an empty value and a failed copy all
// give an empty vector, so callers have one case to handle: less data than they expected.
std::vector<uint8_t> readBytes(Model::iStore& store, int id)
{
    std::vector<uint8_t> bytes;
    if (!validId(store, id))
        return bytes;
    const int size = store.getDataSize(id);
    if (size <= 0)
        return bytes;
    bytes.resize(size_t(size));
    // The value may have been replaced meanwhile: keep what was copied.
    bytes.resize(size_t(std::max(store.copyData(id, bytes.data(), size), 0)));
    return bytes;
}

// Bytes after the last whole id are dropped: 14 bytes give 3 ids. The entries are not checked
// here; readFloat does that when they are used.
std::vector<int32_t> readIdList(Model::iStore& store, int id)
{
    const std::vector<uint8_t> bytes = readBytes(store, id);
    std::vector<int32_t> ids(bytes.size() / 4);
    if (!ids.empty())
        std::memcpy(ids.data(), bytes.data(), ids.size() * 4);
    return ids;
}

float readFloat(Model::iStore& store, int id)
{
    return validId(store, id) ? store.getFloat(id) : 0.0f;
}

// Passes through six stops 0.2 apart: black at 0, blue at 0.2, magenta at 0.4, red at 0.6, yellow
// at 0.8 and white at 1. Values outside that range take the colour of the nearer end.
unsigned int heatColour(float v)
{
    // Truncated, with a margin far below one step so that a value within float error of a stop reaches it; 0.5
    // still gives blue 127.
    auto byte = [](double level) { return int(255.0 * level + 1e-4); };
    const int red = byte(ramp(v, 0.2));
    const int green = byte(ramp(v, 0.6));
    // The three ramps cover separate stretches (0 to 0.2, 0.4 to 0.6, 0.8 to 1), so their sum
    // stays within 0..1 and blue cannot spill into the green byte.
    const int blue = byte(ramp(v, 0.0) - ramp(v, 0.4) + ramp(v, 0.8));
    return unsigned(red) << 16 | unsigned(green) << 8 | unsigned(blue);
}

// Reworks the pixels in place, row by row: it takes a new source pixel every so often, blends
// towards it, drops low bits and mixes the result with the original.
void degradeRect(sdBitmap& target, const float* f)
{
    _SGFX32_SURFACE* s = target.surface;
    if (s == nullptr)
        return;
    // Physical pixels, limited by the physical clip (on a retina target the logical clip would be half of it).
    const int64_t x1 = std::max<int64_t>(toInt(f[1]), s->clip_x1);
    const int64_t y1 = std::max<int64_t>(toInt(f[2]), s->clip_y1);
    const int64_t x2 = std::min<int64_t>(int64_t(toInt(f[1])) + toInt(f[3]), s->clip_x2);
    const int64_t y2 = std::min<int64_t>(int64_t(toInt(f[2])) + toInt(f[4]), s->clip_y2);
    if (x1 >= x2 || y1 >= y2)
        return;
    // The derived values are limited to what parameters 0..1 give, so the arithmetic below stays small.
    const int step = std::clamp(toInt(f[5] * 128.0f), 0, 128);
    const int dropped = std::clamp(toInt((1.0f - std::max(f[6], 0.001f)) * 8.0f), 0, 8);
    // Clears the lowest bits of a channel. Field 6 at 0.5 drops 4 bits, so the mask is -16 + 256 =
    // 0xF0; at 1 it drops none and the mask is 0xFF.
    const int mask = (-1 << dropped) + 256;
    const int hold = std::clamp(toInt((1.0f - f[7]) * 128.0f), 0, 128);
    const int mix = std::clamp(toInt(f[8] * 65535.0f), 0, 65535);
    for (int64_t y = y1; y < y2; ++y) {
        uint32_t* row = s->bits + size_t(y) * size_t(s->w);
        // Starts from the pixel left of the rectangle, which this pass does not change, so the
        // first blend runs on from the picture beside it. At column 0 the row's own first pixel
        // stands in.
        uint32_t held = row[x1 > 0 ? x1 - 1 : x1];
        uint32_t previous = held;
        // Starting at 128 makes the first column take a new pixel. With field 5 at 0.25 the step
        // is 32, so the next one is taken 4 columns later; with step 0 the first pixel is held for
        // the whole row.
        int phase = 128;
        for (int64_t x = x1; x < x2; ++x) {
            // Read before this column is written, so held keeps original colours and not results.
            uint32_t pixel = row[x];
            if (phase > 127) {
                phase -= 128;
                previous = held;
                held = pixel;
            }
            // The blend from previous to held, where 16384 is the whole way. With hold 0 (field 7
            // at 1) it is 16384 throughout, giving hard blocks; with hold 128 it is phase * 128, a
            // straight ramp.
            const int weight = (phase - 128) * hold + 16384;
            // Handles the three low bytes and leaves the top byte of the pixel as it was.
            for (int shift = 0; shift < 24; shift += 8) {
                const int p = int(previous >> shift & 0xFF);
                const int h = int(held >> shift & 0xFF);
                const int c = int(pixel >> shift & 0xFF);
                // Halfway (weight 8192) from 100 to 200 gives 150, and a mask of 0xF0 turns that
                // into 144.
                const int v = (p + (((h - p) * weight) >> 14)) & mask;
                const uint32_t out = uint32_t(c + (((v - c) * mix) >> 16)) & 0xFF;
                pixel = (pixel & ~(0xFFu << shift)) | out << shift;
            }
            row[x] = pixel;
            phase += step;
        }
    }
}

// Reads events of 8 bytes: a little-endian time in bytes 0 to 3, then the MIDI status, note and
// velocity. Field 9 chooses between markers placed by velocity and six lanes placed by note
// category.
void drawMidiData(iDrawSpecResources& resources, sdBitmap& target, const float* f)
{
    Model::iStore* store = resources.store();
    const float span = f[7] * 1920.0f;
    // A zero span would divide by zero below.
    if (store == nullptr || span == 0.0f)
        return;
    const float x = f[1], y = f[2], width = f[3], height = f[4], opacity = f[6], size = f[10];
    const unsigned int colour = toColour(f[5]);
    const int style = toInt(f[9]);
    const std::vector<uint8_t> bytes = readBytes(*store, toInt(f[8]));
    // An incomplete event at the end is not read.
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
        const uint8_t* event = bytes.data() + at;
        // The high four bits of the status are the message type, 9 for note-on; the low four are
        // the channel, so notes of every channel pass.
        if ((event[4] & 0xF0) != 0x90)
            continue;
        const int32_t time =
            int32_t(uint32_t(event[0]) | uint32_t(event[1]) << 8 | uint32_t(event[2]) << 16 | uint32_t(event[3]) << 24);
        const float t = float(time) / span;
        // Drops notes after the span, and NaN. A note exactly at the end stays and gets the
        // right-edge block below.
        if (!(t <= 1.0f))
            continue;
        const float velocity = float(event[6]);
        // Velocity sets the upper half of the opacity: with opacity 1, velocity 127 gives 255 and
        // velocity 0 still gives 127.
        const unsigned char alpha =
            static_cast<unsigned char>(toInt((velocity * 0.5f / 127.0f + 0.5f) * opacity * 255.0f) & 0xFF);
        const int category = midiNoteNumberToCategory(event[5]);
        const float px = x + t * width;
        if (style != 0) {
            const float py = y + height * (1.0f - velocity / 127.0f);
            if (category == 4) {
                const float d = 0.6f * size;
                target.LinesBegin(px - d, py - d, 1.6f);
                target.LinesLineTo(px + d, py + d);
                target.LinesDraw(colour, 5, alpha);
                target.LinesBegin(px + d, py - d, 1.6f);
                target.LinesLineTo(px - d, py + d);
                target.LinesDraw(colour, 5, alpha);
            } else if (category == 5) {
                target.DrawFilledCircle(px, py, 0.7f * size, colour, 5, alpha);
                // Covers the middle of the disc with opaque black to leave a ring, so it has to
                // come second.
                target.DrawFilledCircle(px, py, 0.5f * size, 0, 5, 255);
            } else {
                drawTriangle(target, px, py - 0.5f * size, px, py + 0.5f * size, px + size, py, colour, alpha);
            }
        } else if (t < 1.0f - 4.0f / width) {
            // The triangle fills its lane: with height 60, category 2 is centred at y + 25 and
            // reaches from y + 20 to y + 30.
            const float py = y + (float(category) + 0.5f) * height / 6.0f;
            drawTriangle(target, px, py - height / 12.0f, px, py + height / 12.0f, px + 0.02f * width, py, colour,
                         alpha);
        } else {
            // Notes within the last 4 pixels become a block flush with the right edge, in the same
            // lane, because a triangle would point out of the rectangle.
            const sdRect r{toInt(x + width - 4.0f), toInt(y + float(category) * height / 6.0f), 4,
                           toInt(height / 6.0f)};
            target.DrawFilledRect(r, colour, 5, alpha);
        }
    }
}

// Draws groups of n steps from left to right until a line reaches the right edge. With n 4 and
// length 4 the total is 4 steps, so lines fall at 0, 0.25, 0.5, 0.75 and 1 of the width.
void drawMusicalGrid(sdBitmap& target, const float* f)
{
    const float x = f[1], width = f[3], length = f[7], swing = f[8];
    const int y = toInt(f[2]), height = toInt(f[4]), n = toInt(f[9]);
    const float total = 0.25f * float(n) * length;
    // A negative count draws no step in any group: nothing, without walking the groups forever.
    if (n <= 0 || total == 0.0f)
        return;
    const unsigned int colour = toColour(f[5]);
    const unsigned char alpha = toAlpha(f[6]);
    const float s = 2.0f * (swing - 0.5f);
    // A signed square, so small departures from 0.5 move little: swing 0.75 gives 0.25 and swing
    // 0.25 gives -0.25. Odd steps shift by that part of a step, later or earlier.
    const float sw = s * std::fabs(s);
    auto position = [&](int64_t group, int64_t k) {
        return (float(group * n + k) + ((k & 1) != 0 ? sw : 0.0f)) / total;
    };
    // Well-formed grids end at the first line on the right edge; this bounds lists whose positions never get there.
    constexpr int kMaxLines = 1 << 16;
    int lines = 0;
    for (int64_t group = 0;; ++group) {
        for (int64_t k = 0; k <= n; ++k) {
            const float pos = position(group, k);
            // The first line of a group is 3 pixels wide and starts one pixel early, which centres
            // it on its position.
            if (k == 0)
                target.DrawFilledRect(sdRect{toInt(x + width * pos - 1.0f), y, 3, height}, colour, 0, alpha);
            else
                target.DrawFilledRect(sdRect{toInt(x + width * pos), y, 1, height}, colour, 0, alpha);
            if (pos >= 1.0f || ++lines >= kMaxLines)
                return;
        }
        // Starts no further group if the step after this one's last is already at or past the
        // edge. The negation makes a NaN position stop here too.
        if (!(position(group, int64_t(n) + 1) < 1.0f))
            return;
    }
}

// Draws one bar or cell per bin. Field 5 names a list of ids whose first two entries are skipped,
// so bin b reads the value of entry b + 2.
void drawFFT(iDrawSpecResources& resources, sdBitmap& target, const float* f)
{
    Model::iStore* store = resources.store();
    if (store == nullptr)
        return;
    const int x = toInt(f[1]), y = toInt(f[2]), height = toInt(f[4]), gap = toInt(f[7]), style = toInt(f[8]);
    const float width = float(toInt(f[3]));
    if (style != 1 && style != 2)
        return;
    const std::vector<int32_t> ids = readIdList(*store, toInt(f[5]));
    if (ids.size() < 3)
        return;
    const int requested = toInt(f[6]);
    // More bins than ids: the bins the ids hold, placed as the record asks.
    const int bins = int(std::min<int64_t>(requested, int64_t(ids.size()) - 2));
    if (bins <= 0)
        return;
    const unsigned int colour = toColour(f[9]);
    // Uses the requested count, so a short id list leaves its bins in place and the rest empty. A
    // request of 0 or less has already returned, so the divisor is positive. 200 pixels for 64
    // bins give 3 each.
    const int barWidth = toInt(width / float(requested));
    for (int b = 0; b < bins; ++b) {
        const float v = readFloat(*store, ids[size_t(b) + 2]);
        if (style == 1) {
            int barHeight = toInt(v * float(height));
            // Makes the height even. With height 100 and v 0.25, 25 becomes 26 and the bar starts
            // 37 below the top.
            barHeight += barHeight & 1;
            const sdRect r{limited(x + int64_t(b) * barWidth), y + toInt((float(height) - v * float(height)) * 0.5f),
                           barWidth - 2 * gap, barHeight};
            target.DrawFilledRect(r, colour, 0, static_cast<unsigned char>(toInt(v * 255.0f) & 0xFF));
        } else {
            // Here the gap shortens the step between cells as well as the cells, so they touch;
            // the bars of style 1 keep the full step and leave space between them.
            const sdRect r{limited(x + int64_t(b) * (barWidth - gap)), y, barWidth - gap, height};
            target.DrawFilledRect(r, heatColour(v), 0, 229);
        }
    }
}

// Draws closed curves whose radii are stored values times half the height. Field 11 at 0 gives one
// centred ring, at 1 two rings side by side, and at any other value the first ring alone, moved
// left.
void drawGonioRing(iDrawSpecResources& resources, sdBitmap& target, const float* f)
{
    Model::iStore* store = resources.store();
    if (store == nullptr)
        return;
    const int x = toInt(f[1]), y = toInt(f[2]), width = toInt(f[3]), height = toInt(f[4]);
    const float lineWidth = f[5];
    const unsigned int colour = toColour(f[6]);
    const unsigned char alpha = toAlpha(f[7]);
    const float rings = f[11];
    const std::vector<int32_t> first = readIdList(*store, toInt(f[8]));
    std::vector<int32_t> second;
    int64_t points = toInt(f[10]);
    // Limits the points to the ids present. The second list counts only if its ring is drawn, and
    // both rings then use the same number of points.
    points = std::min<int64_t>(points, int64_t(first.size()));
    if (rings != 0.0f) {
        second = readIdList(*store, toInt(f[9]));
        if (rings == 1.0f)
            points = std::min<int64_t>(points, int64_t(second.size()));
    }
    if (points < 1)
        return;
    const float cx = float(width + 1) * 0.5f + float(x);
    const float cy = float(height + 1) * 0.5f + float(y);
    const float scale = float(height) * 0.5f;
    // For a width of 96 each centre moves 100 / 8 = 12.5 pixels from the middle.
    const float shift = rings != 0.0f ? float(width + 4) / 8.0f : 0.0f;
    auto drawRing = [&](const std::vector<int32_t>& ids, float centreX) {
        // ids[0] exists in both lists because fewer than one point has returned above. The result
        // is kept so that the closing line ends exactly where the curve began, even if the stored
        // value changes meanwhile.
        const float startY = cy + readFloat(*store, ids[0]) * scale;
        target.LinesBegin(centreX, startY, lineWidth);
        for (int64_t k = 1; k < points; ++k) {
            const float angle = 2.0f * float(M_PI) * float(k) / float(points);
            const float r = readFloat(*store, ids[size_t(k)]) * scale;
            target.LinesLineTo(centreX + std::sin(angle) * r, cy + std::cos(angle) * r);
        }
        target.LinesLineTo(centreX, startY);
        target.LinesDraw(colour, 5, alpha);
    };
    drawRing(first, cx - shift);
    if (rings == 1.0f)
        drawRing(second, cx + shift);
}

// Draws the waveform first, then the slice markers over it, then the level bars and numbers if
// field 14 asks for them.
void drawSpliceAudio(iDrawSpecResources& resources, sdBitmap& target, const float* f)
{
    Model::iStore* store = resources.store();
    if (store == nullptr)
        return;
    const int x = toInt(f[1]), y = toInt(f[2]), width = toInt(f[3]), height = toInt(f[4]);
    const unsigned int colour = toColour(f[5]);
    const unsigned char alpha = toAlpha(f[6]);
    const unsigned int markerColour = toColour(f[7]);
    const unsigned char markerAlpha = toAlpha(f[8]);
    const bool labels = f[14] != 0.0f;
    const int labelHeight = labels ? 20 : 0;
    const int usable = height - labelHeight;
    // Labels take 20 pixels at the bottom, so the centre line moves up by 10: height 120 at y 0
    // gives 100 usable pixels around 50.
    const int mid = (height >> 1) + y - (labelHeight >> 1);

    const std::vector<uint8_t> sampleBytes = readBytes(*store, toInt(f[9]));
    // Fewer samples than columns: the columns the samples cover.
    const int columns = int(std::min<int64_t>(width, int64_t(sampleBytes.size() / 4)));
    int previous = 0;
    // Runs from right to left, so previous is the height of the column to the right; the last
    // column compares with 0.
    for (int j = columns - 1; j >= 0; --j) {
        float sample;
        std::memcpy(&sample, sampleBytes.data() + size_t(j) * 4, 4);
        const int a = toInt(std::fabs(sample * 0.5f) * float(usable));
        const int column = x + j;
        if (a == 0 || a > height) {
            target.DrawFilledRect(sdRect{column, mid, 1, 1}, colour, 5, alpha);
        } else {
            // The height shared with the neighbour is drawn solid and the difference as a fading
            // band above and below. Heights 10 and 14 give a solid 20 pixels and two bands of 4,
            // which softens the steps between columns.
            const int core = std::min(a, previous), outer = std::max(a, previous);
            target.DrawFilledRect(sdRect{column, mid - core, 1, 2 * core}, colour, 5, alpha);
            if (a != previous) {
                target.DrawFilledRect(sdRect{column, mid - outer, 1, outer - core}, colour, 5, 0, alpha);
                target.DrawFilledRect(sdRect{column, mid + core, 1, outer - core}, colour, 5, alpha, 0);
            }
        }
        previous = a;
    }

    struct cSlice
    {
        int column;
        float strength, valueA;
        // The slice's place among all records, counted before the thresholds drop any, because
        // withSliceLevels looks lists up by it.
        size_t index;
    };
    const std::vector<uint8_t> sliceBytes = readBytes(*store, toInt(f[10]));
    std::vector<cSlice> kept;
    float strongest = 0.0f;
    // Each slice record is 40 bytes. The fields are copied out with memcpy because a byte buffer
    // promises no alignment for a double.
    for (size_t at = 0, index = 0; at + 40 <= sliceBytes.size(); at += 40, ++index) {
        double position;
        float strength, a, b, c;
        std::memcpy(&position, &sliceBytes[at + 8], 8);
        std::memcpy(&strength, &sliceBytes[at + 16], 4);
        std::memcpy(&a, &sliceBytes[at + 20], 4);
        std::memcpy(&b, &sliceBytes[at + 24], 4);
        std::memcpy(&c, &sliceBytes[at + 28], 4);
        // Taken over all slices, also those the thresholds drop, so labels do not change scale as
        // the thresholds move. Starting from the first strength keeps an all-negative list from
        // reporting 0.
        strongest = index == 0 ? strength : std::max(strongest, strength);
        if (c > f[12] && b > f[11] && a > f[13])
            kept.push_back(cSlice{toInt(float(position * double(width) + double(x))), strength, a, index});
    }
    for (const cSlice& slice : kept)
        target.DrawFilledRect(sdRect{slice.column, y, 1, height}, markerColour, 5, markerAlpha);
    if (!labels || kept.empty())
        return;

    // Takes a null font to mean bars without numbers, so levels still show if font 0 cannot be
    // had.
    const auto drawLabels = [&](const sdFont* font) {
        for (const cSlice& slice : kept) {
            // A slice without a level list (the lists come later than the records) has no bars.
            resources.withSliceLevels(slice.index, [&](const std::vector<float>& values) {
                for (size_t k = 1; k <= values.size(); ++k) {
                    // A level of 1 takes a quarter of the height, 30 pixels of 120. Levels near 0
                    // still show one pixel.
                    const int barHeight = std::max(1, toInt(values[k - 1] * float(height) * 0.25f));
                    // Bars stand at 1, 3, 5 and so on to the right of the marker. Limiting k keeps
                    // the doubled value within an int.
                    const sdRect r{slice.column + 2 * int(std::min<size_t>(k, size_t(kIntLimit))) - 1,
                                   y + height - barHeight, 1, barHeight};
                    target.DrawFilledRect(r, colour, 5, markerAlpha);
                }
            });
            if (font == nullptr)
                continue;
            char text[64];
            // The largest float prints 39 digits before the point, so 64 characters are enough
            // here and below.
            std::snprintf(text, sizeof text, "%.3f", double(slice.strength / strongest));
            target.DrawText(text, *font, slice.column + 20, y + height - 1, colour, 0, 0, 5, 255);
            std::snprintf(text, sizeof text, "%.2f", double(slice.valueA));
            target.DrawText(text, *font, slice.column + 20, y + height - 10, colour, 0, 0, 5, 255);
        }
    };
    // The callback runs for a found font and draws everything inside the look-up. In the other
    // cases it was not called, so the bars are drawn here, once.
    if (resources.withFont(0, [&](const cFontView& font) { drawLabels(font.font); }) != eFontLookup::kFound)
        drawLabels(nullptr);
}

} // namespace DrawSpec::Records

/*
 * Walks a flat list of floats from one drawing record to the next and turns the records into calls
 * on the target bitmap. drawFromFloatSpec reads an opcode, refuses an unknown one, asks
 * recordLength how far the record reaches, checks that against the list and its padding, lets
 * runRecord draw it and steps on by that length. Script values that enter integer sums first pass
 * through toInt, which bounds them. Text records also take strings from a second list, through a
 * cursor that lives for one call. Bitmaps, fonts and drawers are lent to callbacks by
 * iDrawSpecResources and used inside them.
 */
#include "dravel/DravelGUI/DrawSpec.h"

#include "dravel/DravelGUI/DrawSpecRecords.h"
#include "dravel/DravelGUIUtils/cDurvexGraphDrawing.h"
#include "dravel/DravelSoundAnalysis/PointGridState.h"
#include "dravel/WaveformDrawing/cZoomableWaveForm.h"
#include "platform/common/LogUtils.h"
#include "platform/common/QIMMicroprofile.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace DrawSpec {

// Converting a float that does not fit an int is undefined in C++, so the range tests come before
// the cast. 3.9 gives 3, -3.9 gives -3 and 1e12 gives 268435456.
int toInt(float value)
{
    // NaN is the one value that differs from itself. It would also fail both range tests below and
    // reach the cast.
    if (!(value == value))
        return 0;
    // The limit is a power of two, so its float form is exact; infinities end here or in the
    // mirrored test.
    if (value >= float(kIntLimit))
        return kIntLimit;
    if (value <= -float(kIntLimit))
        return -kIntLimit;
    return int(value);
}

// A float holds every integer up to 2^24 exactly, so 0xFFFFFF (16777215) arrives without rounding.
unsigned int toColour(float value)
{
    return static_cast<unsigned int>(toInt(value));
}

// Values outside 0..1 wrap instead of saturating: 0.5 gives 127 and 1.0 gives 255, but 1.01 gives
// 257, whose low byte is 1.
unsigned char toAlpha(float value)
{
    return static_cast<unsigned char>(toInt(value * 255.0f) & 0xFF);
}

namespace {

// Covers 1000 to 1030. Both tables below are indexed by opcode - 1000, so a new opcode needs an
// entry at the same place in each of them, and isRecordOpcode must admit it.
constexpr int kOpcodeCount = 31;

// Fixed lengths by opcode - 1000; 0 where the length is computed or there is no record.
constexpr int kFixedLength[kOpcodeCount] = {9,  11, 9,  9,  0,  0, 9, 9, 1, 9, 9, 9, 18, 11, 0, 11,
                                            10, 22, 10, 18, 12, 0, 6, 0, 0, 9, 0, 0, 9,  9,  15};

// The null entries belong to 1021 and 1026, which isRecordOpcode refuses before the table is read.
constexpr const char* kNames[kOpcodeCount] = {"drawBitmapTint",
                                              "drawText",
                                              "drawFilledRect",
                                              "drawRect",
                                              "drawLine",
                                              "drawPolygon",
                                              "drawCircle",
                                              "pushClipRect",
                                              "popClipRect",
                                              "degradeRect",
                                              "drawVectorKnob",
                                              "drawVectorDial",
                                              "drawDurvexGraph",
                                              "drawText", // drawTextInRect shares the text records' scope
                                              "drawRectBars",
                                              "drawMidiData",
                                              "drawMusicalGrid",
                                              "drawAudioWave",
                                              "drawFFT",
                                              "drawSpliceAudio",
                                              "drawGonioRing",
                                              nullptr,
                                              "drawFilledCircle",
                                              "setCircleAsState",
                                              "clearCircleState",
                                              "drawCircleState",
                                              nullptr,
                                              "drawWaveform",
                                              "drawRoundedRect",
                                              "drawPartiallyRoundedRect",
                                              "drawSavedAudioWave"};

// Guards the table look-ups here. The deprecated 1023 and 1024 pass, so that they fail with their
// own message when they run.
bool isRecordOpcode(int opcode)
{
    return opcode >= 1000 && opcode <= 1030 && opcode != 1021 && opcode != 1026;
}

// Fields 1 to 4 are x, y, width and height. Each is within 2^28 either way, so x + w stays within
// 2^29 and cannot overflow an int.
sdRect rectOf(const float* f)
{
    return sdRect{toInt(f[1]), toInt(f[2]), toInt(f[3]), toInt(f[4])};
}

// Hands the grid the clip in force when the record runs. Without a grid the callback is not called
// and nothing is drawn.
void drawCircleState(iDrawSpecResources& resources, sdBitmap& target, const float* f)
{
    sdRect clip;
    target.GetClipRect(&clip);
    resources.withGridPoints(
        [&](cGridPointsState& grid) { grid.draw(target, clip, f[1], f[2], f[3], f[4], f[5], f[6], f[7]); });
}

// Fields 5 to 8 are the image id, frame, alpha and tint. The result of withBitmap is ignored, so
// an id that names nothing skips the record and the list goes on.
void drawBitmapTint(iDrawSpecResources& resources, sdBitmap& target, const float* f)
{
    resources.withBitmap(toInt(f[5]), [&](const cBitmapView& view) {
        if (view.bitmap == nullptr)
            return;
        sdRect r = rectOf(f);
        // With the border held to 2^28, the widest rectangle is 2^28 + 2 * 2^28, which still fits
        // an int.
        const int border = std::clamp(view.border, -kIntLimit, kIntLimit);
        r.x -= border;
        r.y -= border;
        r.w += 2 * border;
        r.h += 2 * border;
        const sdBitmap& bitmap = *view.bitmap;
        // A frame count of 0 or less is taken as 1; the division below needs a divisor that is not
        // zero.
        const int frames = std::max(view.frameCount, 1);
        const int frameWidth = bitmap.GetDPIWidth();
        const int frameHeight = bitmap.GetDPIHeight() / frames;
        int frame = toInt(f[6]);
        // A frame index outside the strip, the one just past the end included, draws frame 0.
        if (frame >= frames || frame < 0)
            frame = 0;
        // In a strip 90 high with 3 frames, frame 2 starts at row 60 and is 30 high.
        const sdRect source{0, frame * frameHeight, frameWidth, frameHeight};
        const unsigned char alpha = toAlpha(f[7]);
        const unsigned int tint = toColour(f[8]);
        // The nine-slice path fills r. The other keeps the frame's own size and centres it: a
        // frame 40 wide in a rectangle at x 10 and 100 wide starts at 40. A frame larger than r
        // sticks out on both sides.
        if (view.tileResize)
            target.DrawTileResize(bitmap, r, source, view.blend, alpha, tint);
        else
            target.Draw(bitmap, r.x + (r.w - frameWidth) / 2, r.y + (r.h - frameHeight) / 2, source, view.blend, alpha,
                        tint);
    });
}

// Draws one string with its rectangle as clip, wrapped inside it (inRect) or anchored on one line.
// Field 10 is the number of UTF-8 bytes to convert.
void drawTextRecord(iDrawSpecResources& resources, sdBitmap& target, const float* f, const std::string& text,
                    bool inRect)
{
    // -1 stands for font 0 and is mapped here because withFont does not do it.
    int fontId = toInt(f[5]);
    if (fontId == -1)
        fontId = 0;
    // An entry that holds no font draws nothing and is no error. An id outside the list throws,
    // but after withFont has returned, not from within the callback.
    const eFontLookup found = resources.withFont(fontId, [&](const cFontView& font) {
        if (font.font == nullptr)
            return;
        std::string latin1;
        // The conversion must stay the left operand: it fills latin1, and with the trace flags
        // first it would be skipped whenever tracing is off.
        if (utf8ToLatin1(text, toInt(f[10]), latin1) && (gLogUtilsTraceInfo || gLogUtilsTraceVerbose))
            QIM::trace(QIM::INFO, "Warning! Error in UTF-8 to Latin-1 conversion : %s", latin1.c_str());

        const sdRect r = rectOf(f);
        const unsigned int colour = toColour(f[6]);
        const unsigned char alpha = toAlpha(f[7]);
        const int spacing = toInt(f[8]);
        const int flags = toInt(f[9]);
        // Made before the clip changes, so the old clip returns on every way out, the early return
        // of the inRect branch included.
        Records::cClipKeeper keeper(target);
        target.ClipRectUnion(r);
        if (inRect) {
            target.DrawTextInRect(latin1.c_str(), *font.font, r.x, r.y, r, colour, unsigned(flags) | SFONT_WRAP,
                                  spacing, font.blend, alpha);
            return;
        }
        int anchorX = r.x;
        // Compares the whole flags value, not single bits. For a rectangle at x 100 and 50 wide, 1
        // anchors at 125, 2 at 150 and anything else at 100.
        if (flags == 1)
            anchorX = r.x + r.w / 2;
        else if (flags == 2)
            anchorX = r.x + r.w;
        // Centres the font's bitmap height on the rectangle's middle, then moves down to the
        // baseline: y 20, height 40, baseline offset 12 and bitmap height 16 give 20 + 20 + 12 - 8
        // = 44.
        const int anchorY = r.y + r.h / 2 + font.font->GetBaselineOffset() - font.font->GetBitmapHeight() / 2;
        target.DrawText(latin1.c_str(), *font.font, anchorX, anchorY, colour, unsigned(flags), spacing, font.blend,
                        alpha);
    });
    // Other negative ids name no entry either.
    if (found == eFontLookup::kNoSuchFont)
        QIM_THROW(std::runtime_error("cLuaGGUIWindow::drawFromFloatSpec() eDrawingOpcode_drawText no such font!"));
}

// Draws bars from pairs of top and bottom offsets that start at field 9. The last pair read ends
// the record as recordLength measures it, since both use barCount.
void drawRectBars(sdBitmap& target, const float* f)
{
    const float x = f[1], y = f[2], width = f[3], n = f[7];
    const unsigned int colour = toColour(f[5]);
    const unsigned char alpha = toAlpha(f[6]);
    const int barWidth = toInt(f[8]);
    Records::cClipKeeper keeper(target);
    target.ClipRectUnion(rectOf(f));
    const int64_t bars = Records::barCount(n);
    for (int64_t k = 0; k < bars; ++k) {
        const int a = toInt(f[9 + 2 * k]);
        const int b = toInt(f[10 + 2 * k]);
        // The spacing divides by the unrounded n, which is above 0 whenever the loop runs. With x
        // 10, width 100 and n 4 the bars start at 10, 35, 60 and 85.
        const sdRect bar{toInt(x + float(k) * width / n), toInt(float(a) + y), barWidth, b - a};
        target.DrawFilledRect(bar, colour, 5, alpha);
    }
}

// Saves the current clip, then sets its intersection with the record's rectangle. The save happens
// even if nothing is left visible, so that the matching pop finds its own entry.
void pushClipRect(iDrawSpecResources& resources, sdBitmap& target, const float* f)
{
    sdRect current;
    target.GetClipRect(&current);
    resources.pushClip(current);
    const sdRect r = rectOf(f);
    const int left = std::max(current.x, r.x);
    const int top = std::max(current.y, r.y);
    const int right = std::min(current.x + current.w, r.x + r.w);
    const int bottom = std::min(current.y + current.h, r.y + r.h);
    // A clip of 0..100 met by a rectangle at 80 and 50 wide leaves 80 to 100. Rectangles that do
    // not meet give a size of 0, never a negative one.
    target.SetClipRect(sdRect{left, top, std::max(0, right - left), std::max(0, bottom - top)});
}

void popClipRect(iDrawSpecResources& resources, sdBitmap& target)
{
    sdRect previous;
    // An unmatched pop has nothing to restore.
    if (resources.popClip(previous))
        target.SetClipRect(previous);
}

// Copies the record's look into the drawer before drawing. The drawer outlives the record, so
// settings from an earlier one stay unless they are written again here.
void drawZoomableWaveform(cZoomableWaveForm& drawer, sdBitmap& target, const float* f)
{
    const int colours = std::max(toInt(f[13]), 0);
    drawer.fColors.resize(size_t(colours));
    for (int k = 0; k < colours; ++k)
        drawer.fColors[size_t(k)] = toColour(f[14 + k]);
    // Without colours in the record the dot colour keeps its earlier value.
    if (colours > 0)
        drawer.fDotColor = drawer.fColors[0];
    drawer.fSampleThreshold = 0.33f;
    drawer.fDotRadius = 3.0f;
    drawer.fBarWidth = f[9];
    drawer.fBarGap = f[10];
    drawer.fAlpha = f[12];
    const sdRect r = rectOf(f);
    Records::cClipKeeper keeper(target);
    target.ClipRectUnion(r);
    const float mode = f[8];
    // Modes are compared with a tolerance because they arrive as floats. Near 0 draws the curve
    // and its samples; other modes draw the stylized curve, with the flag set near 2.
    if (std::fabs(mode) < 0.01f) {
        drawer.drawCurve(target, r, f[6], f[7]);
        drawer.drawSamples(target, r, f[6], f[7]);
    } else {
        drawer.drawStylizedCurve(target, r, f[6], f[7], std::fabs(mode - 2.0f) < 0.01f, f[11]);
    }
}

void drawZoomableWaveform(iDrawSpecResources& resources, sdBitmap& target, const float* f)
{
    // An unknown key draws nothing; the record's length counts its colours either way.
    resources.withWaveformDrawer(toInt(f[5]),
                                 [&](cZoomableWaveForm& drawer) { drawZoomableWaveform(drawer, target, f); });
}

// The first two points sit in fields 1 to 4 and are used whatever the count says. Field 7 counts
// all points, and the rest start at field 9: a count of 4 adds (f[9], f[10]) and (f[11], f[12]).
template <typename tBegin, typename tLineTo> void walkPoints(const float* f, tBegin begin, tLineTo lineTo)
{
    begin(f[1], f[2]);
    lineTo(f[3], f[4]);
    const int64_t extra = Records::extraPoints(f[7]);
    for (int64_t k = 0; k < extra; ++k)
        lineTo(f[9 + 2 * k], f[10 + 2 * k]);
}

// Draws one record. The caller must have checked the opcode and that the record's whole length can
// be read.
void runRecord(iDrawSpecResources& resources, sdBitmap& target, const float* f, int opcode,
               const std::vector<std::string>& strings, size_t& cursor)
{
    switch (opcode) {
    case eDrawingOpcode_drawBitmapTint:
        drawBitmapTint(resources, target, f);
        break;
    case eDrawingOpcode_drawText:
    case eDrawingOpcode_drawTextInRect: {
        static const std::string kNoText;
        // A list with too few strings reads as empty text. Both operands are const strings, so the
        // reference binds without a copy.
        const std::string& text = cursor < strings.size() ? strings[cursor] : kNoText;
        drawTextRecord(resources, target, f, text, opcode == eDrawingOpcode_drawTextInRect);
        // Moves on even if the font entry held nothing to draw with; otherwise later text records
        // would show the wrong strings.
        ++cursor;
        break;
    }
    case eDrawingOpcode_drawFilledRect:
        target.DrawFilledRect(rectOf(f), toColour(f[5]), 0, toAlpha(f[6]));
        break;
    case eDrawingOpcode_drawRect:
        target.DrawRect(rectOf(f), toInt(f[5]), toColour(f[6]), 0, toAlpha(f[7]));
        break;
    case eDrawingOpcode_drawLine:
        walkPoints(
            f, [&](float x, float y) { target.LinesBegin(x, y, f[8]); },
            [&](float x, float y) { target.LinesLineTo(x, y); });
        target.LinesDraw(toColour(f[5]), 5, toAlpha(f[6]));
        break;
    case eDrawingOpcode_drawPolygon:
        walkPoints(
            f, [&](float x, float y) { target.PolygonBegin(x, y); },
            [&](float x, float y) { target.PolygonLineTo(x, y); });
        target.PolygonDraw(toColour(f[5]), 5, toAlpha(f[6]));
        break;
    case eDrawingOpcode_drawCircle:
        target.DrawPolyCircle(f[1], f[2], f[3], f[4], toColour(f[5]), 0, toAlpha(f[6]), f[7], -1);
        break;
    case eDrawingOpcode_pushClipRect:
        pushClipRect(resources, target, f);
        break;
    case eDrawingOpcode_popClipRect:
        popClipRect(resources, target);
        break;
    case eDrawingOpcode_degradeRect:
        Records::degradeRect(target, f);
        break;
    case eDrawingOpcode_drawVectorKnob:
        target.DrawPolyKnob(f[1], f[2], f[3], f[4], toColour(f[5]), 0, toAlpha(f[6]), f[7], 0.8f, f[8], 1.0f);
        break;
    case eDrawingOpcode_drawVectorDial:
        target.DrawPolyDial(f[1], f[2], f[3], f[4], f[5], toColour(f[6]), 0, toAlpha(f[7]), f[8], 1.0f);
        break;
    case eDrawingOpcode_drawRectBars:
        drawRectBars(target, f);
        break;
    case eDrawingOpcode_drawMidiData:
        Records::drawMidiData(resources, target, f);
        break;
    case eDrawingOpcode_drawMusicalGrid:
        Records::drawMusicalGrid(target, f);
        break;
    case eDrawingOpcode_drawFFT:
        Records::drawFFT(resources, target, f);
        break;
    case eDrawingOpcode_drawSpliceAudio:
        Records::drawSpliceAudio(resources, target, f);
        break;
    case eDrawingOpcode_drawGonioRing:
        Records::drawGonioRing(resources, target, f);
        break;
    case eDrawingOpcode_drawAudioWave:
        Records::drawAudioWave(resources, target, f);
        break;
    case eDrawingOpcode_drawSavedAudioWave:
        Records::drawSavedAudioWave(resources, target, f);
        break;
    case eDrawingOpcode_drawFilledCircle:
        target.DrawFilledCircle(f[1], f[2], f[3], toColour(f[4]), 4, toAlpha(f[5]));
        break;
    case eDrawingOpcode_drawRoundedRect:
        target.DrawRoundedRect(sdFloatRect{f[1], f[2], f[3], f[4]}, f[5], f[6], toColour(f[7]), 0, toAlpha(f[8]), 1.0f);
        break;
    case eDrawingOpcode_drawPartiallyRoundedRect:
        target.DrawPartiallyRoundedRect(sdFloatRect{f[1], f[2], f[3], f[4]}, f[5], unsigned(toInt(f[8])),
                                        toColour(f[6]), 0, toAlpha(f[7]), 1.0f);
        break;
    case eDrawingOpcode_setCircleAsState:
        // This opcode and the next have length 0, so their exception is what ends the walk. If
        // withPointMap returned without running its callable, the caller would repeat the same
        // record forever.
        resources.withPointMap([] { QIM_THROW("setCircleAsState is deprecated"); });
        break;
    case eDrawingOpcode_clearCircleState:
        resources.withPointMap([] { QIM_THROW("clearCircleState is deprecated"); });
        break;
    case eDrawingOpcode_drawWaveform:
        drawZoomableWaveform(resources, target, f);
        break;
    case eDrawingOpcode_drawDurvexGraph:
        resources.withDurvexGraph([&](cDurvexGraphDrawing& graph) {
            graph.draw(target, f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], toInt(f[12]),
                       toColour(f[13]), toAlpha(f[14]), toColour(f[15]), toAlpha(f[16]));
        });
        break;
    // 1025 is the one admitted opcode without a case of its own. A newly admitted opcode with no
    // case would land here too.
    default: // drawCircleState
        drawCircleState(resources, target, f);
    }
}

} // namespace

// Reads the count field before the length is known. That stays within the list because a record
// starts below count and the padding adds 20 floats, while the furthest field read is 13. A line
// of 5 points is 9 + 2 * 3 = 15 floats long.
int64_t recordLength(const float* record)
{
    const int opcode = opcodeOf(record);
    if (!isRecordOpcode(opcode))
        return 0;
    switch (opcode) {
    case eDrawingOpcode_drawLine:
    case eDrawingOpcode_drawPolygon:
        return 9 + 2 * Records::extraPoints(record[7]);
    case eDrawingOpcode_drawRectBars:
        return 9 + 2 * Records::barCount(record[7]);
    case eDrawingOpcode_drawWaveform:
        // A negative colour count would walk backwards: it counts as none.
        return 14 + std::max(toInt(record[13]), 0);
    default:
        return kFixedLength[opcode - 1000];
    }
}

// 1023 and 1024 have names too, as the profiler scope opens before they throw.
const char* recordName(int opcode)
{
    return isRecordOpcode(opcode) ? kNames[opcode - 1000] : nullptr;
}

void drawFromFloatSpec(iDrawSpecResources& resources, sdBitmap& target, int count, const float* floats,
                       const std::vector<std::string>& strings)
{
    if (count <= 0 || floats == nullptr)
        return;
    // 64 bits, since count plus the padding could overflow an int and computed lengths can reach
    // far beyond one.
    const int64_t available = int64_t(count) + kPadding;
    size_t cursor = 0;
    int64_t i = 0;
    // A record must start within count but may end in the padding: a drawRect cut to 3 floats
    // still runs, with its other fields read as zeros.
    while (i < count) {
        const float* f = floats + i;
        const int opcode = opcodeOf(f);
        if (!isRecordOpcode(opcode))
            QIM_THROW(
                std::runtime_error("cLuaGGUIWindow::drawFromFloatSpec() NO SUCH OPCODE!" + std::to_string(opcode)));
        const int64_t length = recordLength(f);
        // The deprecated opcodes have no length: they fail as they run.
        if (length > 0 && i + length > available)
            QIM_THROW(std::runtime_error("cLuaGGUIWindow::drawFromFloatSpec() opcode " + std::to_string(opcode) +
                                         " reaches past the end of the list"));
        {
            // The name look-up relies on the opcode check above. The scope closes before the step
            // to the next record.
            QIMMicroprofileScope scope("paint", kNames[opcode - 1000]);
            runRecord(resources, target, f, opcode, strings, cursor);
        }
        i += length;
    }
}

} // namespace DrawSpec

#pragma once

// The drawing-opcode interpreter: turns the flat float records and strings that the GUI scripts leave each paint
// into calls on an sdBitmap. The window owns the resources the records name (bitmaps, fonts, the clip stack, the
// waveform drawers) and lends them through iDrawSpecResources; the interpreter itself keeps nothing between calls.
// Lists come from scripts: every read is bounded, so a malformed list draws less or fails, never reads astray.

#include "dravel/DravelGUIUtils/DravelGUIUtils.h"
#include "raster/Bitmap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class cDurvexGraphDrawing;
class cGridPointsState;
class cZoomableWaveForm;
namespace Model {
class iStore;
}
namespace WaveformDrawing {
class cWaveformData;
}

enum eDrawingOpcode
{
    eDrawingOpcode_drawBitmapTint = 1000,
    eDrawingOpcode_drawText = 1001,
    eDrawingOpcode_drawFilledRect = 1002,
    eDrawingOpcode_drawRect = 1003,
    eDrawingOpcode_drawLine = 1004,
    eDrawingOpcode_drawPolygon = 1005,
    eDrawingOpcode_drawCircle = 1006,
    eDrawingOpcode_pushClipRect = 1007,
    eDrawingOpcode_popClipRect = 1008,
    eDrawingOpcode_degradeRect = 1009,
    eDrawingOpcode_drawVectorKnob = 1010,
    eDrawingOpcode_drawVectorDial = 1011,
    eDrawingOpcode_drawDurvexGraph = 1012,
    eDrawingOpcode_drawTextInRect = 1013,
    eDrawingOpcode_drawRectBars = 1014,
    eDrawingOpcode_drawMidiData = 1015,
    eDrawingOpcode_drawMusicalGrid = 1016,
    eDrawingOpcode_drawAudioWave = 1017,
    eDrawingOpcode_drawFFT = 1018,
    eDrawingOpcode_drawSpliceAudio = 1019,
    eDrawingOpcode_drawGonioRing = 1020,
    // 1021 names no operation.
    eDrawingOpcode_drawFilledCircle = 1022,
    eDrawingOpcode_setCircleAsState = 1023,
    eDrawingOpcode_clearCircleState = 1024,
    eDrawingOpcode_drawCircleState = 1025,
    // 1026 names no operation.
    eDrawingOpcode_drawWaveform = 1027,
    eDrawingOpcode_drawRoundedRect = 1028,
    eDrawingOpcode_drawPartiallyRoundedRect = 1029,
    eDrawingOpcode_drawSavedAudioWave = 1030,
};

namespace DrawSpec {

// Values beyond this are no pixel, id or count a script can mean; limiting them keeps every sum a record forms
// inside int.
inline constexpr int kIntLimit = 1 << 28;
// The zero floats a caller places after the records, which a record cut short reads as its missing fields.
inline constexpr int kPadding = 20;

// The float truncated toward zero (NaN reads 0, magnitudes limited to kIntLimit).
int toInt(float value);
// 0xRRGGBB carried in a float.
unsigned int toColour(float value);
// An alpha 0..1 as the raster layer's byte: the low 8 bits of (integer)(alpha * 255).
unsigned char toAlpha(float value);

// The opcode of a record: its first float truncated.
inline int opcodeOf(const float* record)
{
    return toInt(record[0]);
}
// The number of floats of the record starting at record, the opcode included: fixed per opcode or computed from
// its count field, which always lies within the record's first 14 floats. 0 for values that name no record
// (outside 1000..1030, 1021, 1026) and for the deprecated 1023 and 1024. Huge counts give huge lengths: the caller
// compares them with what the list holds.
int64_t recordLength(const float* record);
// The profiler name of an opcode's record; null where recordLength is 0.
const char* recordName(int opcode);

// The resource pairs' retina rule is the GUI utilities' one.
using ::getPotentialRetinaResourceId;

// The first byteCount bytes of text (limited to its size) from UTF-8 to Latin-1, byte by byte: a two-byte sequence
// becomes its code when that is at most 0xFF, else 1; longer sequences become 1. A lead byte that is the last
// counted byte reads its continuation as 0. Returns whether a three- or four-byte sequence ran past the count.
bool utf8ToLatin1(const std::string& text, int byteCount, std::string& out);

// One image or bitmap buffer as a record draws it.
struct cBitmapView
{
    const sdBitmap* bitmap = nullptr;
    int frameCount = 1;      // a vertical strip of frames of equal height
    bool tileResize = false; // nine-slice stretch instead of centring
    int border = 0;          // pixels the drawing rectangle grows by on every side
    int blend = 0;
    std::shared_ptr<const void> keepAlive; // holds an image resource while the record draws
};

struct cFontView
{
    const sdFont* font = nullptr;
    int blend = 5;
    std::shared_ptr<const void> keepAlive;
};

// A borrowed callable: what a resource look-up calls while it holds its own lock. It refers to the caller's
// callable, which must outlive the call; it allocates nothing, so a record pays no more than an indirect call.
template <typename tSignature> class cCallRef;
template <typename tResult, typename... tArgs> class cCallRef<tResult(tArgs...)>
{
public:
    template <typename tCallable>
    requires(!std::is_same_v<std::remove_cvref_t<tCallable>, cCallRef> &&
             std::is_invocable_r_v<tResult, tCallable&, tArgs...>) cCallRef(tCallable&& callable)
    noexcept // NOLINT: converts like a function pointer
        : fObject(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
          fCall([](void* object, tArgs... args) -> tResult {
              return (*static_cast<std::remove_reference_t<tCallable>*>(object))(std::forward<tArgs>(args)...);
          })
    {}
    tResult operator()(tArgs... args) const { return fCall(fObject, std::forward<tArgs>(args)...); }

private:
    void* fObject;
    tResult (*fCall)(void*, tArgs...);
};

// What a font look-up found.
enum class eFontLookup
{
    kNoSuchFont, // the id names no entry of the list (negative or past its end)
    kNoFont,     // the entry of the id, or its double-resolution variant, holds no font
    kFound,
};

// The entry of font fontId in a list of count entries (pairs of 1x and 2x), as every resource list resolves it;
// kNoSuchFont leaves entry unset, kNoFont sets it past the list.
inline eFontLookup fontEntry(int fontId, bool retina, int count, int& entry)
{
    if (fontId < 0 || fontId >= count)
        return eFontLookup::kNoSuchFont;
    entry = getPotentialRetinaResourceId(fontId, retina);
    return entry < count ? eFontLookup::kFound : eFontLookup::kNoFont;
}

// A clip stack as the clip records use it: the clips they narrow, restored by the matching pop. The window keeps
// one for its life (an unmatched push stays on it); message thread only, like every draw.
class cClipStack
{
public:
    void push(const sdRect& clip) { fClips.push_back(clip); }
    // False when nothing is left to restore.
    bool pop(sdRect& clip)
    {
        if (fClips.empty())
            return false;
        clip = fClips.back();
        fClips.pop_back();
        return true;
    }
    size_t depth() const { return fClips.size(); }
    void clear() { fClips.clear(); }

private:
    std::vector<sdRect> fClips;
};

// What the interpreter needs of its window. Each look-up takes the lock that guards what it lends and holds it
// while the record uses it, so the interpreter knows no lock and no list of the window.
class iDrawSpecResources
{
public:
    virtual ~iDrawSpecResources() = default;

    // Whether the window draws at twice its logical size (the 2x variant of every image and font pair).
    virtual bool hasRetina() = 0;
    // Null: the records that draw model data draw nothing of it.
    virtual Model::iStore* store() = 0;

    // Calls use with the image or bitmap buffer id names (ids from 1000000 up are bitmap buffers, lower ones
    // images resolved to their retina variant); no other thread changes or drops it meanwhile. False, without
    // the call, when the id names nothing (the window traces why).
    virtual bool withBitmap(int id, cCallRef<void(const cBitmapView&)> use) = 0;
    // Calls use with font fontId (-1 is not mapped here) resolved by fontEntry, under the font list's lock; use
    // is called only for kFound.
    virtual eFontLookup withFont(int fontId, cCallRef<void(const cFontView&)> use) = 0;
    // Runs use under the lock of the deprecated point map.
    virtual void withPointMap(cCallRef<void()> use) = 0;
    // Calls use with the sample map's point grid under that same lock, which the map's procs hold while they
    // change the grid; false, without the call, when there is none.
    virtual bool withGridPoints(cCallRef<void(cGridPointsState&)>) { return false; }

    // The three below call use under the window's waveform lock, which the message thread's procs hold while they
    // change what use is given; false, without the call, when there is nothing.
    // The drawer of key in the zoomable-waveform map; the waveform record sets its look before it draws.
    virtual bool withWaveformDrawer(int, cCallRef<void(cZoomableWaveForm&)>) { return false; }
    // The window's delay-reverb graph; without one the graph records draw nothing.
    virtual bool withDurvexGraph(cCallRef<void(cDurvexGraphDrawing&)>) { return false; }
    // The saved waveform data of key.
    virtual bool withSavedWaveformData(int, cCallRef<void(const WaveformDrawing::cWaveformData&)>) { return false; }
    // Calls use with the level list of slice (by its index in the slice record) under the lock of the lists;
    // false, without the call, when the slice has none.
    virtual bool withSliceLevels(size_t slice, cCallRef<void(const std::vector<float>&)> use) = 0;
    // The window's clip stack, kept for the window's life: the clip records push the clip they narrow and pop it
    // back; popClip is false when nothing is left to restore.
    virtual void pushClip(const sdRect& clip) = 0;
    virtual bool popClip(sdRect& clip) = 0;
};

// Interprets the records of floats[0 .. count - 1] in order into target. floats must hold count + kPadding
// values. count <= 0 draws nothing. Throws std::runtime_error (through QIM_THROW) on an unknown opcode, a missing
// font, a deprecated or not yet available opcode, or a record reaching past count + kPadding; the records
// before it stay drawn.
void drawFromFloatSpec(iDrawSpecResources& resources, sdBitmap& target, int count, const float* floats,
                       const std::vector<std::string>& strings);

} // namespace DrawSpec

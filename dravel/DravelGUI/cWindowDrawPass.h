#pragma once
// The window's drawing state: the back buffer at the logical size times the retina factor, the repaint rectangles
// scripts asked for, the passes announced to the host and the passes of the current paint, the primitive lists,
// the interpreter's clip stack, the draw-rate clock and the random source of the diagnostic colours. Owned by the
// window (cLuaGGUIWindow); message thread only, like every paint, so it has no lock: the thread is its guard.

#include "dravel/DravelGUI/DrawSpec.h"
#include "platform/PlugWrap/PlugWrapTypes.h"
#include "raster/Bitmap.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

class cWindowDrawPass
{
public:
    // The logical size the back buffer was last made for, and the size the host last realised.
    int width() const { return fWidth; }
    int height() const { return fHeight; }
    void setRealizedSize(int width, int height)
    {
        fRealizedWidth = width;
        fRealizedHeight = height;
    }

    const sdBitmap& backBuffer() const { return fBackBuffer; }
    sdBitmap& backBuffer() { return fBackBuffer; }
    bool isRetinaBuffer() const { return fRetinaBuffer; }
    // Set while the back buffer of the size last asked for could not be made; the window then draws nothing.
    bool backBufferFailed() const { return fBackBufferFailed; }
    // Brings the back buffer to the realised size and to the retina mode; true when it was made anew (the whole
    // window is then queued for repaint), false when nothing changed or no buffer could be had (traced once).
    bool resizeIfNeeded(bool retina, bool force);
    // Frees the back buffer and forgets the size: the next draw makes it again at the size the host then realises.
    void release();

    // Queues a logical rectangle, clipped to the window and merged with the queued ones it overlaps.
    void queueRepaint(int x, int y, int width, int height);
    // Forgets what was announced and queues the whole window.
    void repaintAll();
    // Turns the queued rectangles into announced passes (merged again; one bounding pass above limit passes).
    const std::vector<sdRect>& announceQueued(float limit);
    std::vector<sdRect>& queued() { return fQueued; }
    std::vector<sdRect>& announced() { return fAnnounced; }

    // The passes of this paint: the announced ones inside request when they cover it (unless forceOsClip), else
    // the request itself.
    const std::vector<sdRect>& selectPasses(const sdRect& request, bool forceOsClip);
    // Throws when a pass leaves the window.
    void checkPass(const sdRect& pass) const;
    void makeOpaque(const sdRect& pass);
    void appendPixelRect(const sdRect& pass, std::vector<PlugWrap::cPixelDataRect>& rectangles) const;
    // The diagnostic pixel of a pass in a random colour.
    void markPass(const sdRect& pass);
    // A random colour of the debug render area.
    unsigned int debugAreaColour() { return (fRandom() + fRandom() * 10000u) & 0x3F3F3Fu; }

    std::vector<float>& primitiveFloats() { return fPrimitiveFloats; }
    std::vector<std::string>& primitiveStrings() { return fPrimitiveStrings; }
    DrawSpec::cClipStack& clips() { return fClips; }

    // One paint of the draw rate: the paints per second once a measuring period passed a second.
    std::optional<float> measureDrawRate();
    // The next paint opens a new measuring period.
    void restartDrawRate();
    // The clock in milliseconds (the high-resolution counter unless set) and the seed of the random colours.
    void setDrawClock(double (*clock)()) { fDrawClock = clock; }
    void seedDrawColours(uint32_t seed) { fRandom.seed(seed); }

private:
    sdBitmap fBackBuffer;
    bool fRetinaBuffer = false;
    bool fBackBufferFailed = false;
    int fWidth = 0;
    int fHeight = 0;
    int fRealizedWidth = 0;
    int fRealizedHeight = 0;
    std::vector<sdRect> fQueued;
    std::vector<sdRect> fAnnounced;
    std::vector<sdRect> fPasses;
    std::vector<float> fPrimitiveFloats;
    std::vector<std::string> fPrimitiveStrings;
    DrawSpec::cClipStack fClips;
    double (*fDrawClock)() = nullptr;
    bool fDrawRatePeriodOpen = false;
    double fPreviousPaintMs = 0.0;
    double fAccumulatedPaintMs = 0.0;
    int fPaintCount = 0;
    std::minstd_rand fRandom;
};

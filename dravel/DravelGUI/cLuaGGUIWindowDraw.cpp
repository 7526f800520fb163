// The draw pass: the host asks for a logical rectangle; the window splits it into the passes it announced, lets
// the scripts' draw() fill the primitive globals for each, interprets them into the back buffer over the main
// background, and hands back the changed pixels.

#include "dravel/DravelGUI/CallbackContext.h"
#include "dravel/DravelGUI/GUIPrimitives.h"
#include "dravel/DravelGUI/WindowGuard.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "platform/PlugWrap/JUCE/cDravelGUIFont.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/QIMMicroprofile.h"
#include "platform/common/model/cInstancedCounters.h"
#include "platform/common/model/cScopedPerformanceCounter.h"
#include "platform/kits/Diluculum/LuaHeaders.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "platform/kits/Diluculum/ProtectedCall.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <juce_core/juce_core.h>

namespace {

QIM::cInstancedCounters gDrawCounters;
QIM::cInstancedPerfData gDrawPerf;

// Runs once per pass. The first statement switches the startup profiler off and clears its flag,
// so later passes skip it; "draw and draw()" makes a script without a draw function yield nil
// instead of an error.
constexpr const char* kDrawEntry =
    "if profilingStartup then luaProfileEnable(false); profilingStartup = false end; return draw and draw()";
constexpr const char* kVerboseWarning = "VERBOSE TRACING IS ON !    <#>    ";
constexpr uint32_t kOutsideThePlug = 0xFF222222u;
constexpr unsigned int kNeutralTint = 0x808080;

// Sets the pass's clip globals raw, inside a protected call: a memory error comes back as an exception, and no
// metamethod a script gave its globals runs.
int setClipGlobals(lua_State* L, void* pass)
{
    const sdRect& r = *static_cast<const sdRect*>(pass);
    const char* const names[] = {"clipX1", "clipY1", "clipX2", "clipY2"};
    // The globals hold edges, not sizes, and the second pair is exclusive: x 10 with width 50
    // gives clipX1 10 and clipX2 60.
    const int values[] = {r.x, r.y, r.x + r.w, r.y + r.h};
    for (int i = 0; i < 4; ++i) {
        lua_pushstring(L, names[i]);
        lua_pushinteger(L, values[i]);
        // Pops both key and value, so the Lua stack is level again after each turn.
        lua_rawset(L, LUA_GLOBALSINDEX);
    }
    return 0;
}

bool hasArea(const sdRect& r)
{
    return r.w != 0 && r.h != 0;
}

} // namespace

// Sets up tracing and the logging context, then runs drawPasses under the window guard. The
// parameters rectangles and doubleResolution are outputs filled in there; they keep the caller's
// values when the size check returns early.
void cLuaGGUIWindow::draw(int x, int y, int width, int height, std::vector<PlugWrap::cPixelDataRect>& rectangles,
                          float displayScale, bool& doubleResolution)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("draw: %d %d %d %d", x, y, width, height);
    QIM::cScopedLoggingContext context(fStore, gDrawCounters, contextName("draw"));
    // A window whose construction stopped early has no size values to draw by.
    if (!fPlugSizeBound)
        return;
    runWindowGuarded("cLuaGGUIWindow draw caught exception: ", "cLuaGGUIWindow draw caught unknown exception",
                     [&] { drawPasses(x, y, width, height, rectangles, displayScale, doubleResolution); });
}

// Runs one paint: settles the back buffer's size and resolution, selects the passes, draws each
// one and lists its pixels for the host. The resize must come first, because the passes are drawn
// into that buffer.
void cLuaGGUIWindow::drawPasses(int x, int y, int width, int height, std::vector<PlugWrap::cPixelDataRect>& rectangles,
                                float displayScale, bool& doubleResolution)
{
    std::optional<QIM::cScopedPerformanceCounter> counter;
    int measuredSlot = -1;
    if (fMeasureEvents) {
        counter.emplace(fStore, gDrawPerf, contextName("draw"));
        // The slot is claimed at the start but its time is written only at the very end, so a
        // paint that returns early records none.
        measuredSlot = advanceTimeRing(fValues.fMeasuredDrawTimeHistory);
    }
    const double start = juce::Time::getMillisecondCounterHiRes();

    // An override of -1 means automatic, 1 forces retina on, and other values force it off.
    // Automatic compares the combined scale with 1: zoom 1.0 on a display scale of 2.0 gives 2.0
    // and retina, zoom 0.5 gives 1.0 and none.
    const float retinaOverride = fValues.fRetinaOverride;
    const bool retina =
        retinaOverride == -1.0f ? static_cast<float>(fValues.fZoom) * displayScale > 1.0f : retinaOverride == 1.0f;
    doInternalResizeIfNeeded(retina, false);
    // Taken from the buffer after the resize rather than from the wish above, and reported even if
    // the buffer failed.
    doubleResolution = fDrawPass.isRetinaBuffer();
    if (fDrawPass.backBufferFailed())
        return;

    measureDrawRate();
    // This return comes before the announced areas are cleared, so they remain for a later paint.
    if (QIM::alertIsActive())
        return;

    const std::vector<sdRect>& passes = fDrawPass.selectPasses({x, y, width, height}, fValues.fForceOsClipRect != 0.0f);

    const float drawPerf = fValues.fDrawPerf;
    // Value 3 draws nothing and returns no rectangles, yet still does the end-of-paint
    // housekeeping: the announced areas are cleared and the resource cache is ticked.
    if (drawPerf == 3.0f) {
        fDrawPass.announced().clear();
        getDravelGlobals()->tickUserResourceCache();
        return;
    }
    if (drawPerf == 2.0f) {
        // Diagnostic: one random pixel per pass shows which areas the host asked for.
        for (const sdRect& pass : passes) {
            if (!hasArea(pass))
                continue;
            fDrawPass.checkPass(pass);
            fDrawPass.markPass(pass);
            fDrawPass.appendPixelRect(pass, rectangles);
        }
        fDrawPass.announced().clear();
        getDravelGlobals()->tickUserResourceCache();
        return;
    }

    // Copied before the loop because drawPass may change the member midway; this way all passes of
    // one paint agree on whether to show the warning.
    const bool warning = fVerboseTraceAtStart;
    // Carries three cases to drawPass: kSynchronous, kNoBackground for asynchronous drawing
    // without an image, or the id of the image to draw asynchronously.
    int asyncBackground = kSynchronous;
    // Ends the cycle however the paint leaves, so the thread never draws into a finished paint's buffer.
    std::optional<cWindowAsyncDrawing::cCycle> cycle;
    if (fValues.fUseAsyncDrawer == 1.0f) {
        const bool background = fImages.mainBackground() != -1 && fValues.fDrawBackground == 1.0f;
        asyncBackground = background ? fImages.mainBackground() : kNoBackground;
        cycle.emplace(fAsyncDrawing, fDrawPass.backBuffer());
    }
    for (const sdRect& pass : passes) {
        if (!hasArea(pass))
            continue;
        drawPass(pass, warning, asyncBackground);
        // With drawPerf at 1 the pass is fully painted but its pixels are not handed to the host.
        if (drawPerf != 1.0f)
            fDrawPass.appendPixelRect(pass, rectangles);
    }
    if (cycle) {
        QIMMicroprofileScope profile("paint", "endDrawCycle");
        // Finished explicitly so that its cost falls inside the profile scope and the measured
        // draw time, and before the host receives the rectangles. The optional's destructor covers
        // the exits by exception.
        cycle->finish();
    }

    fDrawPass.announced().clear();
    getDravelGlobals()->tickUserResourceCache();
    if (measuredSlot != -1)
        fStore->setFloat(measuredSlot, static_cast<float>(juce::Time::getMillisecondCounterHiRes() - start));
}

void cLuaGGUIWindow::measureDrawRate()
{
    // Without a new rate the published value keeps its last reading.
    if (const std::optional<float> rate = fDrawPass.measureDrawRate())
        fValues.fDrawFps = *rate;
}

// Draws one pass, with the order depending on the mode. Synchronously, the script first fills the
// primitive globals, then the background is painted and the records are interpreted over it.
// Asynchronously, the background has to be queued before the script runs, since the script's
// records go straight to the drawer.
void cLuaGGUIWindow::drawPass(const sdRect& pass, bool warning, int asyncBackground)
{
    fDrawPass.checkPass(pass);
    // The cast only satisfies the void pointer parameter; setClipGlobals reads the rectangle as
    // const.
    Diluculum::Impl::ProtectedCall(fLua->getLuaState().getState(), &setClipGlobals, const_cast<sdRect*>(&pass));
    sdBitmap& backBuffer = fDrawPass.backBuffer();
    const bool async = asyncBackground != kSynchronous;
    cAsyncDrawer& drawer = fAsyncDrawing.drawer();
    const sdRect window{0, 0, fDrawPass.width(), fDrawPass.height()};
    if (async) {
        drawer.setClip(pass);
        if (asyncBackground != kNoBackground)
            fAsyncDrawing.drawBackground(asyncBackground, window);
    } else {
        backBuffer.SetClipRect(pass);
    }

    // In asynchronous mode the script's draw() hands its records to the drawer itself.
    const bool failed = !runScriptDraw();
    // A failure in this very pass skips the background too. Once fLuaReady is false, runScriptDraw
    // reports no failure, so later passes come in here and paint the background alone.
    if (!failed && !async) {
        int count = 0;
        if (fLuaReady) {
            QIMMicroprofileScope profile("paint", "GetGUIPrimitives");
            GetGUIPrimitives(count, fDrawPass.primitiveFloats(), fDrawPass.primitiveStrings());
        }
        drawBackground();
        if (fLuaReady) {
            QIMMicroprofileScope profile("paint", "drawFloatSpec");
            drawFromFloatSpec(backBuffer, count, fDrawPass.primitiveFloats().data(), fDrawPass.primitiveStrings());
        }
    }

    if (fValues.fDebugRenderArea != 0.0f) {
        const unsigned int colour = fDrawPass.debugAreaColour();
        if (async) {
            drawer.drawFilledRect(window, colour, SD_BLEND_ADD);
        } else {
            // Set again because the interpreted records may have left another clip behind; the
            // fill covers the whole window and relies on the clip to stay within the pass.
            backBuffer.SetClipRect(pass);
            backBuffer.DrawFilledRect(window, colour, SD_BLEND_ADD, 255);
        }
    }
    // Tracing was switched since the last check. Storing the new state first means one request per
    // switch, and the whole window is repainted so that the warning appears or vanishes
    // everywhere.
    if (fVerboseTraceAtStart != static_cast<bool>(gLogUtilsTraceVerbose)) {
        fVerboseTraceAtStart = gLogUtilsTraceVerbose;
        wantRepaint(0, 0, fDrawPass.width(), fDrawPass.height());
    }
    if (warning)
        drawVerboseWarning(async);

    // Comes after everything that draws into the pass, so the alpha step covers the debug fill and
    // the warning too.
    if (async)
        drawer.fillAlpha(fDrawPass.isRetinaBuffer() ? 2 : 1);
    else
        fDrawPass.makeOpaque(pass);
}

// A failing draw() leaves this pass as it was; later passes draw the background without the scripts.
bool cLuaGGUIWindow::runScriptDraw()
{
    // Scripts that are already stopped do not count as a failure, which lets drawPass go on to the
    // background.
    if (!fLuaReady)
        return true;
    QIMMicroprofileScope profile("paint", "lua");
    try {
        fLua->doString(kDrawEntry, "", true, "luaErrorFunc");
        return true;
    } catch (const std::exception& e) {
        QIM::alert((std::string("cLuaGGUIWindow lua draw exception: ") + e.what()).c_str());
    } catch (...) {
        QIM::alert("cLuaGGUIWindow lua draw exception: UNKNOWN");
    }
    // Both handlers end here. With the flag cleared, later passes no longer call the script, so a
    // broken draw() does not raise an alert on every paint.
    fLuaReady = false;
    return false;
}

void cLuaGGUIWindow::drawBackground()
{
    if (fImages.mainBackground() == -1 || fValues.fDrawBackground != 1.0f)
        return;
    QIMMicroprofileScope profile("paint", "drawBackgrounds");
    sdBitmap& backBuffer = fDrawPass.backBuffer();
    const int windowWidth = fDrawPass.width(), windowHeight = fDrawPass.height();
    fImages.withDravelBitmap(fImages.mainBackground(), [&](cDravelGUIBitmap& background) {
        const sdBitmap& image = background.fBitmap;
        const int plugWidth = Diluculum::truncateToInt(static_cast<float>(fValues.fPlugWidth));
        const int plugHeight = Diluculum::truncateToInt(static_cast<float>(fValues.fPlugHeight));
        // An image of exactly the plug's size is drawn unscaled and the rest of the window is
        // filled. For a plug of 800 by 600 in a window of 900 by 650, the right strip is 100 by
        // 650 and the bottom strip 900 by 50; they overlap in the corner.
        if (image.GetDPIWidth() == plugWidth && image.GetDPIHeight() == plugHeight) {
            backBuffer.Draw(image, 0, 0, SD_BLEND_AUTO, 255, kNeutralTint);
            backBuffer.DrawFilledRect({plugWidth, 0, windowWidth - plugWidth, windowHeight}, kOutsideThePlug);
            backBuffer.DrawFilledRect({0, plugHeight, windowWidth, windowHeight - plugHeight}, kOutsideThePlug);
        } else {
            // An image of another size is stretched, whole, over the entire window.
            backBuffer.Draw(image, {0, 0, windowWidth, windowHeight}, {0, 0, image.GetDPIWidth(), image.GetDPIHeight()},
                            SD_BLEND_AUTO, 255, kNeutralTint);
        }
    });
}

void cLuaGGUIWindow::drawVerboseWarning(bool async)
{
    // Font 0 is used, mapped to the entry that suits the buffer's resolution.
    const int entry = getPotentialRetinaResourceId(0, fDrawPass.isRetinaBuffer());
    const int x = Diluculum::truncateToInt(static_cast<float>(fValues.fPlugWidth)) / 2;
    // Three units above the plug's lower edge: a height of 600 gives 597.
    const int y = Diluculum::truncateToInt(static_cast<float>(fValues.fPlugHeight) - 3.0);
    if (async) {
        fAsyncDrawing.drawText(kVerboseWarning, entry, x, y, 0xFF0000, SFONT_CENTER);
        return;
    }
    fImages.withFontEntry(entry, [&](const DrawSpec::cFontView& font) {
        fDrawPass.backBuffer().DrawText(kVerboseWarning, *font.font, x, y, 0xFF0000, SFONT_CENTER, 0, SD_BLEND_COLOR,
                                        255);
    });
}

// Reads the primitives from the window's own Lua state, both for drawPass and for
// procDrawToBitmapBuffer.
void cLuaGGUIWindow::GetGUIPrimitives(int& count, std::vector<float>& floats, std::vector<std::string>& strings)
{
    DrawSpec::GetGUIPrimitives(fLua->getLuaState().getState(), count, floats, strings);
}

// The target is a parameter so that the same interpreter serves the back buffer and bitmap
// buffers; fImages is handed along for the resources the records refer to.
void cLuaGGUIWindow::drawFromFloatSpec(sdBitmap& target, int count, float* floats,
                                       const std::vector<std::string>& strings)
{
    DrawSpec::drawFromFloatSpec(fImages, target, count, floats, strings);
}

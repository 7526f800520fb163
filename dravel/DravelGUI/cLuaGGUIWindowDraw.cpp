// The draw pass: the host asks for a logical rectangle; the window splits it into the passes it announced, lets
// the scripts' draw() fill the primitive globals for each, interprets them into the back buffer over the main
// background, and hands back the changed pixels.

#include "dravel/DravelGUI/CallbackContext.h"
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
    const int values[] = {r.x, r.y, r.x + r.w, r.y + r.h};
    for (int i = 0; i < 4; ++i) {
        lua_pushstring(L, names[i]);
        lua_pushinteger(L, values[i]);
        lua_rawset(L, LUA_GLOBALSINDEX);
    }
    return 0;
}

sdRect intersection(const sdRect& a, const sdRect& b)
{
    const int left = std::max(a.x, b.x);
    const int top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.w, b.x + b.w);
    const int bottom = std::min(a.y + a.h, b.y + b.h);
    return {left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
}

bool hasArea(const sdRect& r)
{
    return r.w != 0 && r.h != 0;
}

} // namespace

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

void cLuaGGUIWindow::drawPasses(int x, int y, int width, int height, std::vector<PlugWrap::cPixelDataRect>& rectangles,
                                float displayScale, bool& doubleResolution)
{
    std::optional<QIM::cScopedPerformanceCounter> counter;
    int measuredSlot = -1;
    if (fMeasureEvents) {
        counter.emplace(fStore, gDrawPerf, contextName("draw"));
        measuredSlot = advanceTimeRing(fMeasuredDrawTimeHistory);
    }
    const double start = juce::Time::getMillisecondCounterHiRes();

    const float retinaOverride = fRetinaOverride;
    const bool retina =
        retinaOverride == -1.0f ? static_cast<float>(fZoom) * displayScale > 1.0f : retinaOverride == 1.0f;
    doInternalResizeIfNeeded(retina, false);
    doubleResolution = fRetinaBuffer;
    if (fBackBufferFailed)
        return;

    measureDrawRate();
    if (QIM::alertIsActive())
        return;

    selectPasses({x, y, width, height});

    const float drawPerf = fDrawPerf;
    if (drawPerf == 3.0f) {
        fDirtyRects.clear();
        getDravelGlobals()->tickUserResourceCache();
        return;
    }
    if (drawPerf == 2.0f) {
        // Diagnostic: one random pixel per pass shows which areas the host asked for.
        const int f = fRetinaBuffer ? 2 : 1;
        for (const sdRect& pass : fPasses) {
            if (!hasArea(pass))
                continue;
            checkPass(pass);
            const uint32_t colour = (fDrawRandom() & 0xFF) << 16 | (fDrawRandom() & 0xFF) << 8 | (fDrawRandom() & 0xFF);
            fBackBuffer._access_bits()[static_cast<size_t>(pass.y * f) * fBackBuffer.GetWidth() + pass.x * f] =
                0xFF000000u | colour;
            appendPixelRect(pass, rectangles);
        }
        fDirtyRects.clear();
        getDravelGlobals()->tickUserResourceCache();
        return;
    }

    const bool warning = fVerboseTraceAtStart;
    // Said once each time the switch goes on, not on every paint.
    const bool asyncDrawer = fUseAsyncDrawer == 1.0f;
    if (asyncDrawer && !fAsyncDrawerMissTraced)
        QIM::trace(QIM::ERROR, "%s", "The background drawer is not available in this build: drawing synchronously");
    fAsyncDrawerMissTraced = asyncDrawer;
    for (const sdRect& pass : fPasses) {
        if (!hasArea(pass))
            continue;
        drawPass(pass, warning);
        if (drawPerf != 1.0f)
            appendPixelRect(pass, rectangles);
    }

    fDirtyRects.clear();
    getDravelGlobals()->tickUserResourceCache();
    if (measuredSlot != -1)
        fStore->setFloat(measuredSlot, static_cast<float>(juce::Time::getMillisecondCounterHiRes() - start));
}

void cLuaGGUIWindow::measureDrawRate()
{
    const double now = fDrawClock ? fDrawClock() : juce::Time::getMillisecondCounterHiRes();
    if (!fDrawRatePeriodOpen) {
        fDrawRatePeriodOpen = true;
        fPreviousPaintMs = now;
        return;
    }
    fAccumulatedPaintMs += now - fPreviousPaintMs;
    ++fPaintCount;
    if (fAccumulatedPaintMs > 1000.0) {
        fDrawFps = static_cast<float>(fPaintCount / (fAccumulatedPaintMs * 0.001));
        restartDrawRate();
    } else {
        fPreviousPaintMs = now;
    }
}

void cLuaGGUIWindow::restartDrawRate()
{
    fDrawRatePeriodOpen = false;
    fAccumulatedPaintMs = 0.0;
    fPaintCount = 0;
}

void cLuaGGUIWindow::selectPasses(const sdRect& request)
{
    if (request.x == 0 && request.y == 0 && request.w == fWindowWidth && request.h == fWindowHeight)
        fDirtyRects.clear();
    bool listed = false;
    if (fForceOsClipRect == 0.0f && !fDirtyRects.empty()) {
        int left = fDirtyRects.front().x, top = fDirtyRects.front().y;
        int right = left + fDirtyRects.front().w, bottom = top + fDirtyRects.front().h;
        for (const sdRect& pass : fDirtyRects) {
            left = std::min(left, pass.x);
            top = std::min(top, pass.y);
            right = std::max(right, pass.x + pass.w);
            bottom = std::max(bottom, pass.y + pass.h);
        }
        listed =
            request.x >= left && request.y >= top && request.x + request.w <= right && request.y + request.h <= bottom;
    }
    fPasses.clear();
    if (listed) {
        for (const sdRect& pass : fDirtyRects)
            fPasses.push_back(intersection(pass, request));
    } else {
        fPasses.push_back(intersection(request, request));
    }
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "passes: %d", static_cast<int>(fPasses.size()));
}

void cLuaGGUIWindow::checkPass(const sdRect& pass) const
{
    // Negative corners are refused too: the pixel rectangle handed to the host must start inside the buffer.
    if (pass.x < 0 || pass.y < 0 || pass.x + pass.w > fWindowWidth || pass.y + pass.h > fWindowHeight)
        QIM_THROW(std::runtime_error("draw() BAD CLIP COORDS!"));
}

void cLuaGGUIWindow::drawPass(const sdRect& pass, bool warning)
{
    checkPass(pass);
    Diluculum::Impl::ProtectedCall(fLua->getLuaState().getState(), &setClipGlobals, const_cast<sdRect*>(&pass));
    fBackBuffer.SetClipRect(pass);

    // A failing draw() leaves this pass as it was; later passes draw the background without the scripts.
    bool failed = false;
    if (fLuaReady) {
        QIMMicroprofileScope profile("paint", "lua");
        try {
            fLua->doString(kDrawEntry, "", true, "luaErrorFunc");
        } catch (const std::exception& e) {
            QIM::alert((std::string("cLuaGGUIWindow lua draw exception: ") + e.what()).c_str());
            failed = true;
        } catch (...) {
            QIM::alert("cLuaGGUIWindow lua draw exception: UNKNOWN");
            failed = true;
        }
        fLuaReady = !failed;
    }
    if (!failed) {
        int count = 0;
        if (fLuaReady) {
            QIMMicroprofileScope profile("paint", "GetGUIPrimitives");
            GetGUIPrimitives(count, fPrimitiveFloats, fPrimitiveStrings);
        }
        drawBackground();
        if (fLuaReady) {
            QIMMicroprofileScope profile("paint", "drawFloatSpec");
            drawFromFloatSpec(fBackBuffer, count, fPrimitiveFloats.data(), fPrimitiveStrings);
        }
    }

    if (fDebugRenderArea != 0.0f) {
        const unsigned int colour = (fDrawRandom() + fDrawRandom() * 10000u) & 0x3F3F3Fu;
        fBackBuffer.SetClipRect(pass);
        fBackBuffer.DrawFilledRect({0, 0, fWindowWidth, fWindowHeight}, colour, SD_BLEND_ADD, 255);
    }
    if (fVerboseTraceAtStart != static_cast<bool>(gLogUtilsTraceVerbose)) {
        fVerboseTraceAtStart = gLogUtilsTraceVerbose;
        wantRepaint(0, 0, fWindowWidth, fWindowHeight);
    }
    if (warning)
        drawVerboseWarning();

    makeOpaque(pass);
}

void cLuaGGUIWindow::makeOpaque(const sdRect& pass)
{
    // Bounds in locals: the pixel words may alias the rectangle's fields, which would keep the loop from being
    // vectorised.
    const int f = fRetinaBuffer ? 2 : 1;
    const size_t stride = static_cast<size_t>(fBackBuffer.GetWidth());
    const size_t left = static_cast<size_t>(pass.x * f), width = static_cast<size_t>(pass.w * f);
    const int top = pass.y * f, bottom = (pass.y + pass.h) * f;
    uint32_t* const bits = fBackBuffer._access_bits();
    for (int row = top; row < bottom; ++row) {
        uint32_t* const pixel = bits + static_cast<size_t>(row) * stride + left;
        for (size_t column = 0; column < width; ++column)
            pixel[column] |= 0xFF000000u;
    }
}

void cLuaGGUIWindow::drawBackground()
{
    if (fMainBackgroundBitmap == -1 || fDrawBackground != 1.0f)
        return;
    QIMMicroprofileScope profile("paint", "drawBackgrounds");
    cUseCachedResourceInScope<cDravelGUIBitmap> holder;
    const cDravelGUIBitmap* background = GetDravelBitmapFromId(fMainBackgroundBitmap, holder);
    if (!background)
        return;
    const sdBitmap& image = background->fBitmap;
    const int plugWidth = Diluculum::truncateToInt(static_cast<float>(fPlugWidth));
    const int plugHeight = Diluculum::truncateToInt(static_cast<float>(fPlugHeight));
    if (image.GetDPIWidth() == plugWidth && image.GetDPIHeight() == plugHeight) {
        fBackBuffer.Draw(image, 0, 0, SD_BLEND_AUTO, 255, kNeutralTint);
        fBackBuffer.DrawFilledRect({plugWidth, 0, fWindowWidth - plugWidth, fWindowHeight}, kOutsideThePlug);
        fBackBuffer.DrawFilledRect({0, plugHeight, fWindowWidth, fWindowHeight - plugHeight}, kOutsideThePlug);
    } else {
        fBackBuffer.Draw(image, {0, 0, fWindowWidth, fWindowHeight}, {0, 0, image.GetDPIWidth(), image.GetDPIHeight()},
                         SD_BLEND_AUTO, 255, kNeutralTint);
    }
}

void cLuaGGUIWindow::drawVerboseWarning()
{
    std::lock_guard<std::recursive_mutex> lock(fFontMutex);
    const int entry = getPotentialRetinaResourceId(0, fRetinaBuffer);
    if (static_cast<size_t>(entry) >= fFonts.size())
        return;
    cUseCachedResourceInScope<cDravelGUIFont> holder;
    const cDravelGUIFont* font = holder.use(fFonts[static_cast<size_t>(entry)]);
    if (!font)
        return;
    fBackBuffer.DrawText(kVerboseWarning, font->fFont, Diluculum::truncateToInt(static_cast<float>(fPlugWidth)) / 2,
                         Diluculum::truncateToInt(static_cast<float>(fPlugHeight) - 3.0), 0xFF0000, SFONT_CENTER, 0,
                         SD_BLEND_COLOR, 255);
}

void cLuaGGUIWindow::appendPixelRect(const sdRect& pass, std::vector<PlugWrap::cPixelDataRect>& rectangles) const
{
    const int f = fRetinaBuffer ? 2 : 1;
    PlugWrap::cPixelDataRect rect;
    rect.fX = pass.x * f;
    rect.fY = pass.y * f;
    rect.fWidth = pass.w * f;
    rect.fHeight = pass.h * f;
    rect.fRowBytes = fBackBuffer.GetWidth() * 4;
    rect.fPixels = reinterpret_cast<const uint8_t*>(fBackBuffer._access_bits() +
                                                    static_cast<size_t>(rect.fY) * fBackBuffer.GetWidth() + rect.fX);
    rectangles.push_back(rect);
}

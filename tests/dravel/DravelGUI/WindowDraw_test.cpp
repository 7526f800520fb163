// The draw pass called as the host calls it: the retina decision, the passes drawn for a request, the pixel
// rectangles handed back, the scripts' draw() and its failures, the main background, the diagnostic switches, the
// draw rate, and a whole scripted frame against its stored picture.

#include "platform/common/LogUtils.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "tests/dravel/DravelGUI/WindowFixture.h"
#include "tests/dravel/DravelGUI/WindowRects.h"
#include "tests/support/GoldenPicture.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/luakit/FailingLuaAllocator.h"
#include "tests/support/plugwrap/RecordingHostGUI.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace DravelTest {
namespace {

constexpr int kW = 100;
constexpr int kH = 80;

constexpr const char* kEmptyPrimitives =
    "GUIPrimitivesN = 0 GUIPrimitives = {} GUIStringPrimitivesN = 0 GUIStringPrimitives = {}\n";

struct cDrawn
{
    std::vector<PlugWrap::cPixelDataRect> rects;
    bool doubled = false;
};

// x, y, width, height and row bytes of each rectangle, and whether its pixels start where its corner lies.
std::vector<std::vector<int>> describe(const cDrawn& drawn, const sdBitmap& buffer)
{
    std::vector<std::vector<int>> out;
    for (const PlugWrap::cPixelDataRect& r : drawn.rects) {
        const auto* corner = reinterpret_cast<const uint8_t*>(buffer._access_bits() +
                                                              size_t(r.fY) * size_t(buffer.GetWidth()) + size_t(r.fX));
        out.push_back({r.fX, r.fY, r.fWidth, r.fHeight, r.fRowBytes, r.fPixels == corner});
    }
    return out;
}

class cWindowDraw : public cWindowTest
{
protected:
    cWindowDraw()
    {
        setNumber("PlugWidth", kW);
        setNumber("PlugHeight", kH);
    }

    // Tests that expect alerts take them out of the list.
    void TearDown() override { EXPECT_EQ(fPresenter->messages, std::vector<std::string>{}); }

    // A window of kW x kH whose boot script is kEmptyPrimitives + boot, drawn once so that the back buffer exists.
    std::unique_ptr<cTestWindow> makeDrawWindow(const std::string& boot)
    {
        save("app", "GUIBoot.lua", kEmptyPrimitives + boot);
        auto window = makeWindow();
        window->sizeChangeRealized(kW, kH);
        draw(*window, {0, 0, kW, kH});
        return window;
    }
    cDrawn draw(cTestWindow& window, const sdRect& r, float displayScale = 1.0f)
    {
        cDrawn drawn;
        window.draw(r.x, r.y, r.w, r.h, drawn.rects, displayScale, drawn.doubled);
        return drawn;
    }
    void setNumber(const char* name, float value)
    {
        int id = fStore->nameToId(name);
        if (id == -1)
            id = fStore->create(name, 0);
        fStore->setFloat(id, value);
    }
    // A picture of the size in "app", coloured by the function of its pixel.
    void savePicture(const char* path, int width, int height, const std::function<uint32_t(int, int)>& colour)
    {
        std::vector<uint32_t> bits;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                bits.push_back(0xFF000000u | colour(x, y));
        const std::vector<uint8_t> bytes = pngOfPixels(bits.data(), width, height);
        fGlobals->saveRawResource("app", path, false, reinterpret_cast<const char*>(bytes.data()),
                                  uint32_t(bytes.size()), false);
    }
    static uint32_t pixel(const cTestWindow& window, int x, int y)
    {
        const sdBitmap& buffer = window.backBuffer();
        return buffer._access_bits()[size_t(y) * size_t(buffer.GetWidth()) + size_t(x)];
    }
    std::string generalError(const std::string& text) { return QIM::getGeneralErrorMessage(false) + text; }
};

TEST_F(cWindowDraw, TheRetinaModeFollowsTheOverrideTheZoomAndTheDisplayScale)
{
    struct cCase
    {
        float override;
        float zoom;
        float scale;
        bool retina;
    };
    const cCase cases[] = {
        {-1, 1, 2, true}, {-1, 1, 1, false}, {-1, 2, 1, true}, {-1, 0.5f, 2, false},
        {0, 1, 2, false}, {0, 2, 2, false},  {1, 1, 1, true},  {2, 1, 2, false},
    };
    auto window = makeDrawWindow("");
    for (const cCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.override << " " << c.zoom << " " << c.scale);
        setNumber("DravelRetinaOverride", c.override);
        setNumber("DravelZoom", c.zoom);
        const cDrawn drawn = draw(*window, {0, 0, kW, kH}, c.scale);
        EXPECT_EQ(drawn.doubled, c.retina);
        EXPECT_EQ(window->isRetinaBuffer(), c.retina);
        EXPECT_EQ(number("DravelRetina"), c.retina ? 1.0f : 0.0f);
        EXPECT_EQ(window->backBuffer().GetWidth(), c.retina ? 2 * kW : kW);
    }
}

TEST_F(cWindowDraw, APassHandsBackItsPhysicalPixelsMadeOpaque)
{
    auto window = makeDrawWindow("");
    // Each first draw in a mode makes the buffer anew: transparent until a pass makes its pixels opaque.
    for (const int f : {2, 1}) {
        SCOPED_TRACE(f);
        setNumber("DravelRetinaOverride", f == 2 ? 1.0f : 0.0f);
        const cDrawn drawn = draw(*window, {10, 20, 30, 40});
        EXPECT_EQ(describe(drawn, window->backBuffer()),
                  (std::vector<std::vector<int>>{{10 * f, 20 * f, 30 * f, 40 * f, f * kW * 4, 1}}));
        int opaque = 0;
        for (int y = 0; y < kH * f; ++y)
            for (int x = 0; x < kW * f; ++x)
                opaque += pixel(*window, x, y) == 0xFF000000u;
        EXPECT_EQ(opaque, 30 * f * 40 * f);
        EXPECT_EQ(pixel(*window, 10 * f, 20 * f), 0xFF000000u);
        EXPECT_EQ(pixel(*window, 40 * f - 1, 60 * f - 1), 0xFF000000u);
    }
}

TEST_F(cWindowDraw, PassesAreTheAnnouncedOnesClippedToTheRequest)
{
    struct cCase
    {
        const char* what;
        std::vector<sdRect> announced;
        sdRect request;
        bool force;
        std::vector<sdRect> drawn;
    };
    const std::vector<cCase> cases = {
        {"nothing announced", {}, {5, 5, 20, 20}, false, {{5, 5, 20, 20}}},
        {"the whole area", {{0, 0, 10, 10}, {20, 0, 10, 10}, {40, 0, 10, 10}}, {0, 0, kW, kH}, false, {{0, 0, kW, kH}}},
        {"inside the bounding box",
         {{0, 0, 10, 10}, {20, 0, 10, 10}, {40, 40, 10, 10}},
         {5, 0, 20, 10},
         false,
         {{5, 0, 5, 10}, {20, 0, 5, 10}}},
        {"beyond the bounding box", {{0, 0, 10, 10}}, {5, 5, 10, 10}, false, {{5, 5, 10, 10}}},
        {"forced to the request", {{0, 0, 10, 10}, {20, 0, 10, 10}}, {0, 0, 30, 10}, true, {{0, 0, 30, 10}}},
    };
    // The script notes the clip of every pass.
    auto window = makeDrawWindow("clips = ''\n"
                                 "function draw() clips = clips .. clipX1 .. ',' .. clipY1 .. ',' .. clipX2 .. ',' .. "
                                 "clipY2 .. ';' end");
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.what);
        setNumber("ForceOsClipRect", c.force ? 1.0f : 0.0f);
        window->drawingPasses() = c.announced;
        window->run("clips = ''");
        const cDrawn drawn = draw(*window, c.request);
        std::vector<std::vector<int>> expected;
        std::string clips;
        for (const sdRect& r : c.drawn) {
            expected.push_back({r.x, r.y, r.w, r.h, kW * 4, 1});
            clips += std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.x + r.w) + "," +
                     std::to_string(r.y + r.h) + ";";
        }
        EXPECT_EQ(describe(drawn, window->backBuffer()), expected);
        EXPECT_EQ(window->run("return clips"), clips);
        EXPECT_TRUE(window->drawingPasses().empty());
    }
}

TEST_F(cWindowDraw, AScriptDrawThatRaisesAlertsOnceThenOnlyTheBackgroundShows)
{
    // A 60 x 40 background for a plug of that size in a larger window; the rest is the outside colour.
    savePicture("drawBack.png", 60, 40, [](int, int) { return 0x336699u; });
    setText("MainBackground", "drawBack.png");
    setNumber("PlugWidth", 60);
    setNumber("PlugHeight", 40);
    auto window = makeDrawWindow("calls = 0\n"
                                 "function draw() calls = calls + 1 error('no picture today') end");
    ASSERT_EQ(fPresenter->messages.size(), 1u);
    EXPECT_NE(fPresenter->messages[0].find("cLuaGGUIWindow lua draw exception: "), std::string::npos);
    EXPECT_NE(fPresenter->messages[0].find("no picture today"), std::string::npos);
    // The failing pass drew nothing.
    EXPECT_EQ(pixel(*window, 10, 10), 0xFF000000u);

    const cDrawn drawn = draw(*window, {0, 0, kW, kH});
    EXPECT_EQ(drawn.rects.size(), 1u);
    EXPECT_EQ(fPresenter->messages.size(), 1u);
    EXPECT_EQ(window->run("return calls"), "1");
    EXPECT_FALSE(window->isLuaReady());
    EXPECT_EQ(pixel(*window, 10, 10), 0xFF336699u);
    EXPECT_EQ(pixel(*window, 59, 39), 0xFF336699u);
    EXPECT_EQ(pixel(*window, 60, 10), 0xFF222222u);
    EXPECT_EQ(pixel(*window, 10, 40), 0xFF222222u);
    EXPECT_EQ(pixel(*window, kW - 1, kH - 1), 0xFF222222u);
    fPresenter->messages.clear();
}

TEST_F(cWindowDraw, ABackgroundOfAnotherSizeIsStretchedOverTheWindow)
{
    // Left half red, right half blue; unstretched, the blue would end at x 25.
    savePicture("drawHalves.png", 50, 40, [](int x, int) { return x < 25 ? 0xFF0000u : 0x0000FFu; });
    setText("MainBackground", "drawHalves.png");
    auto window = makeDrawWindow("");
    EXPECT_EQ(pixel(*window, 10, 70), 0xFFFF0000u);
    EXPECT_EQ(pixel(*window, 60, 10), 0xFF0000FFu);
    EXPECT_EQ(pixel(*window, kW - 1, kH - 1), 0xFF0000FFu);
    // "DrawBackground" 0: nothing under the scripts.
    setNumber("DrawBackground", 0);
    window->backBuffer()._access_bits()[0] = 0;
    draw(*window, {0, 0, kW, kH});
    EXPECT_EQ(pixel(*window, 0, 0), 0xFF000000u);
}

TEST_F(cWindowDraw, MissingPrimitivesAlertOnceAndLeaveThePassList)
{
    save("app", "GUIBoot.lua", "");
    auto window = makeWindow();
    window->sizeChangeRealized(kW, kH);
    cDrawn drawn = draw(*window, {0, 0, kW, kH});
    EXPECT_TRUE(drawn.rects.empty());
    EXPECT_EQ(fPresenter->messages, (std::vector<std::string>{generalError(
                                        "cLuaGGUIWindow draw caught exception: draw() missing GUIPrimitivesN!")}));
    // A failing draw keeps the passes for the next one; the scripts stay ready.
    window->drawingPasses() = {{0, 0, 10, 10}, {20, 0, 10, 10}};
    drawn = draw(*window, {0, 0, 30, 10});
    EXPECT_TRUE(drawn.rects.empty());
    EXPECT_EQ(fPresenter->messages.size(), 2u);
    EXPECT_EQ(window->drawingPasses(), (std::vector<sdRect>{{0, 0, 10, 10}, {20, 0, 10, 10}}));
    EXPECT_TRUE(window->isLuaReady());
    fPresenter->messages.clear();
}

TEST_F(cWindowDraw, RequestsBeyondTheBufferAreRefused)
{
    auto window = makeDrawWindow("");
    const sdRect requests[] = {{90, 0, 20, 10}, {0, 75, 10, 10}, {-5, 0, 10, 10}, {0, -1, 10, 10}};
    for (const sdRect& r : requests) {
        SCOPED_TRACE(testing::PrintToString(r));
        fPresenter->messages.clear();
        EXPECT_TRUE(draw(*window, r).rects.empty());
        EXPECT_EQ(
            fPresenter->messages,
            (std::vector<std::string>{generalError("cLuaGGUIWindow draw caught exception: draw() BAD CLIP COORDS!")}));
    }
    fPresenter->messages.clear();
}

TEST_F(cWindowDraw, WhileAnAlertShowsNothingIsDrawn)
{
    auto window = makeDrawWindow("calls = 0\nfunction draw() calls = calls + 1 end");
    auto presenter = std::make_shared<cScriptedPresenter>();
    QIM::setAlertPresenter(presenter);
    cDrawn drawn;
    presenter->duringBox = [&] { drawn = draw(*window, {0, 0, kW, kH}); };
    QIM::alert("a box");
    EXPECT_TRUE(drawn.rects.empty());
    EXPECT_EQ(window->run("return calls"), "1");
    EXPECT_EQ(draw(*window, {0, 0, kW, kH}).rects.size(), 1u);
    EXPECT_EQ(window->run("return calls"), "2");
}

TEST_F(cWindowDraw, DrawPerfModes)
{
    struct cCase
    {
        float mode;
        int scriptCalls;
        size_t rects;
        bool redPixel; // the script's fill reached the buffer
    };
    // Two passes: the script runs once for each.
    const cCase cases[] = {{0, 2, 2, true}, {1, 2, 0, true}, {2, 0, 2, false}, {3, 0, 0, false}};
    auto window = makeDrawWindow("calls = 0\nfunction draw() calls = calls + 1 GUIPrimitivesN = 9 "
                                 "GUIPrimitives = {1002, 0, 0, 100, 80, 0xFF0000, 1, 0, 0} end");
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.mode);
        setNumber("DravelDrawPerf", c.mode);
        setNumber("ForceOsClipRect", 0);
        window->run("calls = 0");
        std::fill_n(window->backBuffer()._access_bits(), kW * kH, 0u);
        window->drawingPasses() = {{0, 0, 10, 10}, {20, 0, 10, 10}};
        const int ticks = fGlobals->fCacheTicks;
        const cDrawn drawn = draw(*window, {0, 0, 30, 10});
        EXPECT_EQ(fGlobals->fCacheTicks, ticks + 1);
        EXPECT_EQ(window->run("return calls"), std::to_string(c.scriptCalls));
        EXPECT_EQ(drawn.rects.size(), c.rects);
        EXPECT_EQ(pixel(*window, 5, 5) == 0xFFFF0000u, c.redPixel);
        EXPECT_TRUE(window->drawingPasses().empty());
        if (c.mode == 2.0f) {
            // One opaque pixel at the corner of each pass, nothing else.
            EXPECT_EQ(pixel(*window, 0, 0) >> 24, 0xFFu);
            EXPECT_EQ(pixel(*window, 20, 0) >> 24, 0xFFu);
            EXPECT_EQ(pixel(*window, 1, 0), 0u);
        }
    }
}

double gClockMs = 0.0;

TEST_F(cWindowDraw, TheDrawRateIsPaintsPerSecondOfPaintToPaintTime)
{
    save("app", "GUIBoot.lua", kEmptyPrimitives);
    auto window = makeWindow();
    window->setDrawClock([] { return gClockMs; });
    window->sizeChangeRealized(kW, kH);
    // The first paint opens a period; the rate is written once more than 1000 ms have passed between paints.
    const std::pair<double, float> paints[] = {{5000, 0},    {5400, 0},    {5800, 0},
                                               {6200, 2.5f}, {6300, 2.5f}, {7400, 1.0f / 1.1f}};
    for (const auto& [time, fps] : paints) {
        gClockMs = time;
        draw(*window, {0, 0, kW, kH});
        EXPECT_FLOAT_EQ(number("DravelDrawFps"), fps) << time;
    }
}

TEST_F(cWindowDraw, SwitchingTheMeasurementStartsANewDrawRatePeriod)
{
    save("app", "GUIBoot.lua", kEmptyPrimitives);
    auto window = makeWindow();
    window->setDrawClock([] { return gClockMs; });
    window->sizeChangeRealized(kW, kH);
    window->flush();
    for (const double time : {5000.0, 5400.0, 5800.0}) {
        gClockMs = time;
        draw(*window, {0, 0, kW, kH});
    }
    setNumber("MeasurePerformance", 1);
    window->flush();
    // The paints before the switch no longer count: 6200 opens the period, 7300 closes it with one paint.
    const std::pair<double, float> paints[] = {{6200, 0}, {6700, 0}, {7300, 2.0f / 1.1f}};
    for (const auto& [time, fps] : paints) {
        gClockMs = time;
        draw(*window, {0, 0, kW, kH});
        EXPECT_FLOAT_EQ(number("DravelDrawFps"), fps) << time;
    }
}

TEST_F(cWindowDraw, VerboseTracingShowsAWarningUntilItIsSwitchedOff)
{
    const bool verbose = gLogUtilsTraceVerbose;
    gLogUtilsTraceVerbose = true;
    auto window = makeDrawWindow("");
    gLogUtilsTraceVerbose = false;
    const auto redPixels = [&] {
        int n = 0;
        for (int k = 0; k < kW * kH; ++k)
            n += (window->backBuffer()._access_bits()[k] & 0xFFFFFFu) >= 0xF00000u; // the red of the text
        return n;
    };
    // The first draw noted the switch on; this one notices it went off, shows the warning once more and asks
    // for the whole window again.
    window->queuedRepaintRects().clear();
    draw(*window, {0, 0, kW, kH});
    EXPECT_GT(redPixels(), 0);
    EXPECT_EQ(window->queuedRepaintRects(), (std::vector<sdRect>{{0, 0, kW, kH}}));
    std::fill_n(window->backBuffer()._access_bits(), kW * kH, 0u);
    draw(*window, {0, 0, kW, kH});
    EXPECT_EQ(redPixels(), 0);
    gLogUtilsTraceVerbose = verbose;
}

TEST_F(cWindowDraw, APlugSizeOutsideTheIntRangePutsTheWarningOffTheWindow)
{
    const bool verbose = gLogUtilsTraceVerbose;
    gLogUtilsTraceVerbose = true;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const auto& [width, height] : {std::pair{nan, 3e38f}, std::pair{3e38f, -3e38f}, std::pair{-inf, inf}}) {
        SCOPED_TRACE(width);
        setNumber("PlugWidth", width);
        setNumber("PlugHeight", height);
        auto window = makeDrawWindow("");
        int red = 0;
        for (int k = 0; k < kW * kH; ++k)
            red += (window->backBuffer()._access_bits()[k] & 0xFFFFFFu) >= 0xF00000u;
        EXPECT_EQ(red, 0);
    }
    gLogUtilsTraceVerbose = verbose;
}

// The same frame through the background drawer: the script hands its records over in two batches (the text
// record's string counted from 0 in the second), over the main background, with the debug tint and the verbose
// warning, on a retina buffer.
TEST_F(cWindowDraw, TheBackgroundDrawerDrawsTheFrameTheSynchronousPassDraws)
{
    savePicture("asyncBack.png", 50, 40, [](int x, int y) { return uint32_t(x * 4) << 16 | uint32_t(y * 5) << 8; });
    setText("MainBackground", "asyncBack.png");
    setNumber("DebugRenderArea", 1);
    setNumber("DravelRetinaOverride", 1);
    const bool verbose = gLogUtilsTraceVerbose;
    gLogUtilsTraceVerbose = true;
    auto window = makeDrawWindow(R"(
first = {1002, 10, 10, 30, 30, 0x00FF00, 0.7, 0, 0}
second = {1001, 30, 6, 66, 14, -1, 0xFFFF00, 1, 0, 0, 7, 1003, 2, 2, 96, 56, 2, 0xFFFFFF, 0.8, 0}
function draw()
    GUIPrimitives = {}
    for _, v in ipairs(first) do table.insert(GUIPrimitives, v) pushFloatC(v) end
    pushStringC('not drawn')
    endDrawBatchC()
    for _, v in ipairs(second) do table.insert(GUIPrimitives, v) end
    for i = 1, #second - 8, 9 do push9FloatsC(unpack(second, i, i + 8)) end
    for i = #second - #second % 9 + 1, #second do pushFloatC(second[i]) end
    pushStringC('Frame 1')
    endDrawBatchC()
    GUIPrimitivesN = #GUIPrimitives
    GUIStringPrimitives = {'Frame 1'}
    GUIStringPrimitivesN = 1
end
)");
    auto frame = [&](float async) {
        setNumber("UseAsyncDrawer", async);
        window->seedDrawColours(7);
        std::fill_n(window->backBuffer()._access_bits(), kW * kH * 4, 0u);
        EXPECT_EQ(draw(*window, {0, 0, kW, kH}, 2.0f).rects.size(), 1u);
        return std::vector<uint32_t>(window->backBuffer()._access_bits(),
                                     window->backBuffer()._access_bits() + kW * kH * 4);
    };
    const std::vector<uint32_t> synchronous = frame(0);
    EXPECT_EQ(frame(1), synchronous);
    EXPECT_FALSE(window->asyncDrawer().cycleOpen());
    gLogUtilsTraceVerbose = verbose;
}

// What the drawing thread meets reaches the draw pass's alert, the paint's cycle is ended whatever way the paint
// leaves, and the next paint draws.
TEST_F(cWindowDraw, TheBackgroundDrawersFailuresEndThePaintAndNotTheDrawer)
{
    auto window = makeDrawWindow("bad = true\n"
                                 "function draw() push9FloatsC(bad and 999 or 1002, 0, 0, 10, 10, 0xFF0000, 1, 0, 0)"
                                 " endDrawBatchC() end");
    setNumber("UseAsyncDrawer", 1);
    draw(*window, {0, 0, kW, kH});
    EXPECT_EQ(fPresenter->messages,
              (std::vector<std::string>{generalError(
                  "cLuaGGUIWindow draw caught exception: cLuaGGUIWindow::drawFromFloatSpec() NO SUCH OPCODE!999")}));
    fPresenter->messages.clear();

    // A paint that fails between the cycle's start and its end.
    window->drawingPasses() = {{0, 0, 10, 10}, {90, 0, 20, 10}};
    draw(*window, {0, 0, kW + 10, 10});
    EXPECT_EQ(
        fPresenter->messages,
        (std::vector<std::string>{generalError("cLuaGGUIWindow draw caught exception: draw() BAD CLIP COORDS!")}));
    fPresenter->messages.clear();
    EXPECT_FALSE(window->asyncDrawer().cycleOpen());

    window->run("bad = false");
    window->drawingPasses().clear();
    std::fill_n(window->backBuffer()._access_bits(), kW * kH, 0u);
    draw(*window, {0, 0, kW, kH});
    EXPECT_EQ(pixel(*window, 5, 5), 0xFFFF0000u);
    EXPECT_EQ(pixel(*window, 10, 10), 0xFF000000u);
}

TEST_F(cWindowDraw, DebugRenderAreaTintsOnlyThePass)
{
    auto window = makeDrawWindow("");
    window->seedDrawColours(7);
    setNumber("DebugRenderArea", 1);
    std::fill_n(window->backBuffer()._access_bits(), kW * kH, 0u);
    draw(*window, {10, 10, 20, 20});
    EXPECT_NE(pixel(*window, 10, 10), 0xFF000000u);
    EXPECT_EQ(pixel(*window, 10, 10) & 0xC0C0C0u, 0u) << "a dark colour";
    EXPECT_EQ(pixel(*window, 29, 29), pixel(*window, 10, 10));
    EXPECT_EQ(pixel(*window, 9, 10), 0u);
    EXPECT_EQ(pixel(*window, 30, 29), 0u);
}

// A size whose back buffer cannot be had (over 2 GiB, here also by the retina factor) keeps the window as it was:
// nothing is drawn, one error line is traced, and the next size that fits draws again.
TEST_F(cWindowDraw, ABackBufferThatCannotBeMadeKeepsTheSizeAndDrawsNothing)
{
    const struct
    {
        int width, height;
        float displayScale;
        const char* line;
    } cases[] = {
        {30000, 30000, 1.0f, "cLuaGGUIWindow: no back buffer of 30000 x 30000 pixels (too large): not drawing"},
        {20000, 15000, 2.0f, "cLuaGGUIWindow: no back buffer of 40000 x 30000 pixels (too large): not drawing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto window = makeDrawWindow("function draw() GUIPrimitivesN = 9 "
                                     "GUIPrimitives = {1002, 0, 0, 20000, 20000, 0x00FF00, 1, 0, 0} end");
        cTraceCapture capture;
        window->sizeChangeRealized(c.width, c.height);
        for (int paint = 0; paint < 2; ++paint) {
            const cDrawn drawn = draw(*window, {0, 0, c.width, c.height}, c.displayScale);
            EXPECT_TRUE(drawn.rects.empty());
            EXPECT_FALSE(drawn.doubled);
        }
        EXPECT_EQ(capture.linesContaining(c.line).size(), 1u);
        EXPECT_FALSE(window->isRetinaBuffer());
        window->wantRepaint(0, 0, c.width, c.height);
        EXPECT_EQ(window->queuedRepaintRects().back(), (sdRect{0, 0, kW, kH})) << "the old size clips";

        window->sizeChangeRealized(kW, kH);
        const cDrawn drawn = draw(*window, {0, 0, kW, kH});
        EXPECT_EQ(drawn.rects.size(), 1u);
        EXPECT_EQ(window->backBuffer().GetWidth(), kW);
        EXPECT_EQ(pixel(*window, 5, 5), 0xFF00FF00u);
    }
}

// The clip globals and the primitive lists reach the script's state only through protected calls: globals that
// refuse new keys still get the clip, and a memory error there is one alert, not the end of the process.
TEST_F(cWindowDraw, TheClipGlobalsAndThePrimitivesNeverReachLuasPanic)
{
    {
        SCOPED_TRACE("globals that refuse new keys");
        save("app", "GUIBoot.lua",
             std::string(kEmptyPrimitives) + "seen = {}\nfunction draw() seen[1] = clipX1 .. ',' .. clipY2 end\n"
                                             "setmetatable(_G, {__newindex = function(_, key) error('no new global ' "
                                             ".. key) end})\n");
        auto window = makeWindow();
        window->sizeChangeRealized(kW, kH);
        draw(*window, {10, 20, 30, 40});
        EXPECT_EQ(window->run("return seen[1]"), "10,60");
    }
    {
        SCOPED_TRACE("no memory");
        save("app", "GUIBoot.lua", kEmptyPrimitives);
        auto window = makeWindow();
        window->sizeChangeRealized(kW, kH);
        {
            cFailingLuaAllocator allocator(window->getLua()->getLuaState().getState());
            allocator.allow(0);
            EXPECT_TRUE(draw(*window, {0, 0, kW, kH}).rects.empty());
            EXPECT_TRUE(allocator.refused());
        }
        ASSERT_EQ(fPresenter->messages.size(), 1u);
        EXPECT_NE(fPresenter->messages[0].find("cLuaGGUIWindow draw caught exception: not enough memory"),
                  std::string::npos)
            << fPresenter->messages[0];
        fPresenter->messages.clear();
        EXPECT_EQ(draw(*window, {0, 0, kW, kH}).rects.size(), 1u);
    }
}

// A frame of a small scripted GUI: a background for the plug's area, rectangles, a bitmap, text and vector shapes.
TEST_F(cWindowDraw, AScriptedFrameMatchesItsPicture)
{
    savePicture("frameBack.png", kW, 60,
                [](int x, int y) { return uint32_t(x * 2) << 16 | uint32_t(y * 3) << 8 | 0x40; });
    savePicture("frameIcon.png", 16, 16, [](int x, int y) { return (x / 4 + y / 4) % 2 ? 0xFFFFFFu : 0xC03030u; });
    setText("MainBackground", "frameBack.png");
    setNumber("PlugHeight", 60);
    save("app", "GUIBoot.lua", R"(
icon = cpp:proc('loadBitmap', 'app', 'frameIcon', true)
function draw()
    GUIPrimitives = {
        1003, 2, 2, 96, 56, 2, 0xFFFFFF, 0.8, 0,
        1002, 8, 30, 40, 20, 0x2080FF, 0.6, 0, 0,
        1000, 6, 6, 20, 20, icon, 0, 1, 0x808080,
        1001, 30, 6, 66, 14, -1, 0xFFFF00, 1, 0, 0, 7,
        1022, 70, 40, 12, 0xFF4040, 1,
        1006, 70, 40, 16, 10, 0x40FF40, 1, 2, 0,
        1028, 52, 28, 14, 24, 4, 0, 0xFFC000, 0.9,
    }
    GUIPrimitivesN = #GUIPrimitives
    GUIStringPrimitives = {'Frame 1'}
    GUIStringPrimitivesN = 1
end
)");
    auto window = makeWindow();
    window->sizeChangeRealized(kW, kH);
    const cDrawn drawn = draw(*window, {0, 0, kW, kH});
    EXPECT_TRUE(fPresenter->messages.empty());
    EXPECT_EQ(drawn.rects.size(), 1u);
    expectGoldenPicture(window->backBuffer(), "scriptedFrame");
}

} // namespace
} // namespace DravelTest

// The procs through which scripts load and use images, fonts and bitmap buffers; the lists themselves are the
// images part's (cWindowImages).

#include "dravel/DravelGUI/DrawSpecRecords.h"
#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelSoundAnalysis/SampleDatabase.h"
#include "platform/common/LogUtils.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

// Connects script calls to the window's image list, its model store and the sample database. The
// procs read arguments by position, counting from 1, replace omitted optional ones with defaults,
// and hand the work on, mostly to fImages; whatever they push onto results is what the script
// receives. Bitmaps are reached through lambdas given to withDravelBitmap or drawToBuffer, so code
// that needs the pixels or the frame count stays inside the lambda. The last three methods take no
// script arguments: they choose the default font and the main background, trying the "app" domain
// before "luasystem", and the background id ends up in drawBackground.
void cLuaGGUIWindow::procLoadFont(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const std::string domain = procArgument(args, 1).asString();
    const std::string path = procArgument(args, 2).asString();
    const bool flat = procArgument(args, 3).asBoolean();
    results.push_back(fImages.loadFont(domain, path, flat));
}

void cLuaGGUIWindow::procGetTextExtent(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const std::string text = procArgument(args, 1).asString();
    const int fontId = hasProcArgument(args, 2) ? static_cast<int>(procArgument(args, 2).asInteger()) : 0;
    const int spacing = hasProcArgument(args, 3) ? static_cast<int>(procArgument(args, 3).asInteger()) : 0;
    // The presence of the fourth argument switches wrapping on, whatever its value; without it the
    // width is passed as -1.
    const bool wrap = hasProcArgument(args, 4);
    const int wrapWidth = wrap ? static_cast<int>(procArgument(args, 4).asInteger()) : -1;
    const auto [width, height] = fImages.textExtent(text, fontId, spacing, wrap, wrapWidth);
    results.push_back(width);
    results.push_back(height);
}

void cLuaGGUIWindow::procLoadBitmap(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const std::string& domain = procArgument(args, 1).asString();
    const std::string& spec = procArgument(args, 2).asString();
    const bool flat = procArgument(args, 3).asBoolean();
    results.push_back(fImages.loadBitmap(domain, spec, flat));
}

void cLuaGGUIWindow::procGetBitmapSize(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    // These zeros are what the script receives if the lambda does not run.
    int width = 0, height = 0;
    fImages.withDravelBitmap(static_cast<int>(procArgument(args, 1).asInteger()), [&](cDravelGUIBitmap& bitmap) {
        // Frames are stacked vertically, so the script gets the height of one frame: 96 high with
        // 4 frames gives 24. A count of zero or less is taken as one frame, which also keeps the
        // division below from dividing by zero.
        const int frames = bitmap.fFrameCount > 0 ? bitmap.fFrameCount : 1;
        width = bitmap.fBitmap.GetDPIWidth();
        height = bitmap.fBitmap.GetDPIHeight() / frames;
    });
    results.push_back(width);
    results.push_back(height);
}

void cLuaGGUIWindow::procGetBitmapFrameCount(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    // The stored count goes out unadjusted, unlike in procGetBitmapSize, so a script may see 0
    // here for a bitmap whose size is computed as one frame.
    int frames = 0;
    fImages.withDravelBitmap(static_cast<int>(procArgument(args, 1).asInteger()),
                             [&](cDravelGUIBitmap& bitmap) { frames = bitmap.fFrameCount; });
    results.push_back(frames);
}

void cLuaGGUIWindow::procCreateBitmapBuffer(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const int width = procIntArgument(args, 1);
    const int height = procIntArgument(args, 2);
    const int frames = hasProcArgument(args, 3) ? procIntArgument(args, 3) : 1;
    const int id = hasProcArgument(args, 4) ? static_cast<int>(procArgument(args, 4).asInteger()) : -1;
    // When createBuffer returns no id, nothing is pushed: the result list stays empty and does not
    // carry a -1.
    if (const std::optional<int> made = fImages.createBuffer(width, height, frames, id))
        results.push_back(*made);
}

void cLuaGGUIWindow::procDeleteBitmapBuffer(const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    fImages.deleteBuffer(static_cast<int>(procArgument(args, 1).asInteger()));
}

void cLuaGGUIWindow::procDrawToBitmapBuffer(const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    const int id = static_cast<int>(procArgument(args, 1).asInteger());
    const int blend = hasProcArgument(args, 2) ? static_cast<int>(procArgument(args, 2).asInteger()) : 0;
    // Draws the primitives that stand in the script's globals at this moment. The vectors are
    // local, separate from those fDrawPass keeps for the paint.
    fImages.drawToBuffer(id, [&](cDravelGUIBitmap& buffer) {
        int count = 0;
        std::vector<float> floats;
        std::vector<std::string> strings;
        GetGUIPrimitives(count, floats, strings);
        drawFromFloatSpec(buffer.fBitmap, count, floats.data(), strings);
        // The blend is recorded on the buffer itself; the records drawn just above are not given
        // it.
        buffer.fBlend = static_cast<SD_BLEND>(blend);
    });
}

void cLuaGGUIWindow::procIsBitmapBufferValid(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    if (const std::optional<bool> valid = fImages.isBufferValid(static_cast<int>(procArgument(args, 1).asInteger())))
        results.push_back(*valid);
}

void cLuaGGUIWindow::procGetNearestStatePoint(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const float x = float(procArgument(args, 1).asNumber());
    const float y = float(procArgument(args, 2).asNumber());
    const float minOpacity = float(procArgument(args, 3).asNumber());
    withGridPoints([&](cGridPointsState& grid) {
        // Read once, so that the trace lines of one call appear together or not at all even if
        // tracing is switched meanwhile.
        const bool verbose = gLogUtilsTraceVerbose;
        if (verbose)
            QIM::trace(QIM::DEBUG, "getNearestStatePoint(%f, %f, %f)", double(x), double(y), double(minOpacity));
        const uint32_t index = grid.getNearestStatePoint(x, y, minOpacity);
        // The unsigned index reports failure through its top bit: 0xFFFFFFFF, for instance, reads
        // as -1 here. The script then gets an empty string, the same answer as for an index beyond
        // the name list.
        if (int32_t(index) < 0) {
            if (verbose)
                QIM::trace(QIM::DEBUG, "%s", "Failed to find state point");
            results.push_back(std::string());
            return;
        }
        // One view serves both the size check and the element read, so the two refer to the same
        // list.
        const cSampleDatabase::tView<std::string> names = sampleDatabase().getNames();
        // A load without a following filter update leaves grid indices the new map may not have.
        const std::string key = index < names->size() ? (*names)[index] : std::string();
        if (verbose)
            QIM::trace(QIM::DEBUG, "Found state point: %s", key.c_str());
        results.push_back(key);
    });
}

void cLuaGGUIWindow::procCreateBitmapFromWav(const Diluculum::LuaValueList&, Diluculum::LuaValueList& results)
{
    results.push_back(-1);
}

// Rebuilds a drawer's samples from the stored value, multiplied by the scale. The product is not
// written back to the store, so calls do not accumulate: scaling by 0.5 twice leaves 0.5, not
// 0.25.
void cLuaGGUIWindow::procScaleWaveFormDrawer(const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    const auto scale = static_cast<float>(procArgument(args, 1).asNumber());
    const std::string name = procArgument(args, 2).asString();
    const int id = fStore->nameToId(name.c_str());
    // Only a value that has a drawer is read: the store's by-id reads do not check the id.
    const auto found = fWaveformDrawers.find(id);
    if (found == fWaveformDrawers.end())
        return;
    // Read before the waveform lock is taken, so the lock is held only while the drawer changes.
    const std::vector<uint8_t> bytes = DrawSpec::Records::readBytes(*fStore, id);
    const auto waveforms = lockWaveforms();
    cZoomableWaveForm& drawer = found->second;
    // Four bytes make one float and a remainder is dropped: 10 bytes give 2 samples.
    drawer.fSamples.resize(bytes.size() / 4);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!drawer.fSamples.empty())
        std::memcpy(drawer.fSamples.data(), bytes.data(), drawer.fSamples.size() * 4);
    for (float& value : drawer.fSamples)
        value *= scale;
    // The samples count as a single channel, so the frame count equals the sample count.
    drawer.fChannels = 1;
    drawer.fFrames = drawer.fSamples.size();
    // Has to come last, after the samples are scaled and the channel and frame counts are set.
    drawer.calculateMipLevels();
}

void cLuaGGUIWindow::loadDefaultFont()
{
    const int id = ensureString("DefaultFont", "gen_font9");
    std::string name;
    fStore->getString(id, name);
    // The second load runs only if the first returned -1; the user resource below is used only
    // when both did.
    if (fImages.loadFont("app", name, true) != -1 || fImages.loadFont("luasystem", name, true) != -1)
        return;
    fImages.addFontPair(getDravelGlobals()->getUserResource(1, "luasystem", name.c_str(), false, ""));
}

void cLuaGGUIWindow::loadMainBackground()
{
    // Only an empty name is filled in; one that is already set stays.
    if (static_cast<const std::string&>(fValues.fMainBackground).empty())
        fValues.fMainBackground = "gen_back.tga";
    objectChanged(-1, 2);
}

void cLuaGGUIWindow::mainBackgroundChanged()
{
    const std::string name = fValues.fMainBackground;
    int id = fImages.loadBitmap("app", name, true);
    if (id == -1)
        id = fImages.loadBitmap("luasystem", name, true);
    // If both domains fail, -1 is passed on, the value the draw pass reads as having no background
    // image.
    fImages.setMainBackground(id);
}

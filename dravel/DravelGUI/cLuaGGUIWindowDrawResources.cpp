// The window as the drawing-opcode interpreter sees it: its fonts, images, bitmap buffers and clip stack, and the
// two entry points through which the draw pass and the bitmap-buffer proc reach the interpreter.

#include "dravel/DravelGUI/GUIPrimitives.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "platform/PlugWrap/JUCE/cDravelGUIFont.h"
#include "platform/kits/Diluculum/LuaState.h"

void cLuaGGUIWindow::GetGUIPrimitives(int& count, std::vector<float>& floats, std::vector<std::string>& strings)
{
    DrawSpec::GetGUIPrimitives(fLua->getLuaState().getState(), count, floats, strings);
}

void cLuaGGUIWindow::drawFromFloatSpec(sdBitmap& target, int count, float* floats,
                                       const std::vector<std::string>& strings)
{
    DrawSpec::drawFromFloatSpec(*this, target, count, floats, strings);
}

bool cLuaGGUIWindow::hasRetina()
{
    return fHasRetina;
}

Model::iStore* cLuaGGUIWindow::store()
{
    return fStore.get();
}

std::recursive_mutex& cLuaGGUIWindow::bitmapMutex()
{
    return fBitmapMutex;
}

bool cLuaGGUIWindow::getBitmap(int id, DrawSpec::cBitmapView& out)
{
    cUseCachedResourceInScope<cDravelGUIBitmap> holder;
    const cDravelGUIBitmap* bitmap = GetDravelBitmapFromId(id, holder);
    if (!bitmap)
        return false;
    out.bitmap = &bitmap->fBitmap;
    out.frameCount = bitmap->fFrameCount;
    out.tileResize = bitmap->fTileResize;
    out.border = bitmap->fExtraPixels;
    out.blend = bitmap->fBlend;
    // Empty for a buffer, which the bitmap lock keeps in its slot while the record draws.
    out.keepAlive = holder.shared();
    return true;
}

std::recursive_mutex& cLuaGGUIWindow::fontMutex()
{
    return fFontMutex;
}

int cLuaGGUIWindow::fontEntryCount()
{
    return static_cast<int>(fFonts.size());
}

bool cLuaGGUIWindow::getFont(int entry, DrawSpec::cFontView& out)
{
    cUseCachedResourceInScope<cDravelGUIFont> holder;
    const cDravelGUIFont* font = holder.use(fFonts[static_cast<size_t>(entry)]);
    if (!font)
        return false;
    out.font = &font->fFont;
    out.blend = font->fBlend;
    out.keepAlive = holder.shared();
    return true;
}

std::recursive_mutex& cLuaGGUIWindow::pointMapMutex()
{
    return fPointMapMutex;
}

bool cLuaGGUIWindow::hasWaveformDrawer(int)
{
    // The waveform records' drawer map is filled by a drawer this build does not have.
    return false;
}

const std::vector<std::vector<float>>& cLuaGGUIWindow::sliceLevels()
{
    return fSliceLevels;
}

std::vector<sdRect>& cLuaGGUIWindow::clipStack()
{
    return fClipStack;
}

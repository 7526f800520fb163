// The proc registry: registration, dispatch by name, and the list of procs the window registers.

#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "platform/common/LogUtils.h"

#include <stdexcept>
#include <utility>

void cLuaGGUIWindow::registerProc(const std::string& name, tProcMember function, bool canRunInThread)
{
    registerProc(
        name,
        [this, function](const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results) {
            (this->*function)(args, results);
        },
        canRunInThread);
}

void cLuaGGUIWindow::registerProc(const std::string& name, tProcFunction function, bool canRunInThread)
{
    cProcEntry& entry = fProcMap[name];
    entry.fFunction = std::move(function);
    entry.fCanRunInThread = canRunInThread;
}

void cLuaGGUIWindow::registerProc(const std::string& name, tProcMemberWithText function, const std::string& extra,
                                  bool canRunInThread)
{
    registerProc(
        name,
        [this, function, extra](const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results) {
            (this->*function)(args, results, extra);
        },
        canRunInThread);
}

void cLuaGGUIWindow::proc(const std::string& name, const Diluculum::LuaValueList& args,
                          Diluculum::LuaValueList& results)
{
    const auto entry = fProcMap.find(name);
    if (entry == fProcMap.end())
        QIM_THROW(std::runtime_error("No such proc: " + name));
    entry->second.fFunction(args, results);
}

void cLuaGGUIWindow::populateProcMapping()
{
    // Each family of procs registers here, at its place in the proc table's order, as it is built.

    // Fonts, bitmaps and bitmap buffers.
    registerProc("loadFont", &cLuaGGUIWindow::procLoadFont, false);
    registerProc("getTextExtent", &cLuaGGUIWindow::procGetTextExtent, true);
    registerProc("createBitmapBuffer", &cLuaGGUIWindow::procCreateBitmapBuffer, false);
    registerProc("deleteBitmapBuffer", &cLuaGGUIWindow::procDeleteBitmapBuffer, false);
    registerProc("drawToBitmapBuffer", &cLuaGGUIWindow::procDrawToBitmapBuffer, false);
    registerProc("isBitmapBufferValid", &cLuaGGUIWindow::procIsBitmapBufferValid, false);
    registerProc("loadBitmap", &cLuaGGUIWindow::procLoadBitmap, false);
    registerProc("getBitmapSize", &cLuaGGUIWindow::procGetBitmapSize, false);
    registerProc("getBitmapFrameCount", &cLuaGGUIWindow::procGetBitmapFrameCount, false);
    registerProc("getNearestStatePoint", &cLuaGGUIWindow::procGetNearestStatePoint, false);
    registerProc("createBitmapFromWav", &cLuaGGUIWindow::procCreateBitmapFromWav, false);

    // Waveform drawer.
    registerProc("scaleWaveFormDrawer", &cLuaGGUIWindow::procScaleWaveFormDrawer, false);
}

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

    // Proc jobs.
    registerProc("runProc", &cLuaGGUIWindow::procRunProc, false);
    registerProc("runProcHandle", &cLuaGGUIWindow::procRunProcHandle, false);

    // Model values.
    registerProc("create", &cLuaGGUIWindow::procCreate, true);
    registerProc("get", &cLuaGGUIWindow::procGet, true);
    registerProc("set", &cLuaGGUIWindow::procSet, true);
    registerProc("getInt", &cLuaGGUIWindow::procGetInt, true);
    registerProc("setInt", &cLuaGGUIWindow::procSetInt, true);

    // Host automation gestures.
    registerProc("beginEditAutomationParam", &cLuaGGUIWindow::procBeginEditAutomationParam, false);
    registerProc("setEditAutomationParam", &cLuaGGUIWindow::procSetEditAutomationParam, false);
    registerProc("endEditAutomationParam", &cLuaGGUIWindow::procEndEditAutomationParam, false);

    // Repaint.
    registerProc("wantRepaint", &cLuaGGUIWindow::procWantRepaint, false);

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

    // Colour conversions.
    for (const auto& entry : {std::pair{"sRGB_to_OkHSL", kSRGBToOkHSL}, std::pair{"sRGB_to_OkHSV", kSRGBToOkHSV},
                              std::pair{"OkHSL_to_sRGB", kOkHSLToSRGB}, std::pair{"OkHSV_to_sRGB", kOkHSVToSRGB}}) {
        const auto conversion = entry.second;
        registerProc(
            entry.first,
            [this, conversion](const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results) {
                procConvertColor(conversion, args, results);
            },
            false);
    }

    // Waveform drawer.
    registerProc("scaleWaveFormDrawer", &cLuaGGUIWindow::procScaleWaveFormDrawer, false);

    // Job priority.
    registerProc("setPriority", &cLuaGGUIWindow::procSetPriority, false);

    // Test procs.
    registerProc("testProc", &cLuaGGUIWindow::procTestProc, true);
}

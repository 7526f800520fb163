// The proc registry: registration, dispatch by name, and the list of procs the window registers.

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelGUI/cWebBrowserData.h"
#include "platform/common/LogUtils.h"

#include <stdexcept>
#include <string>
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
    const auto [found, added] = fProcMap.try_emplace(name);
    if (added)
        fProcOrder.push_back(name);
    cProcEntry& entry = found->second;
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

void cLuaGGUIWindow::registerProvidedProcs(std::span<const sProvidedProcName> run)
{
    for (const sProvidedProcName& entry : run) {
        tProvidedProc body = findProcProvider(entry.fName);
        if (!body) {
            registerUnavailableProc(entry.fName, entry.fCanRunInThread);
            continue;
        }
        registerProc(
            entry.fName,
            [this, body = std::move(body)](const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results) {
                body(*this, args, results);
            },
            entry.fCanRunInThread);
    }
}

void cLuaGGUIWindow::registerUnavailableProc(const char* name, bool canRunInThread)
{
    registerProc(
        name,
        [text = std::string("proc not available in this build: ") + name](
            const Diluculum::LuaValueList&, Diluculum::LuaValueList&) { QIM_THROW(std::runtime_error(text)); },
        canRunInThread);
}

void cLuaGGUIWindow::populateProcMapping()
{
    // The proc table, in its order: the scripts' whole native interface besides the bridge's own methods.

    // Proc jobs.
    registerProc("runProc", &cLuaGGUIWindow::procRunProc, false);
    registerProc("runProcHandle", &cLuaGGUIWindow::procRunProcHandle, false);

    // Window idle.
    registerInlineProc("idle", false);

    // Model values.
    registerProc("create", &cLuaGGUIWindow::procCreate, true);
    registerProc("get", &cLuaGGUIWindow::procGet, true);
    registerProc("set", &cLuaGGUIWindow::procSet, true);
    registerProc("getInt", &cLuaGGUIWindow::procGetInt, true);
    registerProc("setInt", &cLuaGGUIWindow::procSetInt, true);

    // Parameter scaling.
    registerInlineProc("scaleValue", false);
    registerInlineProc("scaleAndFormatValue", false);

    // Host automation gestures.
    registerProc("beginEditAutomationParam", &cLuaGGUIWindow::procBeginEditAutomationParam, false);
    registerProc("setEditAutomationParam", &cLuaGGUIWindow::procSetEditAutomationParam, false);
    registerProc("endEditAutomationParam", &cLuaGGUIWindow::procEndEditAutomationParam, false);

    // Mouse cursor.
    registerInlineProc("setMouseCursorType", false);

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

    // Text editor.
    registerProc("createTextEditor", &cLuaGGUIWindow::procCreateTextEditor, false);

    // Keyboard focus and clipboard.
    registerInlineProc("grabKeyboardFocus", false);
    registerInlineProc("getTextFromClipboard", false);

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

    // Saved waveform data.
    registerProvidedProcs(kSavedWaveformDataProcs);

    // Web browser.
    registerProc("createWebBrowser", &cLuaGGUIWindow::procCreateWebBrowser, false);
    registerProc(
        "openWebBrowser",
        [this](const Diluculum::LuaValueList& args, Diluculum::LuaValueList&) {
            ensureWebBrowser(webBrowserAt(args), fHostGUI);
        },
        false);
    registerProc(
        "closeWebBrowser",
        [this](const Diluculum::LuaValueList& args, Diluculum::LuaValueList&) { webBrowserAt(args).fBrowser.reset(); },
        false);
    registerProc("goToURL", &cLuaGGUIWindow::procGoToURL, false);
    registerProc(
        "getWebBrowserContent",
        [this](const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results) {
            const cWebBrowserData& record = webBrowserAt(args);
            if (!record.fBrowser)
                QIM_THROW(std::runtime_error("getWebBrowserContent: web browser " +
                                             std::to_string(procArgument(args, 1).asInteger()) + " is not open"));
            results.push_back(record.fBrowser->getContent());
        },
        false);

    // Sample analysis, WAV files and the GUI audio graph.
    registerProvidedProcs(kSampleAnalysisProcs);
    // Shared memory, named pipes, credentials, choosers, permissions and programs.
    registerProvidedProcs(kSharedMemoryToProgramProcs);

    // Kept for old scripts: starts nothing.
    registerInlineProc("CreateLuaThread", false);

    // Broadcast and command line.
    registerProvidedProcs(kCommandLineProcs);

    // Quit.
    registerInlineProc("quit", true);

    // Process, time, paths, folders and plug-in state; beats database export; drag-out of files, system
    // statistics, mutexes, resource locks, resource monitors, sleep; beats database, MIDI files, MIDI across
    // instances, audio recorder.
    registerProvidedProcs(kProcessAndPathProcs);
    registerProvidedProcs(kBeatsExportProcs);
    registerProvidedProcs(kDragMutexMonitorProcs);
    registerProvidedProcs(kBeatsMidiRecorderProcs);

    // Waveform drawer.
    registerProc("scaleWaveFormDrawer", &cLuaGGUIWindow::procScaleWaveFormDrawer, false);

    // HTTP and presets.
    registerProvidedProcs(kHttpPresetProcs);

    registerInlineProc("getPixelDataSize", false);

    // Plug-in state dump.
    registerProvidedProcs(kStateDumpProcs);

    registerInlineProc("purgeResources", false);

    // Cloud text, resource copies and Unicode normalisation; sample database; analytics; machine-learning
    // analysis; curl handles, hashes, cursor lock, websockets, downloads, installs, the helper tool and UTF-8.
    registerProvidedProcs(kCloudTextProcs);
    registerProvidedProcs(kSampleDatabaseProcs);
    registerProvidedProcs(kAnalyticsProcs);
    registerProvidedProcs(kMachineLearningProcs);
    registerProvidedProcs(kDownloadAndUtilityProcs);

    // Job priority.
    registerProc("setPriority", &cLuaGGUIWindow::procSetPriority, false);

    // Hashes.
    registerProvidedProcs(kHashProcs);

    // Host and diagnostics.
    registerInlineProc("pushAutomationToHost", false);
    registerInlineProc("getWrapperType", false);
    registerInlineProc("setGeneralErrorMessage", false);
    registerInlineProc("startBigDebugTracing", false);
    registerInlineProc("getHostDescription", false);

    // Test procs.
    registerProc("testProc", &cLuaGGUIWindow::procTestProc, true);
    registerInlineProc("testStoppingProc", true);
}

// The window's proc table and its registry: the one list of the procs its scripts call (name, whether the proc may
// run as a thread-pool job, body), registration from it, and dispatch by name.

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelGUI/cWebBrowserData.h"
#include "dravel/DravelInstance/TraceTextLines.h"
#include "dravel/resources/CommandLineFlags.h"
#include "platform/PlugWrap/JUCE/DravelUserResourceFuncs.h"
#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"
#include "platform/PlugWrap/PlugWrap.h"
#include "platform/common/LogUtils.h"
#include "platform/linux/X11Display.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <utility>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace {

using tList = Diluculum::LuaValueList;

// Room for any display text the scripts show; longer texts are cut.
constexpr size_t kFormattedValueSize = 256;

// Answers whether the process has an X connection right now. The clipboard proc asks this first,
// because on a machine without an X server the toolkit would have nothing to talk to.
bool hasDisplay()
{
    // The lock covers only the look at the shared pointer. It is released on return, so callers
    // must not treat the answer as a claim on the connection.
    std::lock_guard<std::mutex> lock(QIM::Linux::x11DisplayLock());
    return QIM::Linux::x11Display() != nullptr;
}

// Brings a script integer into the int range before it reaches an interface that takes an int.
// Values inside the range pass unchanged; 5000000000 becomes 2147483647, while a bare cast would
// keep only the low 32 bits and give 705032704.
int clampToInt(lua_Integer value)
{
    // The type is spelled out because the value is a lua_Integer and the limits are plain ints;
    // the template could not deduce one common type from them. The comparison thus happens in the
    // wide type and the cast comes last.
    return static_cast<int>(std::clamp<lua_Integer>(value, INT_MIN, INT_MAX));
}

// The float parameter of argument 1 in the window's model cache, read from the store on its next use.
Model::cFloatParam& freshParam(Model::iCache* cache, const tList& args)
{
    const std::string& name = procArgument(args, 1).asString();
    // The caller passes the raw pointer of the window's cache, which is null when the window has
    // none. That case becomes an error for the calling script. The name is read first, so a bad
    // argument is reported before a missing cache.
    if (cache == nullptr)
        QIM_THROW(std::runtime_error("cCache::get: invalid id"));
    // Bound as a reference on purpose: the notification below has to reach the parameter inside
    // the cache, and a copy would leave the cached values there as they were.
    Model::cFloatParam& param = *cache->get(name.c_str());
    // The window's notifications arrive only with its next flush; a change notification now drops the cached raw
    // and scaled values.
    param.objectChanged(param.id(), -1);
    // The parameter still belongs to the cache. The procs use the reference within one call and do
    // not keep it.
    return param;
}

} // namespace

// Each row joins a script name, its permission to run as a job and a body. A body is a wrapped
// member function, a lambda without captures, which converts to a plain function pointer, or the
// marker kProvidedByName, for which populateProcMapping() looks up a provider under the same name.
// A lambda gets the window as its first parameter because it cannot capture one. To add a proc,
// add a row here; to move one out of the window, put the marker in place of its body and supply a
// provider with exactly this name.
std::span<const cProcRow> cLuaGGUIWindow::procTable()
{
    using tWindow = cLuaGGUIWindow;
    // The scripts' whole native interface besides the bridge's own methods, in registration order. Scripts rely on
    // the names, and on the flags as the permission to run a proc as a job.
    static constexpr cProcRow kTable[] = {
        // Proc jobs.
        {"runProc", false, &procMember<&tWindow::procRunProc>},
        {"runProcHandle", false, &procMember<&tWindow::procRunProcHandle>},

        // Window idle.
        {"idle", false, [](tWindow& w, const tList&, tList&) { w.idle(); }},

        // Model values.
        {"create", true, &procMember<&tWindow::procCreate>},
        {"get", true, &procMember<&tWindow::procGet>},
        {"set", true, &procMember<&tWindow::procSet>},
        {"getInt", true, &procMember<&tWindow::procGetInt>},
        {"setInt", true, &procMember<&tWindow::procSetInt>},

        // Parameter scaling.
        {"scaleValue", false,
         [](tWindow& w, const tList& args, tList& results) {
             QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
             scope("scaleValue(const LuaValueList& args, LuaValueList& results)");
             // Fetched anew on each call, so a set() made just before by the same script is
             // already visible in the scaled result, without waiting for the next flush.
             Model::cFloatParam& param = freshParam(w.fModelCache.get(), args);
             // The second argument may be left out and then means false. The order of the two
             // tests matters: the first one keeps the index within the list. scaleValue("x") and
             // scaleValue("x", false) therefore give the same result.
             const bool display = hasProcArgument(args, 2) && args[2].asBoolean();
             results.push_back(param.getScaled(display));
         }},
        {"scaleAndFormatValue", false,
         [](tWindow& w, const tList& args, tList& results) {
             QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
             scope("scaleAndFormatValue(const LuaValueList& args, LuaValueList& results)");
             // Shares the refresh with scaleValue, so that the number and the text shown for one
             // parameter agree even between two flushes.
             Model::cFloatParam& param = freshParam(w.fModelCache.get(), args);
             char text[kFormattedValueSize];
             // Takes the raw value from get(), not getScaled(), because this call scales on its
             // own and would otherwise do it a second time. The buffer's size is passed so that
             // the text cannot run past its end.
             param.metaData().scaleAndFormatValue(text, sizeof(text), param.get());
             // Copied into a string, since the buffer is gone when the lambda returns.
             results.push_back(std::string(text));
         }},

        // Host automation gestures.
        {"beginEditAutomationParam", false, &procMember<&tWindow::procBeginEditAutomationParam>},
        {"setEditAutomationParam", false, &procMember<&tWindow::procSetEditAutomationParam>},
        {"endEditAutomationParam", false, &procMember<&tWindow::procEndEditAutomationParam>},

        // Mouse cursor.
        {"setMouseCursorType", false,
         [](tWindow& w, const tList& args, tList&) {
             // The host view is set only between openWindow() and closeWindow(). Outside that time
             // the request is dropped without an error, and a missing or wrong argument goes
             // unnoticed as well, because it is read only inside the branch.
             if (w.fHostGUI != nullptr)
                 w.fHostGUI->setMouseCursorType(procArgument(args, 1).asString());
         }},

        // Repaint.
        {"wantRepaint", false, &procMember<&tWindow::procWantRepaint>},

        // Fonts, bitmaps and bitmap buffers.
        {"loadFont", false, &procMember<&tWindow::procLoadFont>},
        {"getTextExtent", true, &procMember<&tWindow::procGetTextExtent>},
        {"createBitmapBuffer", false, &procMember<&tWindow::procCreateBitmapBuffer>},
        {"deleteBitmapBuffer", false, &procMember<&tWindow::procDeleteBitmapBuffer>},
        {"drawToBitmapBuffer", false, &procMember<&tWindow::procDrawToBitmapBuffer>},
        {"isBitmapBufferValid", false, &procMember<&tWindow::procIsBitmapBufferValid>},
        {"loadBitmap", false, &procMember<&tWindow::procLoadBitmap>},
        {"getBitmapSize", false, &procMember<&tWindow::procGetBitmapSize>},
        {"getBitmapFrameCount", false, &procMember<&tWindow::procGetBitmapFrameCount>},
        {"getNearestStatePoint", false, &procMember<&tWindow::procGetNearestStatePoint>},
        {"createBitmapFromWav", false, &procMember<&tWindow::procCreateBitmapFromWav>},

        // Text editor.
        {"createTextEditor", false, &procMember<&tWindow::procCreateTextEditor>},

        // Keyboard focus and clipboard.
        {"grabKeyboardFocus", false,
         [](tWindow& w, const tList&, tList&) {
             // Scripts may ask for the focus while they are still starting up, before the host has
             // opened the window. That is no error for them: the request is dropped, not repeated
             // later, and leaves a trace line if tracing is on.
             if (w.fHostGUI != nullptr)
                 w.fHostGUI->grabKeyboardFocusX();
             else if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
                 QIM::trace(QIM::INFO, "WARNING! grabKeyboardFocus called too early, fHostGUI == NULL");
         }},
        {"getTextFromClipboard", false,
         [](tWindow&, const tList&, tList& results) {
             // Without an X server the toolkit's clipboard has no connection to ask.
             results.push_back(hasDisplay() ? juce::SystemClipboard::getTextFromClipboard().toStdString()
                                            : std::string());
         }},

        // Colour conversions.
        {"sRGB_to_OkHSL", false,
         [](tWindow& w, const tList& args, tList& results) { w.procConvertColor(kSRGBToOkHSL, args, results); }},
        {"sRGB_to_OkHSV", false,
         [](tWindow& w, const tList& args, tList& results) { w.procConvertColor(kSRGBToOkHSV, args, results); }},
        {"OkHSL_to_sRGB", false,
         [](tWindow& w, const tList& args, tList& results) { w.procConvertColor(kOkHSLToSRGB, args, results); }},
        {"OkHSV_to_sRGB", false,
         [](tWindow& w, const tList& args, tList& results) { w.procConvertColor(kOkHSVToSRGB, args, results); }},

        // Saved waveform data.
        {"updateSavedLiveWaveformData", false, kProvidedByName},
        {"updateSavedStaticWaveformData", false, kProvidedByName},
        {"savedWaveformDataExists", false, kProvidedByName},
        {"saveWaveformDataToFile", false, kProvidedByName},
        {"loadWaveformDataFromFile", false, kProvidedByName},
        {"saveWaveformDataToSharedMemory", false, kProvidedByName},
        {"loadWaveformDataFromSharedMemory", false, kProvidedByName},

        // Web browser.
        {"createWebBrowser", false, &procMember<&tWindow::procCreateWebBrowser>},
        {"openWebBrowser", false,
         [](tWindow& w, const tList& args, tList&) { ensureWebBrowser(w.webBrowserAt(args), w.fHostGUI); }},
        {"closeWebBrowser", false, [](tWindow& w, const tList& args, tList&) { w.webBrowserAt(args).fBrowser.reset(); }},
        {"goToURL", false, &procMember<&tWindow::procGoToURL>},
        {"getWebBrowserContent", false,
         [](tWindow& w, const tList& args, tList& results) {
             // The record outlives its browser: closeWebBrowser and closeWindow() reset only
             // fBrowser, so a valid record says nothing about whether a browser is open.
             const cWebBrowserData& record = w.webBrowserAt(args);
             // Asking a closed browser is an error and not an empty text, so that a script can
             // tell it from an open browser with an empty page. The number in the message is the
             // one the script passed.
             if (!record.fBrowser)
                 QIM_THROW(std::runtime_error("getWebBrowserContent: web browser " +
                                              std::to_string(procArgument(args, 1).asInteger()) + " is not open"));
             results.push_back(record.fBrowser->getContent());
         }},

        // Sample analysis, WAV files and the GUI audio graph.
        {"runTsne", true, kProvidedByName},
        {"runTsneDump", true, kProvidedByName},
        {"scanAndManageSamples", false, kProvidedByName},
        {"setFloatArrayFromLuaTable", false, kProvidedByName},
        {"spliceLoop", false, kProvidedByName},
        {"compareWavFiles", false, kProvidedByName},
        {"getWaveFileInfo", false, kProvidedByName},
        {"loadWavFile", false, kProvidedByName},
        {"trimWavFile", false, kProvidedByName},
        {"getWavLength", false, kProvidedByName},
        {"getWavRate", false, kProvidedByName},
        {"getWavPeaks", false, kProvidedByName},
        {"mixWavFiles", false, kProvidedByName},
        {"getSampleParent", false, kProvidedByName},
        {"swapWavData", false, kProvidedByName},
        {"createBlock", false, kProvidedByName},
        {"connect", false, kProvidedByName},
        {"swapAudioRoot", false, kProvidedByName},
        {"setOfflineRendering", false, kProvidedByName},
        {"drainOfflinePort", true, kProvidedByName},
        // Shared memory, named pipes, credentials, choosers, permissions and programs.
        {"getOrCreateSharedMemory", false, kProvidedByName},
        {"getSharedMemory", false, kProvidedByName},
        {"setSharedMemory", false, kProvidedByName},
        {"clearSharedMemory", false, kProvidedByName},
        {"createNamedPipe", false, kProvidedByName},
        {"disconnectNamedPipe", false, kProvidedByName},
        {"sendToNamedPipe", true, kProvidedByName},
        {"receiveMessage", false, kProvidedByName},
        {"loadCredentials", false, kProvidedByName},
        {"saveCredentials", true, kProvidedByName},
        {"removeCredentials", true, kProvidedByName},
        {"chooseFolder", false, kProvidedByName},
        {"chooseFile", false, kProvidedByName},
        {"checkPermissionsRecursive", false, kProvidedByName},
        {"setPermissionsRecursive", true, kProvidedByName},
        {"execute", true, kProvidedByName},
        {"runSubprocess", true, kProvidedByName},

        // Kept for old scripts: starts nothing.
        {"CreateLuaThread", false, [](tWindow&, const tList& args, tList&) { procArgument(args, 1).asString(); }},

        // Broadcast and command line.
        {"broadcastMessage", false, kProvidedByName},
        {"getCommandLineArgs", false, kProvidedByName},
        {"getCommandLineArgsAsString", false, kProvidedByName},

        // Quit.
        {"quit", true,
         [](tWindow&, const tList& args, tList&) {
             // The exit code is optional and defaults to 0. A code too large for int is held at
             // the limit; wrapping could turn 4294967296 into 0 and make a failure look like
             // success.
             const int code = hasProcArgument(args, 1) ? clampToInt(args[1].asInteger()) : 0;
             // Traced before the call below, while the trace facility is still sure to be there.
             if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
                 QIM::trace(QIM::INFO, "lua quit!!!: %d", code);
             DravelStandalone::quit(code);
         }},

        // Process, time, paths, folders and plug-in state.
        {"isRunningInRootDaemon", false, kProvidedByName},
        {"getUserAndGroupIDString", false, kProvidedByName},
        {"getVersion", false, kProvidedByName},
        {"getMSTime", false, kProvidedByName},
        {"getTimeString", false, kProvidedByName},
        {"getDateString", false, kProvidedByName},
        {"getDomainPath", false, kProvidedByName},
        {"setDomainPath", true, kProvidedByName},
        {"overrideSystemPath", true, kProvidedByName},
        {"getSystemPath", false, kProvidedByName},
        {"getFreeDiskSpace", false, kProvidedByName},
        {"isFolder", false, kProvidedByName},
        {"isFolderEmpty", false, kProvidedByName},
        {"getState", false, kProvidedByName},
        {"setState", false, kProvidedByName},
        // Beats database export.
        {"exportMidiDbToMidiFiles", false, kProvidedByName},
        // Drag-out of files, system statistics, mutexes, resource locks, resource monitors, sleep.
        {"performExternalDragDropOfFiles", false, kProvidedByName},
        {"getSystemStats", false, kProvidedByName},
        {"lockMutex", false, kProvidedByName},
        {"tryLockMutex", false, kProvidedByName},
        {"unlockMutex", false, kProvidedByName},
        {"lockResource", false, kProvidedByName},
        {"unlockResource", false, kProvidedByName},
        {"isResourceLocked", false, kProvidedByName},
        {"createResourceMonitor", false, kProvidedByName},
        {"killResourceMonitor", false, kProvidedByName},
        {"addMonitoredResources", false, kProvidedByName},
        {"removeMonitoredResources", false, kProvidedByName},
        {"updateMonitoredResources", false, kProvidedByName},
        {"startResourceMonitoring", false, kProvidedByName},
        {"stopResourceMonitoring", false, kProvidedByName},
        {"isResourceMonitorOnline", false, kProvidedByName},
        {"getResourceMonitorNotifications", true, kProvidedByName},
        {"getResourceModifiedCTime", false, kProvidedByName},
        {"setPreventSleep", false, kProvidedByName},
        // Beats database, MIDI files, MIDI across instances, audio recorder.
        {"parseBeatCsvs", false, kProvidedByName},
        {"refreshBeatsCsv", false, kProvidedByName},
        {"dumpMidiDbtoFile", false, kProvidedByName},
        {"addBeatToDB", false, kProvidedByName},
        {"removeBeatFromDB", false, kProvidedByName},
        {"removeBeatsWithLibraryFromDB", false, kProvidedByName},
        {"analyzeTextMidi", false, kProvidedByName},
        {"getBeatIdFromFileName", false, kProvidedByName},
        {"getBeatIdFromGroupAndVariant", false, kProvidedByName},
        {"getBeatFromDB", false, kProvidedByName},
        {"getMidiProductInfo", false, kProvidedByName},
        {"doBeatsDBQuery", false, kProvidedByName},
        {"getBeatVariants", false, kProvidedByName},
        {"getBeatMainVariant", false, kProvidedByName},
        {"getBeatFileName", false, kProvidedByName},
        {"setBeatIsFavorite", false, kProvidedByName},
        {"getBeatsDBCategories", false, kProvidedByName},
        {"getBeatsDBTimeSigns", false, kProvidedByName},
        {"getBeatLibraries", false, kProvidedByName},
        {"createMidiFilterMap", false, kProvidedByName},
        {"setTrigPresetMidi", false, kProvidedByName},
        {"filterMapMidiFile", false, kProvidedByName},
        {"processMidiFile", false, kProvidedByName},
        {"saveMidiFileFromEvents", false, kProvidedByName},
        {"setMidiFile", false, kProvidedByName},
        {"saveMidiFile", false, kProvidedByName},
        {"loadMidiFile", false, kProvidedByName},
        {"loadMidiFileToHex", false, kProvidedByName},
        {"loadDbMidiToHex", false, kProvidedByName},
        {"setTextMidiFile", false, kProvidedByName},
        {"saveMidiFileFromHex", false, kProvidedByName},
        {"setDbMidiFile", false, kProvidedByName},
        {"getPresetMidiBeatId", false, kProvidedByName},
        {"sendMidiEvent", false, kProvidedByName},
        {"getNumberOfPlugInstances", false, kProvidedByName},
        {"mergeMidiOfAllPlugInstances", false, kProvidedByName},
        {"setRecordedMidiEventsFromMidiText", false, kProvidedByName},
        {"setInAllInstances", false, kProvidedByName},
        {"getFromAllInstances", false, kProvidedByName},
        {"setKeyTrig", false, kProvidedByName},
        {"saveWaveFileFromAudioRecorder", false, kProvidedByName},
        {"getWavePointsFromAudioRecorder", false, kProvidedByName},

        // Waveform drawer.
        {"scaleWaveFormDrawer", false, &procMember<&tWindow::procScaleWaveFormDrawer>},

        // HTTP and presets.
        {"httpRequest", true, kProvidedByName},
        {"loadPreset", false, kProvidedByName},
        {"savePreset", false, kProvidedByName},

        {"getPixelDataSize", false,
         [](tWindow&, const tList&, tList& results) {
             // An atomic read of a process-wide counter, so the figure covers the pixel data of
             // other windows too. It is converted to double as the number type of the scripts,
             // exact for whole numbers up to 2 to the power of 53.
             results.push_back(static_cast<double>(s_info_pixeldata_loaded.load()));
         }},

        // Plug-in state dump.
        {"dumpState", false, kProvidedByName},

        {"purgeResources", false,
         [](tWindow&, const tList& args, tList&) {
             // Only the int range is enforced here; a value such as 150 or -5 goes on to the cache
             // as it is.
             const int percentage = clampToInt(procArgument(args, 1).asInteger());
             // The cache is shared through the framework globals, so a purge asked for by one
             // window also affects what others have loaded.
             getDravelGlobals()->purgeUserResourceCache(percentage);
         }},

        // Cloud text, resource copies and Unicode normalisation.
        {"nimbrel", false, kProvidedByName},
        {"getTextResourceInCloud", false, kProvidedByName},
        {"saveTextResourceInCloud", false, kProvidedByName},
        {"copyResource", false, kProvidedByName},
        {"exportSampleResource", false, kProvidedByName},
        {"unicodeNormalize", false, kProvidedByName},
        // Sample database.
        {"createSQLiteDomain", false, kProvidedByName},
        {"makeDomainBuffered", false, kProvidedByName},
        {"setCategoryColor", false, kProvidedByName},
        {"setGridSettings", false, kProvidedByName},
        {"setSampleDatabaseColumns", false, kProvidedByName},
        {"loadSampleDatabase", true, kProvidedByName},
        {"setSampleDatabaseFilter", true, kProvidedByName},
        {"getSampleSimilarityList", true, kProvidedByName},
        {"getSampleCoordinates", true, kProvidedByName},
        {"setSpaceRect", true, kProvidedByName},
        {"findSpliceFolders", true, kProvidedByName},
        {"findLoopcloudFolders", true, kProvidedByName},
        // Analytics.
        {"analyticsInitialize", false, kProvidedByName},
        {"analyticsShutDown", false, kProvidedByName},
        {"analyticsGuiStart", false, kProvidedByName},
        {"analyticsGuiEnd", false, kProvidedByName},
        {"analyticsParameterChanged", false, kProvidedByName},
        // Machine-learning analysis.
        {"smartClustering", true, kProvidedByName},
        {"smartCategorize", true, kProvidedByName},
        {"smartDenoise", true, kProvidedByName},
        {"beatVariation", true, kProvidedByName},
        {"beatDecode", true, kProvidedByName},
        {"getBeatVariationModelInfo", true, kProvidedByName},
        // Curl handles, hashes, cursor lock, websockets, downloads, installs, the helper tool and UTF-8.
        {"curlCreateHandle", false, kProvidedByName},
        {"curlSetOption", false, kProvidedByName},
        {"curlPerform", true, kProvidedByName},
        {"getResourceHashSha256", true, kProvidedByName},
        {"lockCursor", false, kProvidedByName},
        {"unlockCursor", false, kProvidedByName},
        {"websocketConnect", false, kProvidedByName},
        {"websocketDisconnect", false, kProvidedByName},
        {"websocketSend", false, kProvidedByName},
        {"websocketGetEvent", false, kProvidedByName},
        {"getResourceHash", true, kProvidedByName},
        {"downloadResource", true, kProvidedByName},
        {"downloadResourceToText", true, kProvidedByName},
        {"downloadCounterReset", false, kProvidedByName},
        {"updateDownloadProgressParams", false, kProvidedByName},
        {"getDownloadProgress", true, kProvidedByName},
        {"resetDownloadProgress", true, kProvidedByName},
        {"installResource", true, kProvidedByName},
        {"isAnyInstallProductRunning", false, kProvidedByName},
        {"isMainAppRunning", false, kProvidedByName},
        {"getInstallLockId", false, kProvidedByName},
        {"startHelperViaHelperTool", false, kProvidedByName},
        {"makeValidUTF8", false, kProvidedByName},
        {"getUTF8Length", false, kProvidedByName},

        // Job priority.
        {"setPriority", false, &procMember<&tWindow::procSetPriority>},

        // Hashes.
        {"getHash", false, kProvidedByName},

        // Host and diagnostics.
        {"pushAutomationToHost", false,
         [](tWindow& w, const tList&, tList&) {
             // Without an instance there is nothing to push, and the script is not told.
             if (w.fInstance != nullptr)
                 w.fInstance->pushAutomationToHost();
         }},
        {"getWrapperType", false,
         [](tWindow& w, const tList&, tList& results) {
             // The unknown type stands in for a missing instance, so the script receives one
             // result in either case and can compare it as usual.
             results.push_back(w.fInstance != nullptr ? w.fInstance->getWrapperType()
                                                      : PlugWrap::kWrapperTypeUnknown);
         }},
        {"setGeneralErrorMessage", false,
         [](tWindow&, const tList& args, tList&) { QIM::setGeneralErrorMessage(procArgument(args, 1).asString()); }},
        {"startBigDebugTracing", false, [](tWindow&, const tList&, tList&) { QIM::setTraceHook(&traceTextHook, nullptr); }},
        {"getHostDescription", false,
         [](tWindow&, const tList&, tList& results) { results.push_back(describeHost(juce::PluginHostType())); }},

        // Test procs.
        {"testProc", true, &procMember<&tWindow::procTestProc>},
        {"testStoppingProc", true,
         [](tWindow& w, const tList&, tList& results) {
             // Lets a script try out how a job is stopped. Run as a job, the proc first raises the
             // exit request on itself; called directly on a thread outside the pool, it finds no
             // current job and skips this step.
             if (juce::ThreadPoolJob* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
                 job->signalJobShouldExit();
             // Has to come after the signal, since it is that pending request the check is meant
             // to find.
             w.fProcJobs.checkStop().checkAndStop();
             // Reaches the script only when the check came back without ending the proc, which
             // shows that no stop took place.
             results.push_back("unreachable");
         }},
    };
    // The span takes its length from the array, so adding a row needs no count to be changed. It
    // stays valid after the return because the table is static; a local array would leave it
    // dangling.
    return kTable;
}

// Registers each row of the table in order, in one of three ways. A row with its own body is bound
// to this window. A row marked kProvidedByName is bound to the provider found for its name. If
// there is none, a stub that throws takes its place. The name and the job flag come from the row
// in each case, so scripts see the same set of procs whichever providers are present. The closures
// keep the window's address and must not be called once it is gone.
void cLuaGGUIWindow::populateProcMapping()
{
    for (const cProcRow& row : procTable()) {
        // The marker is not a callable body, so it has to be sorted out before anything is bound.
        if (row.fBody != kProvidedByName) {
            // The closure takes a copy of the function pointer and not a reference to the row, so
            // a later call needs nothing from this loop.
            registerProc(
                row.fName, [this, body = row.fBody](const tList& args, tList& results) { body(*this, args, results); },
                row.fCanRunInThread);
            continue;
        }
        // Without a provider the name keeps its place and flag and fails when called.
        tProvidedProc provided = findProcProvider(row.fName);
        // An empty result means that no provider answers to this name; calling it would fail
        // without a useful text, which is why it is tested before it is bound.
        if (provided) {
            // The provider is moved into the closure, which becomes its owner. The local variable
            // is not used again after this.
            registerProc(
                row.fName,
                [this, body = std::move(provided)](const tList& args, tList& results) { body(*this, args, results); },
                row.fCanRunInThread);
            continue;
        }
        // The message is put together now and owned by the closure. A script calling runTsne
        // without its provider gets "proc not available in this build: runTsne", which says more
        // than a failed lookup of the name would. The failure comes at the call, so a script that
        // merely knows the name still loads.
        registerProc(
            row.fName,
            [text = std::string("proc not available in this build: ") + row.fName](const tList&, tList&) {
                QIM_THROW(std::runtime_error(text));
            },
            row.fCanRunInThread);
    }
}

// Adapts a member function to the common callable form. The lambda cannot convert to a member
// pointer, so the inner call selects the overload taking a tProcFunction and does not come back
// here.
void cLuaGGUIWindow::registerProc(const std::string& name, tProcMember function, bool canRunInThread)
{
    registerProc(
        name, [this, function](const tList& args, tList& results) { (this->*function)(args, results); },
        canRunInThread);
}

// The overload where the others end up, and the single place that hands a proc to the registry.
// The function comes by value and is moved on, so that state captured by a closure, such as a
// provider or a message, is not copied once more.
void cLuaGGUIWindow::registerProc(const std::string& name, tProcFunction function, bool canRunInThread)
{
    fProcJobs.registerProc(name, std::move(function), canRunInThread);
}

// For a member function that serves several names and tells them apart by a fixed text. The text
// is bound at registration and added as the last argument of each call; the scripts neither pass
// it nor see it.
void cLuaGGUIWindow::registerProc(const std::string& name, tProcMemberWithText function, const std::string& extra,
                                  bool canRunInThread)
{
    // Captures the text by value: the parameter is a reference and may name a temporary that is
    // gone long before the first call.
    registerProc(
        name, [this, function, extra](const tList& args, tList& results) { (this->*function)(args, results, extra); },
        canRunInThread);
}

// Calls a proc by name on the current thread. The registry does the lookup; the window keeps no
// second map, so what registerProc() stored is exactly what can be called here.
void cLuaGGUIWindow::proc(const std::string& name, const tList& args, tList& results)
{
    fProcJobs.proc(name, args, results);
}

// Starting a proc needs more than the registry holds. The window therefore adds its store, its
// observer handle and itself, so that the proc can work on the same model as the window's scripts.
void cLuaGGUIWindow::procRunProc(const tList& args, tList& results)
{
    // Both the store and the observer handle are read at the moment of the call, so they must be
    // set up before a script first uses runProc.
    fProcJobs.runProc(args, results, fStore, fObserverHandle, *this);
}

// Acts on a job that runProc started earlier, named by its id. The registry that created the job
// also keeps it, so nothing of the window's own state is passed along here.
void cLuaGGUIWindow::procRunProcHandle(const tList& args, tList& results)
{
    fProcJobs.runProcHandle(args, results);
}

// The model values the window publishes for its scripts, and the process-wide switches decided on the way. A
// value is created with its default only when the store lacks it: a store that outlived an earlier window (a GUI
// reboot) keeps every value and its type.

#include "dravel/DravelGUI/ColorSpace.h"
#include "dravel/DravelGUI/URLMessage.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "platform/PlugWrap/JUCE/PopupTextEditorMode.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/MetaParams.h"

#include <climits>
#include <cmath>
#include <string>

bool gUseStandardRGBColorSpace = true;

namespace {

std::string textOf(const Model::pStore& store, int id)
{
    std::string text;
    store->getString(id, text);
    return text;
}

bool openPopupTextEditorAsModalWindow(const Model::pStore& store, iDravelGlobals& globals)
{
    const std::string platform = textOf(store, Model::nameToIdThrowOnFail(store, "Platform"));
    if (globals.resourceExists("user", "Settings/popuptexteditor_openmodelwindow.txt", false))
        return true;
    if (platform != "osx")
        return false;
    const int hostId = store->nameToId("HostDescription");
    return hostId != -1 && textOf(store, hostId).find("Reaper") != std::string::npos;
}

} // namespace

int resourceCacheBudgetBytes(float gibibytes)
{
    // Two gibibytes and more do not fit a 32-bit count; the cache takes an int, so the budget stops at its top.
    const double bytes = static_cast<double>(gibibytes) * 1024.0 * 1024.0 * 1024.0;
    if (std::isnan(bytes))
        return 0;
    if (bytes >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (bytes <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(bytes);
}

int cLuaGGUIWindow::ensureFloat(const char* name, float defaultValue)
{
    int id = fStore->nameToId(name);
    if (id == -1) {
        id = fStore->create(name, 0);
        fStore->setFloat(id, defaultValue);
    }
    return id;
}

int cLuaGGUIWindow::ensureString(const char* name, const char* defaultText)
{
    return getOrCreateStringObject(fStore, name, defaultText, false);
}

void cLuaGGUIWindow::bindFloat(Model::cFloatWrap& wrap, const char* name, float defaultValue)
{
    wrap.init(fStore, ensureFloat(name, defaultValue), nullptr);
}

void cLuaGGUIWindow::bindFloatWithListener(Model::cFloatWrap& wrap, const char* name, float defaultValue,
                                           const std::shared_ptr<Model::iObserverHandle>& handle)
{
    wrap.init(fStore, ensureFloat(name, defaultValue), handle);
}

void cLuaGGUIWindow::publishValues(iDravelGlobals& globals)
{
    bindFloat(fRetina, "DravelRetina", fHasRetina ? 1.0f : 0.0f);
    bindFloat(fRetinaOverride, "DravelRetinaOverride", -1.0f);
    bindFloat(fDrawPerf, "DravelDrawPerf", 0.0f);
    const bool nonCorrected = globals.resourceExists("user", "Settings/noncorrected_colorspace.txt", false);
    bindFloatWithListener(fUseStandardRGBColorSpace, "UseStandardRGBColorSpace", nonCorrected ? 0.0f : 1.0f,
                          fObserverHandle);
    gUseStandardRGBColorSpace = !nonCorrected;
    gPopupTextEditor_openModalWindow = openPopupTextEditorAsModalWindow(fStore, globals);
    // The cloud-text procs seed their cache for "Shared Presets" here once they exist.
    fSharedPresetsListId = ensureString("SharedPresetsList", "");
    bindFloat(fDragDropActive, "DragDropActive", 0.0f);
    bindFloat(fZoom, "DravelZoom", 1.0f);
    bindFloat(fMouseX, "MouseX", 0.0f);
    bindFloat(fMouseY, "MouseY", 0.0f);
    bindFloat(fMouseDown, "MouseDown", 0.0f);
    bindFloat(fRMouseDown, "RMouseDown", 0.0f);
    bindFloat(fMMouseDown, "MMouseDown", 0.0f);
    bindFloat(fMousePosChange, "MousePosChange", 0.0f);
    bindFloat(fMouseWheelX, "MouseWheelX", 0.0f);
    bindFloat(fMouseWheelY, "MouseWheelY", 0.0f);
    bindFloat(fMouseWheelReverse, "MouseWheelReverse", 1.0f);
    bindFloat(fShiftKeyDown, "ShiftKeyDown", 0.0f);
    bindFloat(fControlKeyDown, "ControlKeyDown", 0.0f);
    bindFloat(fAltKeyDown, "AltKeyDown", 0.0f);
    bindFloat(fCmdWinKeyDown, "CmdWinKeyDown", 0.0f);
    bindFloat(fGuiWindowIsOpen, "GuiWindowIsOpen", 0.0f);
    fKeyEventData.init(fStore, ensureString("KeyEventData", ""));
    for (const char* name : {"EscapeKeyDown", "UpKeyDown", "DownKeyDown", "LeftKeyDown", "RightKeyDown"})
        ensureFloat(name, 0.0f);
    bindFloat(fIdleFps, "DravelIdleFps", 0.0f);
    bindFloat(fDrawFps, "DravelDrawFps", 0.0f);
    bindFloat(fVerboseTrace, "verboseTrace", gLogUtilsTraceVerbose ? 1.0f : 0.0f);
    bindFloat(fDebugRenderArea, "DebugRenderArea", 0.0f);
    bindFloat(fDrawBackground, "DrawBackground", 1.0f);
    bindFloat(fNumDrawingPasses, "NumDrawingPasses", 20.0f);
    bindFloat(fForceDoOneLuaPass, "ForceDoOneLuaPass", 0.0f);
    bindFloat(fUseAsyncDrawer, "UseAsyncDrawer",
              globals.resourceExists("user", "Settings/use_async_drawer.txt", false) ? 1.0f : 0.0f);
    bindFloat(fOpenGLEnabledForWindow, "OpenGLEnabledForWindow", 0.0f);
    bindFloat(fForceOsClipRect, "ForceOsClipRect",
              globals.resourceExists("user", "Settings/use_opt_cliprect.txt", false) ? 0.0f : 1.0f);
    bindFloatWithListener(fResourceCacheMaxUsage, "ResourceCacheMaxUsage", 0.2f, fFeedbackObserverHandle);
    globals.setUserResourceCacheMaxUsage(resourceCacheBudgetBytes(fResourceCacheMaxUsage));
    bindFloat(fResourceCacheUsage, "ResourceCacheUsage", 0.0f);
    bindFloatWithListener(fBigDebugEnable, "BigDebug_Enable", 0.0f, fFeedbackObserverHandle);
    ensureFloat("BigDebug_MinWidth", 1400.0f);
    ensureFloat("BigDebug_MinHeight", 800.0f);
    ensureFloat("BigDebug_ExtraWidth", 400.0f);
    ensureFloat("BigDebug_ExtraHeight", 200.0f);
    const int mainBackgroundId = ensureString("MainBackground", "");
    fMainBackground.init(fStore, mainBackgroundId);
    fStore->addListener(fObserverHandle, mainBackgroundId, 2, nullptr, false);
    bindFloat(fIdleTimerTick, "IdleTimerTick", 0.0f);
    fTextEditorText.init(fStore, ensureString("TextEditorText", ""));
    bindFloat(fTextEditorIsEditing, "TextEditorIsEditing", 0.0f);
    fValuesPublished = true;
}

void cLuaGGUIWindow::publishLaterValues()
{
    fFlushIdleObserverEnableId = ensureFloat("FlushIdleObserverEnable", 1.0f);
    fMeasurePerformanceId = ensureFloat("MeasurePerformance", 0.0f);
    fStore->addListener(fObserverHandle, fMeasurePerformanceId, 3, nullptr, false);
    Model::initArrayObjects(fMeasuredDrawTimeHistory, fStore, "MeasuredDrawTimeHistory", kMeasuredHistorySize, false,
                            0.0f);
    Model::initArrayObjects(fMeasuredMouseTimeHistory, fStore, "MeasuredMouseTimeHistory", kMeasuredHistorySize, false,
                            0.0f);
    Model::initArrayObjects(fMeasuredProcessTimeHistory, fStore, "MeasuredProcessTimeHistory", kMeasuredHistorySize,
                            false, 0.0f);
    fTimeStampId = ensureFloat("TimeStamp", 0.0f);
    fOfflineTimeStampId = ensureFloat("OfflineTimeStamp", 0.0f);
    fSampleRateId = ensureFloat("SampleRate", 44100.0f);
    fHostTempoId = ensureFloat("HostTempo", 120.0f);
    fHostPositionId = ensureFloat("HostPosition", 0.0f);
    fHostIsPlayingId = ensureFloat("HostIsPlaying", 0.0f);
    fHostIsDrivingId = ensureFloat("HostIsDriving", 1.0f);
    // The recorded MIDI file gets its empty track here once the window records MIDI.
    fRecordingMidiId = ensureFloat("RecordingMidi", 0.0f);
    fRecordedMidiTextId = ensureString("RecordedMidiText", "");
    fHostTimeSignRatioId = ensureFloat("HostTimeSignRatio", 1.0f);
    fRecordedMidiEventsId = ensureString("RecordedMidiEvents", "");
    fRecordedMidiBeatLengthId = ensureFloat("RecordedMidiBeatLength", 1.0f);
    fRecordedMidiPositionId = ensureFloat("RecordedMidiPosition", 0.0f);
    fRecordedMidiTrimBegSecsId = ensureFloat("RecordedMidiTrimBegSecs", -1.0f);
    fRecordedMidiTrimEndId = ensureFloat("RecordedMidiTrimEnd", 1.0f);
    fRecordingMidiStopOnRewindId = ensureFloat("RecordingMidiStopOnRewind", 1.0f);
    fRecordingMidiStopOnHostStopId = ensureFloat("RecordingMidiStopOnHostStop", 0.0f);
    fCommandLineId = ensureString("CommandLine", "");
    const std::string message = extractURLMessage(textOf(fStore, fCommandLineId));
    if (!message.empty())
        fStore->setData(fURLMessageId, message.c_str(), -1);
    fTotalBytesDownloadedId = ensureFloat("TotalBytesDownloaded", 0.0f);
    fCurrentDownloadSpeedId = ensureFloat("CurrentDownloadSpeed", 0.0f);
    fDownloadItemProgressId = ensureFloat("DownloadResource_ItemProgress", 0.0f);
}

// The table of the window's published values. The rows are in the order the store creates the objects, which
// scripts and stored states see as ids: a new value goes at the end of its phase.

#include "dravel/DravelGUI/cWindowValues.h"

#include <array>

namespace {

using tValues = cWindowValues;

// Decides how bind() makes the object of a row: floats and strings go through the ensure functions
// below, arrays through Model::initArrayObjects.
enum class eType
{
    kFloat,
    kString,
    // An array row uses only its phase, name and array member; bind() moves on to the next row
    // before defaults and listeners are looked at.
    kArray,
};

// Where a float default comes from when it is not the row's value.
enum class eDefault
{
    // The value written in the row is the default. The other sources ignore that value and take a
    // flag from cDefaults instead.
    kFixed,
    kRetina,
    kCorrectedColours,
    kVerboseTrace,
    kAsyncDrawer,
    kNotOptimisedClipRect,
};

// Which of the two handles given to bind() a float wrap is initialised with. It is read only for
// rows that have a wrap, so setting it on an id or string row has no effect.
enum class eListener
{
    kNone,
    kMain,
    kFeedback,
};

// One published value. At most one of the four member pointers is set, and it names the field of
// cWindowValues that bind() fills; with none set the object is created in the store and no field
// refers to it.
struct cRow
{
    tValues::ePhase phase;
    const char* name;
    eType type = eType::kFloat;
    float value = 0.0f;
    eDefault from = eDefault::kFixed;
    // A wrap listens through the handle; an id or string object gets a listener of listenCode on the main handle.
    eListener listener = eListener::kNone;
    // The code handed to addListener; -1 means that no such listener is added.
    int listenCode = -1;
    // Pointers to members rather than addresses, so that the table can be constexpr and serve
    // whichever cWindowValues object bind() is called on.
    Model::cFloatWrap tValues::*wrap = nullptr;
    Model::cStringWrap tValues::*text = nullptr;
    int tValues::*id = nullptr;
    Model::cObjectArray tValues::*array = nullptr;
};

// The helpers fill cRow by position, so a member added to cRow or moved within it has to be
// followed in each of them. A float wrap listens through a handle, hence the fixed listen code of
// -1.
constexpr cRow floatWrap(tValues::ePhase phase, const char* name, Model::cFloatWrap tValues::*wrap, float value,
                         eDefault from = eDefault::kFixed, eListener listener = eListener::kNone)
{
    return {phase, name, eType::kFloat, value, from, listener, -1, wrap, nullptr, nullptr, nullptr};
}
// A string wrap is initialised without a handle, so listenCode is its way to get a listener. The
// members left out at the end keep their null defaults.
constexpr cRow stringWrap(tValues::ePhase phase, const char* name, Model::cStringWrap tValues::*text,
                          int listenCode = -1)
{
    return {phase, name, eType::kString, 0.0f, eDefault::kFixed, eListener::kNone, listenCode, nullptr, text};
}
// For values whose readers go to the store with the id themselves, as cWindowMidiRecording does
// with the tempo and the sample rate.
constexpr cRow floatId(tValues::ePhase phase, const char* name, int tValues::*id, float value, int listenCode = -1)
{
    return {phase, name, eType::kFloat, value, eDefault::kFixed, eListener::kNone, listenCode, nullptr, nullptr, id};
}
constexpr cRow stringId(tValues::ePhase phase, const char* name, int tValues::*id)
{
    return {phase, name, eType::kString, 0.0f, eDefault::kFixed, eListener::kNone, -1, nullptr, nullptr, id};
}
// An object the scripts use that the window itself never reads.
constexpr cRow floatOnly(tValues::ePhase phase, const char* name, float value)
{
    return {phase, name, eType::kFloat, value};
}
// The float value is a mere placeholder: bind() passes its own initial value and
// kMeasuredHistorySize for every ring.
constexpr cRow timeRing(tValues::ePhase phase, const char* name, Model::cObjectArray tValues::*array)
{
    return {phase, name, eType::kArray, 0.0f, eDefault::kFixed, eListener::kNone, -1, nullptr, nullptr, nullptr, array};
}

// One-letter phase names keep each row of the table short.
constexpr auto C = tValues::kConstruction;
constexpr auto F = tValues::kFirst;
constexpr auto S = tValues::kSecond;
constexpr auto L = tValues::kLater;
constexpr auto D = tValues::kDownloads;
constexpr auto P = tValues::kPlugSize;

// Row order matters only within a phase, since bind() picks out the rows of one phase per call;
// across phases the order of the bind() calls decides. An object that the store already has under
// a row's name keeps its id, wherever the row stands.
constexpr auto kRows = std::to_array<cRow>({
    stringId(C, "URLMessage", &tValues::fURLMessageId),
    stringId(C, "DravelCallbackContext", &tValues::fCallbackContextId),

    floatWrap(F, "DravelRetina", &tValues::fRetina, 0.0f, eDefault::kRetina),
    floatWrap(F, "DravelRetinaOverride", &tValues::fRetinaOverride, -1.0f),
    floatWrap(F, "DravelDrawPerf", &tValues::fDrawPerf, 0.0f),
    floatWrap(F, "UseStandardRGBColorSpace", &tValues::fUseStandardRGBColorSpace, 0.0f, eDefault::kCorrectedColours,
              eListener::kMain),

    // The cloud-text procs write it; their cache, seeded with "Shared Presets", comes with the window's proc state.
    stringId(S, "SharedPresetsList", &tValues::fSharedPresetsListId),
    floatWrap(S, "DragDropActive", &tValues::fDragDropActive, 0.0f),
    floatWrap(S, "DravelZoom", &tValues::fZoom, 1.0f),
    floatWrap(S, "MouseX", &tValues::fMouseX, 0.0f),
    floatWrap(S, "MouseY", &tValues::fMouseY, 0.0f),
    floatWrap(S, "MouseDown", &tValues::fMouseDown, 0.0f),
    floatWrap(S, "RMouseDown", &tValues::fRMouseDown, 0.0f),
    floatWrap(S, "MMouseDown", &tValues::fMMouseDown, 0.0f),
    floatWrap(S, "MousePosChange", &tValues::fMousePosChange, 0.0f),
    floatWrap(S, "MouseWheelX", &tValues::fMouseWheelX, 0.0f),
    floatWrap(S, "MouseWheelY", &tValues::fMouseWheelY, 0.0f),
    floatWrap(S, "MouseWheelReverse", &tValues::fMouseWheelReverse, 1.0f),
    floatWrap(S, "ShiftKeyDown", &tValues::fShiftKeyDown, 0.0f),
    floatWrap(S, "ControlKeyDown", &tValues::fControlKeyDown, 0.0f),
    floatWrap(S, "AltKeyDown", &tValues::fAltKeyDown, 0.0f),
    floatWrap(S, "CmdWinKeyDown", &tValues::fCmdWinKeyDown, 0.0f),
    floatWrap(S, "GuiWindowIsOpen", &tValues::fGuiWindowIsOpen, 0.0f),
    stringWrap(S, "KeyEventData", &tValues::fKeyEventData),
    floatOnly(S, "EscapeKeyDown", 0.0f),
    floatOnly(S, "UpKeyDown", 0.0f),
    floatOnly(S, "DownKeyDown", 0.0f),
    floatOnly(S, "LeftKeyDown", 0.0f),
    floatOnly(S, "RightKeyDown", 0.0f),
    floatWrap(S, "DravelIdleFps", &tValues::fIdleFps, 0.0f),
    floatWrap(S, "DravelDrawFps", &tValues::fDrawFps, 0.0f),
    floatWrap(S, "verboseTrace", &tValues::fVerboseTrace, 0.0f, eDefault::kVerboseTrace),
    floatWrap(S, "DebugRenderArea", &tValues::fDebugRenderArea, 0.0f),
    floatWrap(S, "DrawBackground", &tValues::fDrawBackground, 1.0f),
    floatWrap(S, "NumDrawingPasses", &tValues::fNumDrawingPasses, 20.0f),
    floatWrap(S, "ForceDoOneLuaPass", &tValues::fForceDoOneLuaPass, 0.0f),
    floatWrap(S, "UseAsyncDrawer", &tValues::fUseAsyncDrawer, 0.0f, eDefault::kAsyncDrawer),
    floatWrap(S, "OpenGLEnabledForWindow", &tValues::fOpenGLEnabledForWindow, 0.0f),
    floatWrap(S, "ForceOsClipRect", &tValues::fForceOsClipRect, 0.0f, eDefault::kNotOptimisedClipRect),
    floatWrap(S, "ResourceCacheMaxUsage", &tValues::fResourceCacheMaxUsage, 0.2f, eDefault::kFixed,
              eListener::kFeedback),
    floatWrap(S, "ResourceCacheUsage", &tValues::fResourceCacheUsage, 0.0f),
    floatWrap(S, "BigDebug_Enable", &tValues::fBigDebugEnable, 0.0f, eDefault::kFixed, eListener::kFeedback),
    floatOnly(S, "BigDebug_MinWidth", 1400.0f),
    floatOnly(S, "BigDebug_MinHeight", 800.0f),
    floatOnly(S, "BigDebug_ExtraWidth", 400.0f),
    floatOnly(S, "BigDebug_ExtraHeight", 200.0f),
    stringWrap(S, "MainBackground", &tValues::fMainBackground, 2),
    floatWrap(S, "IdleTimerTick", &tValues::fIdleTimerTick, 0.0f),
    stringWrap(S, "TextEditorText", &tValues::fTextEditorText),
    floatWrap(S, "TextEditorIsEditing", &tValues::fTextEditorIsEditing, 0.0f),

    floatId(L, "FlushIdleObserverEnable", &tValues::fFlushIdleObserverEnableId, 1.0f),
    floatId(L, "MeasurePerformance", &tValues::fMeasurePerformanceId, 0.0f, 3),
    timeRing(L, "MeasuredDrawTimeHistory", &tValues::fMeasuredDrawTimeHistory),
    timeRing(L, "MeasuredMouseTimeHistory", &tValues::fMeasuredMouseTimeHistory),
    timeRing(L, "MeasuredProcessTimeHistory", &tValues::fMeasuredProcessTimeHistory),
    floatId(L, "TimeStamp", &tValues::fTimeStampId, 0.0f),
    floatId(L, "OfflineTimeStamp", &tValues::fOfflineTimeStampId, 0.0f),
    floatId(L, "SampleRate", &tValues::fSampleRateId, 44100.0f),
    floatId(L, "HostTempo", &tValues::fHostTempoId, 120.0f),
    floatId(L, "HostPosition", &tValues::fHostPositionId, 0.0f),
    floatId(L, "HostIsPlaying", &tValues::fHostIsPlayingId, 0.0f),
    floatId(L, "HostIsDriving", &tValues::fHostIsDrivingId, 1.0f),
    floatId(L, "RecordingMidi", &tValues::fRecordingMidiId, 0.0f),
    stringId(L, "RecordedMidiText", &tValues::fRecordedMidiTextId),
    floatId(L, "HostTimeSignRatio", &tValues::fHostTimeSignRatioId, 1.0f),
    stringId(L, "RecordedMidiEvents", &tValues::fRecordedMidiEventsId),
    floatId(L, "RecordedMidiBeatLength", &tValues::fRecordedMidiBeatLengthId, 1.0f),
    floatId(L, "RecordedMidiPosition", &tValues::fRecordedMidiPositionId, 0.0f),
    floatId(L, "RecordedMidiTrimBegSecs", &tValues::fRecordedMidiTrimBegSecsId, -1.0f),
    floatId(L, "RecordedMidiTrimEnd", &tValues::fRecordedMidiTrimEndId, 1.0f),
    floatId(L, "RecordingMidiStopOnRewind", &tValues::fRecordingMidiStopOnRewindId, 1.0f),
    floatId(L, "RecordingMidiStopOnHostStop", &tValues::fRecordingMidiStopOnHostStopId, 0.0f),
    stringId(L, "CommandLine", &tValues::fCommandLineId),

    floatId(D, "TotalBytesDownloaded", &tValues::fTotalBytesDownloadedId, 0.0f),
    floatId(D, "CurrentDownloadSpeed", &tValues::fCurrentDownloadSpeedId, 0.0f),
    floatId(D, "DownloadResource_ItemProgress", &tValues::fDownloadItemProgressId, 0.0f),

    floatWrap(P, "PlugWidth", &tValues::fPlugWidth, 0.0f),
    floatWrap(P, "PlugHeight", &tValues::fPlugHeight, 0.0f),
});

// Two of the flags are stored in the opposite sense to the published value: with
// nonCorrectedColours true, "UseStandardRGBColorSpace" starts at 0, and with optimisedClipRect
// false, "ForceOsClipRect" starts at 1.
float defaultOf(const cRow& row, const tValues::cDefaults& defaults)
{
    const auto onOff = [](bool on) { return on ? 1.0f : 0.0f; };
    // Without a default label, a compiler that checks enum switches can point out a newly added
    // source that has no case here.
    switch (row.from) {
    case eDefault::kRetina:
        return onOff(defaults.retina);
    case eDefault::kCorrectedColours:
        return onOff(!defaults.nonCorrectedColours);
    case eDefault::kVerboseTrace:
        return onOff(defaults.verboseTrace);
    case eDefault::kAsyncDrawer:
        return onOff(defaults.asyncDrawer);
    case eDefault::kNotOptimisedClipRect:
        return onOff(!defaults.optimisedClipRect);
    case eDefault::kFixed:
        break;
    }
    return row.value;
}

// Returns the id of the named string object and creates it with empty text only if the store does
// not know the name, so text that is already there survives.
int ensureStringObject(const Model::pStore& store, const char* name)
{
    int id = store->nameToId(name);
    if (id == -1) {
        // Type code 1 makes a string object; the float counterpart below passes 0.
        id = store->create(name, 1);
        store->setData(id, "", -1);
    }
    return id;
}

} // namespace

// Outside the unnamed namespace, so other source files can call it too. An existing object is left
// as it is: if "HostTempo" is already in the store at 90, the default of 120 is not written.
int ensureFloatObject(const Model::pStore& store, const char* name, float defaultValue)
{
    int id = store->nameToId(name);
    if (id == -1) {
        id = store->create(name, 0);
        store->setFloat(id, defaultValue);
    }
    return id;
}

// Creates or finds the objects of one phase and ties them to the fields of this object. A field is
// usable only after its phase was bound. A second call for the same phase finds the objects by
// name, but calls addListener again for the rows with a listen code.
void cWindowValues::bind(ePhase phase, const Model::pStore& store, const cDefaults& defaults,
                         const std::shared_ptr<Model::iObserverHandle>& mainHandle,
                         const std::shared_ptr<Model::iObserverHandle>& feedbackHandle)
{
    for (const cRow& row : kRows) {
        if (row.phase != phase)
            continue;
        // Has to come before the id is looked up: the choice below knows only string and float,
        // and would make a single float object under the ring's name.
        if (row.type == eType::kArray) {
            Model::initArrayObjects(this->*row.array, store, row.name, kMeasuredHistorySize, false, 0.0f);
            continue;
        }
        // The default is in the store before a wrap or listener is attached to the object further
        // down.
        const int id = row.type == eType::kString ? ensureStringObject(store, row.name)
                                                  : ensureFloatObject(store, row.name, defaultOf(row, defaults));
        if (row.wrap != nullptr) {
            // A named empty handle gives all three branches the same type, so the reference below
            // binds to one of them without copying a shared_ptr.
            const std::shared_ptr<Model::iObserverHandle> none;
            const auto& handle = row.listener == eListener::kMain       ? mainHandle
                                 : row.listener == eListener::kFeedback ? feedbackHandle
                                                                        : none;
            (this->*row.wrap).init(store, id, handle);
        } else if (row.text != nullptr) {
            (this->*row.text).init(store, id);
        } else if (row.id != nullptr) {
            // Only the id is kept; the value itself stays in the store and is read there on each
            // use.
            this->*row.id = id;
        }
        // Separate from the chain above, because a row can have both a field and a listen code:
        // "MainBackground" registers with 2, "MeasurePerformance" with 3, both on the main handle.
        if (row.listenCode != -1)
            store->addListener(mainHandle, id, row.listenCode, nullptr, false);
    }
}

// The names of one phase in table order, whether or not bind() has run. The pointers refer to
// string literals and stay valid for the whole run of the program; an array row contributes its
// one row name, not a name per element.
std::vector<const char*> cWindowValues::names(ePhase phase)
{
    std::vector<const char*> out;
    for (const cRow& row : kRows)
        if (row.phase == phase)
            out.push_back(row.name);
    return out;
}

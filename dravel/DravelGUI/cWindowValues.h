#pragma once
// The model values the window publishes for its scripts: the wraps and ids the window reads and writes, bound
// from one table (cWindowValues.cpp) in the order the store creates them. Owned by the window (cLuaGGUIWindow).
// Bound on the constructing thread, one phase after another; afterwards the store's own lock guards every value,
// and a wrap is read by the message thread only.

#include "platform/common/model/ModelStore.h"
#include "platform/common/model/cFloatWrap.h"
#include "platform/common/model/cObjectArray.h"

#include <memory>
#include <vector>

struct cWindowValues
{
    // The steps of the window's construction that bind values, in their order; the window does the work that
    // lies between two of them.
    enum ePhase
    {
        kConstruction, // the first two values, before anything can fail softly
        kFirst,
        kSecond,
        kLater,
        kDownloads,
        kPlugSize,
    };
    // What the defaults of the first values depend on.
    struct cDefaults
    {
        bool retina = false;
        bool nonCorrectedColours = false;
        bool verboseTrace = false;
        bool asyncDrawer = false;
        bool optimisedClipRect = false;
    };
    // Each value is created with its default only when the store lacks it: a store that outlived an earlier
    // window (a GUI reboot) keeps every value and its type. mainHandle and feedbackHandle are the listeners of
    // the rows that have one.
    void bind(ePhase phase, const Model::pStore& store, const cDefaults& defaults,
              const std::shared_ptr<Model::iObserverHandle>& mainHandle,
              const std::shared_ptr<Model::iObserverHandle>& feedbackHandle);
    // The names of a phase's rows in table order (objects of arrays not included).
    static std::vector<const char*> names(ePhase phase);

    static constexpr int kMeasuredHistorySize = 128;

    // The values of the first publishing step are bound; the view operations write nothing before.
    bool fPublished = false;

    int fURLMessageId = -1;
    int fCallbackContextId = -1;
    Model::cFloatWrap fRetina;
    Model::cFloatWrap fRetinaOverride;
    Model::cFloatWrap fDrawPerf;
    Model::cFloatWrap fUseStandardRGBColorSpace;
    int fSharedPresetsListId = -1;
    Model::cFloatWrap fDragDropActive;
    Model::cFloatWrap fZoom;
    Model::cFloatWrap fMouseX;
    Model::cFloatWrap fMouseY;
    Model::cFloatWrap fMouseDown;
    Model::cFloatWrap fRMouseDown;
    Model::cFloatWrap fMMouseDown;
    Model::cFloatWrap fMousePosChange;
    Model::cFloatWrap fMouseWheelX;
    Model::cFloatWrap fMouseWheelY;
    Model::cFloatWrap fMouseWheelReverse;
    Model::cFloatWrap fShiftKeyDown;
    Model::cFloatWrap fControlKeyDown;
    Model::cFloatWrap fAltKeyDown;
    Model::cFloatWrap fCmdWinKeyDown;
    Model::cFloatWrap fGuiWindowIsOpen;
    Model::cStringWrap fKeyEventData;
    Model::cFloatWrap fIdleFps;
    Model::cFloatWrap fDrawFps;
    Model::cFloatWrap fVerboseTrace;
    Model::cFloatWrap fDebugRenderArea;
    Model::cFloatWrap fDrawBackground;
    Model::cFloatWrap fNumDrawingPasses;
    Model::cFloatWrap fForceDoOneLuaPass;
    Model::cFloatWrap fUseAsyncDrawer;
    Model::cFloatWrap fOpenGLEnabledForWindow;
    Model::cFloatWrap fForceOsClipRect;
    Model::cFloatWrap fResourceCacheMaxUsage;
    Model::cFloatWrap fResourceCacheUsage;
    Model::cFloatWrap fBigDebugEnable;
    Model::cStringWrap fMainBackground;
    Model::cFloatWrap fIdleTimerTick;
    Model::cStringWrap fTextEditorText;
    Model::cFloatWrap fTextEditorIsEditing;
    int fFlushIdleObserverEnableId = -1;
    int fMeasurePerformanceId = -1;
    Model::cObjectArray fMeasuredDrawTimeHistory;
    Model::cObjectArray fMeasuredMouseTimeHistory;
    Model::cObjectArray fMeasuredProcessTimeHistory;
    int fTimeStampId = -1;
    int fOfflineTimeStampId = -1;
    int fSampleRateId = -1;
    int fHostTempoId = -1;
    int fHostPositionId = -1;
    int fHostIsPlayingId = -1;
    int fHostIsDrivingId = -1;
    int fRecordingMidiId = -1;
    int fRecordedMidiTextId = -1;
    int fHostTimeSignRatioId = -1;
    int fRecordedMidiEventsId = -1;
    int fRecordedMidiBeatLengthId = -1;
    int fRecordedMidiPositionId = -1;
    int fRecordedMidiTrimBegSecsId = -1;
    int fRecordedMidiTrimEndId = -1;
    int fRecordingMidiStopOnRewindId = -1;
    int fRecordingMidiStopOnHostStopId = -1;
    int fCommandLineId = -1;
    int fTotalBytesDownloadedId = -1;
    int fCurrentDownloadSpeedId = -1;
    int fDownloadItemProgressId = -1;
    Model::cFloatWrap fPlugWidth;
    Model::cFloatWrap fPlugHeight;
};

// The id of float name, created with defaultValue when missing.
int ensureFloatObject(const Model::pStore& store, const char* name, float defaultValue);

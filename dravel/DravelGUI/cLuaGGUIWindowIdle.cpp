// The idle pass: the periodic values the scripts read, one line of the process's command-line queue, the scripts'
// idle(), and the end of the pass that delivers what changed. Also the opening and closing of the host window.

#include "dravel/DravelGUI/CallbackContext.h"
#include "dravel/DravelGUI/ColorSpace.h"
#include "dravel/DravelGUI/URLMessage.h"
#include "dravel/DravelGUI/WindowGuard.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelGUI/cWebBrowserData.h"
#include "dravel/DravelInstance/CommandLines.h"
#include "dravel/DravelInstance/TraceTextLines.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/QIMMicroprofile.h"
#include "platform/common/model/MetaParams.h"
#include "platform/common/model/cInstancedCounters.h"
#include "platform/common/model/cScopedPerformanceCounter.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

QIM::cInstancedCounters gIdleCounters;
QIM::cInstancedPerfData gIdlePerf;

constexpr int kIdleTickMask = 0xFFF;
constexpr int kScriptTickMask = 0xFFF000;
constexpr int kHostCheckInterval = 16;

float onOff(bool on)
{
    return on ? 1.0f : 0.0f;
}

// Switches the store's change monitor off for its life and puts the previous state back, also when a copy fails.
class cMonitorOff
{
public:
    explicit cMonitorOff(const Model::pStore& store) : fStore(store), fWasOn(store->setMonitorEnabled(false)) {}
    ~cMonitorOff() { fStore->setMonitorEnabled(fWasOn); }
    cMonitorOff(const cMonitorOff&) = delete;
    cMonitorOff& operator=(const cMonitorOff&) = delete;

private:
    Model::pStore fStore;
    bool fWasOn;
};

} // namespace

void cLuaGGUIWindow::idle()
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", "virtual void cLuaGGUIWindow::idle()");
    QIMMicroprofileScope profile("idle", "idle");
    QIM::cScopedLoggingContext context(fStore, gIdleCounters, contextName("idle"));
    cCallbackContext callbackContext = pushCallbackContext("idle", fStore, fValues.fCallbackContextId);
    std::optional<QIM::cScopedPerformanceCounter> counter(std::in_place, fStore, gIdlePerf, contextName("idle"));
    // While a box is up the user has not answered yet; the scripts wait for the answer.
    // A window whose construction stopped before its last value was published has nothing to tick.
    if (!QIM::alertIsActive() && fValues.fDownloadItemProgressId != -1) {
        runWindowGuarded("cLuaGGUIWindow idle caught exception: ", "cLuaGGUIWindow idle caught unknown exception",
                         [this] { idlePass(); });
    }
    counter.reset();
    popCallbackContext(callbackContext);
}

void cLuaGGUIWindow::idlePass()
{
    fValues.fControlKeyDown = onOff(QIM::keyIsDown(QIM::kKeyControl));
    fValues.fShiftKeyDown = onOff(QIM::keyIsDown(QIM::kKeyShift));
    fValues.fAltKeyDown = onOff(QIM::keyIsDown(QIM::kKeyOption));
    fValues.fCmdWinKeyDown = onOff(QIM::keyIsDown(QIM::kKeyCommand));

    ++fIdleTick;
    const int scriptBits = Diluculum::truncateToInt(static_cast<float>(fValues.fIdleTimerTick)) & kScriptTickMask;
    fValues.fIdleTimerTick = static_cast<float>((fIdleTick & kIdleTickMask) | scriptBits);

    publishTraceLines();
    checkHost();
    recordMidi();
    takeCommandLine();

    if (fStore->getFloat(fValues.fFlushIdleObserverEnableId) != 0.0f) {
        QIM::cScopeTrace feedbackScope(gLogUtilsTraceVerbose, QIM::DEBUG);
        feedbackScope("%s", "idle flush feedbacks");
        if (fLua)
            fLua->sendCustomNotifications();
        fStore->processNotifications(fFeedbackObserverHandle);
    }
    fStore->processNotifications(fObserverHandle);

    const pDravelGlobals globals = getDravelGlobals();
    if (fValues.fResourceCacheMaxUsage.isStale()) {
        globals->setUserResourceCacheMaxUsage(resourceCacheBudgetBytes(fValues.fResourceCacheMaxUsage));
        globals->purgeUserResourceCache(0);
    }
    if (fValues.fBigDebugEnable != 0.0f)
        fValues.fResourceCacheUsage = static_cast<float>(static_cast<double>(globals->getUserResourceCacheUsage()) *
                                                         (1.0 / (1024.0 * 1024.0 * 1024.0)));

    runLuaEntry("return idle and idle()");

    if (fStore->getFloat(fValues.fMeasurePerformanceId) != 0.0f)
        wantRepaint(10, 5, 178, 30);
    if (fMeasureEvents)
        advanceMouseTimeRing();
    // The MIDI filter maps of the GUI audio procs deliver their changes here once they exist.

    if (!fColorSpaceApplied || fValues.fUseStandardRGBColorSpace.isStale()) {
        fColorSpaceApplied = true;
        gUseStandardRGBColorSpace = fValues.fUseStandardRGBColorSpace != 0.0f;
        // Every pixel shown so far was converted for the other colour space.
        fDrawPass.repaintAll();
    }

    GUIFinish(false);
}

void cLuaGGUIWindow::publishTraceLines()
{
    const int newest = __atomic_load_n(&gGlobalTraceTextLineCounter, __ATOMIC_SEQ_CST);
    if (newest == fTraceLineCounter)
        return;
    fTraceLineCounter = newest;
    const cMonitorOff monitorOff(fStore);
    char line[cTraceTextLine::kBufferSize];
    for (int i = 1; i <= kTraceTextLineCount; ++i) {
        char name[32];
        snprintf(name, sizeof(name), "traceText%d", i);
        const int id = Model::nameToIdThrowOnFail(fStore, name);
        // Number 1 is the newest line, 12 the oldest.
        const unsigned cell = (static_cast<unsigned>(newest) + kTraceTextLineCount - i) % kTraceTextLineCount;
        copyTraceTextLine(static_cast<int>(cell), line);
        fStore->setData(id, line, -1);
    }
}

void cLuaGGUIWindow::checkHost()
{
    if (fHostCheckCountdown != 1) {
        --fHostCheckCountdown;
    } else {
        // A host that neither moves its position nor renders has stopped without telling.
        const float position = fStore->getFloat(fValues.fHostPositionId);
        if (position == fLastHostPosition)
            fStore->setFloat(fValues.fHostIsPlayingId, 0.0f);
        fLastHostPosition = position;
        const float timeStamp = fStore->getFloat(fValues.fTimeStampId);
        fStore->setFloat(fValues.fHostIsDrivingId, onOff(timeStamp != fLastTimeStamp));
        fLastTimeStamp = timeStamp;
        fHostCheckCountdown = kHostCheckInterval;
    }

    const bool playing = fStore->getFloat(fValues.fHostIsPlayingId) > 0.5f;
    if (playing == fWasHostPlaying)
        return;
    fWasHostPlaying = playing;
    if (!playing && fStore->getFloat(fValues.fRecordingMidiStopOnHostStopId) > 0.5f)
        fStore->setFloat(fValues.fRecordingMidiId, 0.0f);
}

void cLuaGGUIWindow::recordMidi()
{
    fMidiRecording.pass(fStore, fValues);
}

void cLuaGGUIWindow::takeCommandLine()
{
    if (gCommandLines.empty())
        return;
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "CommandLines: %d", static_cast<int>(gCommandLines.size()));
    // Taken before the writes: a line whose delivery fails is not retried on every later pass.
    const std::string line = std::move(gCommandLines.front());
    gCommandLines.pop_front();
    const std::string message = extractURLMessage(line);
    // The empty write first makes a message equal to the previous one notify again.
    const int id = message.empty() ? fValues.fCommandLineId : fValues.fURLMessageId;
    fStore->setData(id, "", -1);
    fStore->setData(id, message.empty() ? line.c_str() : message.c_str(), -1);
}

void cLuaGGUIWindow::advanceMouseTimeRing()
{
    advanceTimeRing(fValues.fMeasuredMouseTimeHistory);
}

int cLuaGGUIWindow::advanceTimeRing(const Model::cObjectArray& ring)
{
    const int cursorId = ring.mainId;
    const int slots = static_cast<int>(ring.elementIds.size());
    if (cursorId == -1 || slots < kMeasuredHistorySize)
        return -1;
    // A cursor a script set below zero starts the ring again at its first slot.
    const int cursor =
        static_cast<int>(((Diluculum::truncateToInt(fStore->getFloat(cursorId)) + int64_t(1)) % kMeasuredHistorySize +
                          kMeasuredHistorySize) %
                         kMeasuredHistorySize);
    const int slotId = ring.elementIds[static_cast<size_t>(cursor)];
    fStore->setFloat(slotId, 0.0f);
    fStore->setFloat(cursorId, static_cast<float>(cursor));
    return slotId;
}

void cLuaGGUIWindow::openWindow(PlugWrap::iHost* /*host*/, PlugWrap::iHostGUI* hostGUI)
{
    fHostGUI = hostGUI;
    for (const auto& record : fWebBrowsers)
        ensureWebBrowser(*record, hostGUI);
    if (fValues.fPublished)
        fValues.fGuiWindowIsOpen = 1.0f;
    runLuaEntry("return openWindow and openWindow()");
    flushQueuedDraw();
}

void cLuaGGUIWindow::closeWindow()
{
    fHostGUI = nullptr;
    if (fValues.fPublished)
        fValues.fGuiWindowIsOpen = 0.0f;
    runLuaEntry("return closeWindow and closeWindow()");
    // The records stay, so that the next opening shows their browsers again.
    for (const auto& record : fWebBrowsers)
        record->fBrowser.reset();
    // The next draw creates the back buffer again at the size the host then realises.
    fDrawPass.release();
}

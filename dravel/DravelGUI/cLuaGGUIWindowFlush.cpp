// Change delivery: flush cycles that carry queued model changes to the scripts, the end of a pass, the window's
// own change observer, and the small operations the host editor calls.

#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "platform/common/LogUtils.h"
#include "platform/common/QIMMicroprofile.h"

// Runs one delivery cycle and returns how much it did. Queued changes go to the scripts' engine
// first, then to the window's own observer. The scripts' laterExecute() is called only when
// neither had anything to deliver. GUIFlush() repeats the cycle until the result is 0, so changes
// made by a handler or by laterExecute() go out in a following cycle.
int cLuaGGUIWindow::flush()
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", "virtual int cLuaGGUIWindow::flush()");
    QIMMicroprofileScope profile("GUIFlush", "flush");
    int delivered = fLua ? fLua->sendNotifications(1, 0.0f) : 0;
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "flush notifications lua %d", delivered);
    if (fObserverHandle)
        delivered += fStore->processNotifications(fObserverHandle);
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "flush notifications all %d", delivered);
    if (delivered != 0)
        return delivered;
    const Diluculum::LuaValueList results = runLuaEntry("return laterExecute and laterExecute() or 0");
    // An entry that returned no value counts as no work, which ends the loop in GUIFlush().
    if (results.empty())
        return 0;
    const int later = static_cast<int>(Diluculum::truncateToInteger(results[0].asNumber()));
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "flush laterExecute %d", later);
    return later;
}

// Repeats flush() until a cycle reports nothing. If the cycles return 3, 2 and 0, the loop ends
// with cycles at 2 and hoverUpdate() runs once. Reaching the limit returns early and leaves out
// hoverUpdate().
void cLuaGGUIWindow::GUIFlush()
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", "void cLuaGGUIWindow::GUIFlush()");
    QIMMicroprofileScope profile("GUIFlush", "GUIFlush");
    int cycles = 0;
    while (flush() != 0) {
        if (++cycles == kFlushCycleLimit) {
            // What is still pending waits for the next pass.
            QIM::trace(QIM::ERROR, "%s", "flush loop detected!!!");
            return;
        }
    }
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "flush finished: %d", cycles);
    // A pass without any delivery leaves the hover state alone. What hoverUpdate() itself changes
    // is not flushed here.
    if (cycles > 0)
        runLuaEntry("return hoverUpdate and hoverUpdate()");
}

// Ends a pass in a fixed order: deliver the changes, release the pass's global locks, then draw.
// The locks outlast the flush, so scripts it calls still run under them.
void cLuaGGUIWindow::GUIFinish(bool skipQueuedDraw)
{
    GUIFlush();
    for (const std::string& name : fGlobalLocks) {
        const auto held = fMutexLocks.find(name);
        // A listed name may already have been unlocked during the pass.
        if (held == fMutexLocks.end())
            continue;
        fMutexLocks.erase(held);
        if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
            QIM::trace(QIM::INFO, "cLuaGGUIWindow unlocking global lock %s ...", name.c_str());
    }
    fGlobalLocks.clear();
    if (!skipQueuedDraw)
        flushQueuedDraw();
}

// The user id tells which of the window's observed parameters changed; other ids are ignored.
void cLuaGGUIWindow::objectChanged(int objectId, int userId)
{
    switch (userId) {
    case 0:
        acknowledgeHandOver(fDataPointerSwaps, objectId, fStore);
        break;
    case 1:
        acknowledgeHandOver(fRootPointerSwaps, objectId, fStore);
        break;
    case 2:
        mainBackgroundChanged();
        break;
    case 3:
        // Switches the measuring of the events and of the draw pass alike; both measure afresh from here.
        fMeasureEvents = fStore->getFloat(objectId) != 0.0f;
        fDrawPass.restartDrawRate();
        break;
    default:
        break;
    }
}

void cLuaGGUIWindow::sizeChangeRealized(int width, int height)
{
    fDrawPass.setRealizedSize(width, height);
}

void cLuaGGUIWindow::setOpenGLEnabled(bool enabled)
{
    // Before the values are published the request is dropped, not remembered.
    if (!fValues.fPublished)
        return;
    fValues.fOpenGLEnabledForWindow = enabled ? 1.0f : 0.0f;
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "OpenGLEnabledForWindow: %f", static_cast<double>(fValues.fOpenGLEnabledForWindow));
}

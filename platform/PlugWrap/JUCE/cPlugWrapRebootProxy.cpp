/*
 * Forwards calls from the wrapper to the current core and calls from the core to the outer host,
 * and swaps the core on request. Each forwarded call goes through a cCoreCall, which counts itself
 * in fInProcess while it uses the core. A reboot request is only noted; guiIdle later runs
 * doReboot, which builds the new core, publishes it and retires the old one. The retired core and
 * view are released by guiIdle once fRetireState says that the calls counted at the swap have
 * left.
 */
#include "platform/PlugWrap/JUCE/cPlugWrapRebootProxy.h"

#include "dravel/DravelInstance/PlugState.h"
#include "dravel/DravelInstance/cDravelInstance.h"
#include "dravel/lua/iDravelGlobals.h"
#include "dravel/resources/scan/iScanForResources.h"
#include "platform/common/LogUtils.h"
#include "platform/kits/registered/RegisteredFactory.h"

#include <stdexcept>
#include <utility>

namespace {

QIM::cRegisteredFactory<tPlugFactory> gPlugFactory([] { return tPlugFactory(&plug_createInstance); });

std::shared_ptr<PlugWrap::iPlug> makeCore(PlugWrap::iHost* host)
{
    return std::shared_ptr<PlugWrap::iPlug>(gPlugFactory.call(host));
}

} // namespace

// The factory is asked at each boot, so a proxy that already exists uses the new one from its next
// reboot.
void setPlugFactory(tPlugFactory factory)
{
    gPlugFactory.set(std::move(factory));
}

// One call into the current core. The count is raised before the core is read, and a reboot marks its retirement
// in the same word after it swapped the core, so a retired core is released only once every call that may have
// read it has left. The call that leaves last completes the retirement with one compare-and-swap of the whole word,
// which fails when another call entered meanwhile: a decision taken on a count that is no longer true cannot
// release a core under a call.
class cPlugWrapRebootProxy::cCoreCall
{
public:
    explicit cCoreCall(cPlugWrapRebootProxy& proxy) : fProxy(proxy)
    {
        fProxy.fInProcess.fetch_add(1);
        fCore = fProxy.fCurrentPlug.load();
    }
    ~cCoreCall()
    {
        // fetch_sub returns the value before the subtraction, so 1 is taken off again. With
        // kRetirePending + 1 in the word this call was the last one; without a pending retirement
        // the comparison fails and nothing else happens.
        if (fProxy.fInProcess.fetch_sub(1) - 1 == kRetirePending)
            fProxy.completeRetire();
    }
    cCoreCall(const cCoreCall&) = delete;
    cCoreCall& operator=(const cCoreCall&) = delete;

    PlugWrap::iPlug* operator->() const { return fCore; }

private:
    cPlugWrapRebootProxy& fProxy;
    PlugWrap::iPlug* fCore;
};

cPlugWrapRebootProxy::cPlugWrapRebootProxy(PlugWrap::iHost* host) : fHost(host)
{
    // The members are initialised by now, so the core may already use the iHost side while it is
    // being built; a reboot it asks for then waits for the first guiIdle. The iPlug side works
    // only after the store below.
    fPlugHolder = makeCore(this);
    fCurrentPlug.store(fPlugHolder.get());
}

cPlugWrapRebootProxy::~cPlugWrapRebootProxy()
{
    // An editor that outlives the proxy must not call back into it.
    if (fGUIProxy)
        fGUIProxy->setCallbacks(nullptr);
    // Views go before the cores that made them.
    fRetiredGUI.reset();
    fRetiredPlug.reset();
    fCurrentPlug.store(nullptr);
    fPlugHolder.reset();
}

// As in the other forwarding methods, the temporary cCoreCall lives to the end of the full
// expression, so the core stays counted as in use until its method has returned.
bool cPlugWrapRebootProxy::hasEditor()
{
    return cCoreCall(*this)->hasEditor();
}

PlugWrap::iGUI* cPlugWrapRebootProxy::createEditor(PlugWrap::iHostGUI* hostGUI)
{
    fHostGUI = hostGUI;
    auto proxy = std::make_unique<cGUIProxy>(this);
    // The unique_ptr holds the proxy until the core's view is installed, so a core that throws
    // here leaks nothing.
    proxy->setGUI(std::shared_ptr<PlugWrap::iGUI>(cCoreCall(*this)->createEditor(hostGUI)));
    fGUIProxy = proxy.get();
    return proxy.release();
}

int cPlugWrapRebootProxy::getWidth()
{
    return cCoreCall(*this)->getWidth();
}

int cPlugWrapRebootProxy::getHeight()
{
    return cCoreCall(*this)->getHeight();
}

float cPlugWrapRebootProxy::getZoom()
{
    return cCoreCall(*this)->getZoom();
}

float cPlugWrapRebootProxy::getIdleRate()
{
    return cCoreCall(*this)->getIdleRate();
}

int cPlugWrapRebootProxy::getParamCount()
{
    return cCoreCall(*this)->getParamCount();
}

const char* cPlugWrapRebootProxy::getParamName(int index)
{
    return cCoreCall(*this)->getParamName(index);
}

float cPlugWrapRebootProxy::getParamDefault(int index)
{
    return cCoreCall(*this)->getParamDefault(index);
}

int cPlugWrapRebootProxy::getParamSteps(int index)
{
    return cCoreCall(*this)->getParamSteps(index);
}

int cPlugWrapRebootProxy::getLatencySamples(float sampleRate)
{
    return cCoreCall(*this)->getLatencySamples(sampleRate);
}

bool cPlugWrapRebootProxy::isUsingLegacyAutomationParamIds()
{
    return cCoreCall(*this)->isUsingLegacyAutomationParamIds();
}

float cPlugWrapRebootProxy::getParam(int index)
{
    return cCoreCall(*this)->getParam(index);
}

std::string cPlugWrapRebootProxy::getParamAsText(int index, float value)
{
    return cCoreCall(*this)->getParamAsText(index, value);
}

void cPlugWrapRebootProxy::setParam(int index, float value)
{
    cCoreCall(*this)->setParam(index, value);
}

void cPlugWrapRebootProxy::prepare(int inputChannels, int outputChannels, float sampleRate, int maxBlockSize,
                                   bool nonRealtime)
{
    {
        // The lock covers only the record, not the core's own prepare, so doReboot waits for no
        // more than this copy.
        std::lock_guard<std::mutex> lock(fPrepareMutex);
        fPrepare = {inputChannels, outputChannels, sampleRate, maxBlockSize, nonRealtime, true};
    }
    cCoreCall(*this)->prepare(inputChannels, outputChannels, sampleRate, maxBlockSize, nonRealtime);
}

void cPlugWrapRebootProxy::updateTransport(float tempo, int timeSigNumerator, int timeSigDenominator, bool playing,
                                           double positionQuarterNotes, bool positionJumped)
{
    cCoreCall(*this)->updateTransport(tempo, timeSigNumerator, timeSigDenominator, playing, positionQuarterNotes,
                                      positionJumped);
}

void cPlugWrapRebootProxy::stopTransport()
{
    cCoreCall(*this)->stopTransport();
}

void cPlugWrapRebootProxy::process(int numSamples, float* const* channels, int inputChannels, int outputChannels,
                                   int midiEventCount, const PlugWrap::cMidiEvent* events)
{
    cCoreCall(*this)->process(numSamples, channels, inputChannels, outputChannels, midiEventCount, events);
}

void cPlugWrapRebootProxy::getState(PlugWrap::tStateMap& state)
{
    cCoreCall(*this)->getState(state);
}

void cPlugWrapRebootProxy::setState(const PlugWrap::tStateMap& state)
{
    cCoreCall(*this)->setState(state);
}

void cPlugWrapRebootProxy::idle()
{
    cCoreCall(*this)->idle();
    // The cCoreCall of the line above has already ended here, so this tick's own idle does not
    // hold back the release of a core that guiIdle retires.
    guiIdle();
}

std::string cPlugWrapRebootProxy::getWrapperType()
{
    return fHost ? fHost->getWrapperType() : std::string("cPlugWrapRebootProxy");
}

bool cPlugWrapRebootProxy::beginEditParam(int index)
{
    return fHost && fHost->beginEditParam(index);
}

void cPlugWrapRebootProxy::setEditParam(int index, float value)
{
    if (fHost)
        fHost->setEditParam(index, value);
}

void cPlugWrapRebootProxy::endEditParam(int index)
{
    if (fHost)
        fHost->endEditParam(index);
}

std::string cPlugWrapRebootProxy::getDescription()
{
    return fHost ? fHost->getDescription() : std::string("Unknown");
}

void cPlugWrapRebootProxy::reboot(PlugWrap::eRebootStyle style)
{
    // The style is stored before the flag, so whoever takes the flag finds this style or a later
    // one. Two requests between ticks give one reboot, with the last style.
    fRebootStyle.store(style);
    fRebootPending.store(true);
}

PlugWrap::iHost* cPlugWrapRebootProxy::getInnerHost()
{
    return fHost ? fHost->getInnerHost() : nullptr;
}

void cPlugWrapRebootProxy::guiDeleted()
{
    fGUIProxy = nullptr;
}

void cPlugWrapRebootProxy::guiIdle()
{
    // While a call may still be inside the core retired last time, a further reboot would release that core
    // under it: the request waits for the next tick.
    if (fRetireState.load() != kRetiredInUse && fRebootPending.exchange(false))
        doReboot();
    // When no call was inside the old core, doReboot has already reached this state and the
    // release happens in the same tick; otherwise a later tick does it.
    if (fRetireState.load() == kRetiredReleasable) {
        fRetiredGUI.reset();
        fRetiredPlug.reset();
        fRetireState.store(kNothingRetired);
    }
}

// The new view is made before anything is changed, so if createEditor throws, the editor keeps the
// old one. The old view is parked in fRetiredGUI instead of being destroyed here.
void cPlugWrapRebootProxy::replaceView(PlugWrap::iPlug& core)
{
    std::shared_ptr<PlugWrap::iGUI> view(core.createEditor(fHostGUI));
    fRetiredGUI = fGUIProxy->getGUI();
    fGUIProxy->setGUI(std::move(view));
    const int width = core.getWidth();
    const int height = core.getHeight();
    fGUIProxy->sizeChangeRealized(width, height);
    if (fHostGUI)
        fHostGUI->invalidate(0, 0, width, height);
}

void cPlugWrapRebootProxy::retire()
{
    // Must precede the fetch_or: from then on a leaving call may store kRetiredReleasable, and a
    // later store of kRetiredInUse would overwrite it and block both the release and further
    // reboots.
    fRetireState.store(kRetiredInUse);
    // With two calls inside, the word goes from 2 to kRetirePending + 2 and the second one to
    // leave completes the retirement. With none inside, nobody would leave, so it is completed
    // here.
    if ((fInProcess.fetch_or(kRetirePending) & ~kRetirePending) == 0)
        completeRetire();
}

void cPlugWrapRebootProxy::completeRetire()
{
    int lastOneLeft = kRetirePending;
    // Success also clears the pending mark. A failure needs no retry: either a call has entered
    // and will try again when it leaves, or another thread has already completed the retirement.
    if (fInProcess.compare_exchange_strong(lastOneLeft, 0))
        fRetireState.store(kRetiredReleasable);
}

void cPlugWrapRebootProxy::doReboot()
{
    const PlugWrap::eRebootStyle style = PlugWrap::normaliseRebootStyle(fRebootStyle.load());
    if (style == PlugWrap::eRebootNone)
        return;
    if (style == PlugWrap::eRebootGUIOnly) {
        // The core stays, so fRetiredPlug is not set and only the replaced view goes through the
        // retirement.
        if (fGUIProxy && fGUIProxy->getGUI())
            replaceView(*fPlugHolder);
        retire();
        return;
    }

    PlugWrap::tStateMap state;
    // The message thread's own holder keeps the old core alive, so no cCoreCall is needed. For
    // eRebootFresh the map stays empty and the new core keeps its initial state.
    if (style != PlugWrap::eRebootFresh)
        fPlugHolder->getState(state);
    // Done after the old core has given its state and before the new core is built.
    if (style == PlugWrap::eRebootRescanKeepState) {
        flushDravelGlobals();
        resetFileScanCache();
    }
    getDravelGlobals()->setRestarted(true);

    // The new core is built, prepared and given its state before it is published; other threads
    // keep calling the old one meanwhile. If the construction throws, the old core simply stays
    // current.
    std::shared_ptr<PlugWrap::iPlug> core = makeCore(this);
    cPrepareArgs prepared;
    {
        std::lock_guard<std::mutex> lock(fPrepareMutex);
        prepared = fPrepare;
    }
    if (prepared.prepared)
        core->prepare(prepared.inputChannels, prepared.outputChannels, prepared.sampleRate, prepared.maxBlockSize,
                      prepared.nonRealtime);
    // A state the new core refuses (a "StateVersion" that is no number) is not carried over; the new core keeps
    // what it applied before the refusal.
    if (!state.empty())
        applyStateCatchingVersion(*core, state);
    if (fGUIProxy && fGUIProxy->getGUI())
        replaceView(*core);

    // The order matters: fRetiredPlug must share the old core before fPlugHolder lets go of it, or
    // it would be destroyed under a running call. The exchange must come before retire, so that
    // calls entering after the mark can only load the new core.
    fRetiredPlug = fPlugHolder;
    fPlugHolder = core;
    fCurrentPlug.exchange(core.get());
    retire();
}

// The host is kept as a plain pointer and must outlive the proxy.
PlugWrap::iPlug* plugWrap_createInstance(PlugWrap::iHost* host)
{
    return new cPlugWrapRebootProxy(host);
}

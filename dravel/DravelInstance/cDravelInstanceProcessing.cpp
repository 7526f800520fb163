// Rendering: the host's blocks through process, the instance thread's offline batches through run, and the
// render state that lets only one of them drive the engine at a time.

#include "dravel/DravelInstance/InstanceLoggingContext.h"
#include "dravel/DravelInstance/cDravelInstance.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelHelpers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

using VemiThreads::AtomicInt;

namespace {

// The process measurement has no clock: both readings are the same constant, so every duration is 0.
constexpr int64_t kMeasureReading = 1;

int roundUpToBatch(int samples)
{
    return (samples + 63) / 64 * 64;
}

int latencyOf(float value, float sampleRate)
{
    if (value >= 0.0f)
        return static_cast<int>(value * sampleRate + 0.5f);
    if (value > -1.0f)
        return roundUpToBatch(static_cast<int>(0.5f - value * sampleRate));
    return roundUpToBatch(static_cast<int>(0.5f - value * 64.0f));
}

void alertException(const char* operation)
{
    QIM::alertCaughtException(std::string("cDravelInstance::") + operation);
}

QIM::cInstancedCounters gPrepareCounters;
QIM::cInstancedCounters gUpdateTransportCounters;
QIM::cInstancedCounters gStopTransportCounters;
QIM::cInstancedCounters gProcessCounters;

} // namespace

void cDravelInstance::prepare(int numInputs, int numOutputs, float sampleRate, int maxBlockSize, bool nonRealtime)
{
    cInstanceLoggingContext context(fStore, gPrepareCounters, "prepare");
    fNumInputs.store(numInputs, std::memory_order_relaxed);
    fNumOutputs.store(numOutputs, std::memory_order_relaxed);
    if (!fAudioEngine)
        return;
    // The engine must not prepare while the offline thread (or the host) is inside its process.
    const bool held = holdRenderState();
    try {
        fAudioEngine->prepare(numInputs, numOutputs, sampleRate, maxBlockSize, nonRealtime);
    } catch (...) {
        alertException("prepare");
    }
    fEngineCallsEnded.fetch_add(1, std::memory_order_release);
    releaseRenderState(held);
}

bool cDravelInstance::holdRenderState()
{
    // Taken as a renderer takes it. Nobody renders once the state is 4 or more.
    fPreparesWaiting.fetch_add(1, std::memory_order_seq_cst);
    bool held = false;
    while (!(held = AtomicInt::swapIfEqual(&fRenderState, 0, 1) || AtomicInt::swapIfEqual(&fRenderState, 2, 3)) &&
           getRenderState() < 4)
        VemiThreads::Thread::sleep(1);
    fPreparesWaiting.fetch_sub(1, std::memory_order_seq_cst);
    return held;
}

void cDravelInstance::releaseRenderState(bool held)
{
    // The state found, unless offline rendering was switched meanwhile: then the state it asked for.
    if (held)
        __atomic_store_n(&fRenderState, __atomic_load_n(&fPendingRenderState, __ATOMIC_ACQUIRE), __ATOMIC_RELEASE);
}

void cDravelInstance::runWithRenderStateHeld(const std::function<void()>& work)
{
    const bool held = holdRenderState();
    struct cRelease
    {
        cDravelInstance& instance;
        bool held;
        ~cRelease() { instance.releaseRenderState(held); }
    } release{*this, held};
    work();
}

void cDravelInstance::updateTransport(float tempo, int numerator, int denominator, bool playing,
                                      double positionInQuarterNotes, bool positionJumped)
{
    cInstanceLoggingContext context(fStore, gUpdateTransportCounters, "updateTransport");
    if (fAudioEngine)
        fAudioEngine->updateTransport(tempo, numerator, denominator, playing, positionInQuarterNotes, positionJumped);
}

void cDravelInstance::stopTransport()
{
    cInstanceLoggingContext context(fStore, gStopTransportCounters, "stopTransport");
    if (fAudioEngine)
        fAudioEngine->stopTransport();
}

void cDravelInstance::process(int numSamples, float* const* channels, int numInputs, int numOutputs, int numMidiEvents,
                              const PlugWrap::cMidiEvent* events)
{
    cInstanceLoggingContext context(fStore, gProcessCounters, "process");
    if (!AtomicInt::swapIfEqual(&fRenderState, 0, 1))
        return;
    processI(numSamples, channels, numInputs, numOutputs, numMidiEvents, events);
    const int pending = __atomic_load_n(&fPendingRenderState, __ATOMIC_ACQUIRE);
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "online audio render pending process state: %d", pending);
    __atomic_store_n(&fRenderState, pending, __ATOMIC_RELEASE);
}

void cDravelInstance::takeHistoryStep()
{
    const int index = (static_cast<int>(fStore->getFloat(fProcessTimeHistory.mainId)) + 1) % kProcessTimeHistorySize;
    fStore->setFloat(fProcessTimeHistory.elementIds[index], 0.0f);
    fStore->setFloat(fProcessTimeHistory.mainId, static_cast<float>(index));
    fMeasuredBlocks = 0;
    fMeasuredTotal = 0;
    fMeasuredMax = 0;
}

void cDravelInstance::closeMeasurement()
{
    if (!fMeasurePerformance || fMeasureNesting <= 0)
        return;
    if (--fMeasureNesting > 0)
        return;
    const int64_t duration = kMeasureReading - fMeasureStart;
    fMeasuredTotal += duration;
    ++fMeasuredBlocks;
    fMeasuredMax = std::max(fMeasuredMax, duration);
    fMeasureStart = 0;
}

void cDravelInstance::processI(int numSamples, float* const* channels, int numInputs, int numOutputs, int numMidiEvents,
                               const PlugWrap::cMidiEvent* events)
{
    if (fMeasurePerformance) {
        if (fMeasuredBlocks >= kBlocksPerHistoryStep)
            takeHistoryStep();
        if (fMeasureNesting++ == 0)
            fMeasureStart = kMeasureReading;
    }
    try {
        // A boot that failed before the handle was made leaves nothing queued.
        if (fQueuedObserverHandle)
            fStore->processNotifications(fQueuedObserverHandle);
        if (fLua)
            fLua->sendNotifications(1, 0.0f);
        if (fAudioEngine)
            fAudioEngine->process(numSamples, channels, numInputs, numOutputs, numMidiEvents, events);
    } catch (...) {
        fEngineCallsEnded.fetch_add(1, std::memory_order_release);
        closeMeasurement();
        alertException("process");
        return;
    }
    fEngineCallsEnded.fetch_add(1, std::memory_order_release);
    closeMeasurement();
}

void cDravelInstance::run()
{
    if (getRenderState() > 3)
        return;
    // The offline buffer set: channels of one batch each, back to back, then the pointers into them.
    void* block = nullptr;
    float** pointers = nullptr;
    int channelCount = -1;
    const size_t sampleBytes = sizeof(float) * kOfflineBatchFrames;
    bool owned = false;
    while (getRenderState() < 4) {
        // Only this thread leaves state 2, so when a batch ends with 2 pending it keeps state 3 and goes on: the
        // store of 2 and the exchange back to 3 would be two fenced writes with no reader to tell them apart.
        // A waiting prepare goes first.
        if (!owned &&
            (fPreparesWaiting.load(std::memory_order_seq_cst) > 0 || !AtomicInt::swapIfEqual(&fRenderState, 2, 3))) {
            VemiThreads::Thread::sleep(1);
            continue;
        }
        QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
        scope("%s", "offline audio render");
        const int inputs = fNumInputs.load(std::memory_order_relaxed);
        const int outputs = fNumOutputs.load(std::memory_order_relaxed);
        const int count = std::max(inputs, outputs);
        if (!block || count > channelCount) {
            free(block);
            block = malloc(sampleBytes * count + sizeof(float*) * count + 1);
            channelCount = count;
            auto* samples = static_cast<char*>(block);
            pointers = reinterpret_cast<float**>(samples + sampleBytes * channelCount);
            for (int i = 0; i < channelCount; ++i)
                pointers[i] = reinterpret_cast<float*>(samples + sampleBytes * i);
        }
        memset(block, 0, sampleBytes * channelCount);
        processI(kOfflineBatchFrames, pointers, inputs, outputs, 0, nullptr);
        const int pending = __atomic_load_n(&fPendingRenderState, __ATOMIC_ACQUIRE);
        if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "offline audio render pending process state: %d", pending);
        owned = pending == 2 && fPreparesWaiting.load(std::memory_order_seq_cst) == 0;
        if (!owned)
            __atomic_store_n(&fRenderState, pending, __ATOMIC_RELEASE);
    }
    free(block);
}

void cDravelInstance::keepUntilEngineStopped(std::shared_ptr<void> objects)
{
    fKeptForEngine.push_back({std::move(objects), fEngineCallsEnded.load(std::memory_order_acquire)});
    releaseKeptForEngine();
}

void cDravelInstance::releaseKeptForEngine()
{
    if (fKeptForEngine.empty())
        return;
    // The hand-over emptied its values before it came here. Read with a read-modify-write, so that a renderer
    // that takes the render state after this point (its own read-modify-write) reads them empty.
    const int state = __atomic_fetch_add(&fRenderState, 0, __ATOMIC_SEQ_CST);
    const bool betweenCalls = state == 0 || state == 2;
    const uint64_t ended = fEngineCallsEnded.load(std::memory_order_acquire);
    std::erase_if(fKeptForEngine, [&](const cKeptForEngine& kept) { return betweenCalls || ended > kept.callsEnded; });
}

void cDravelInstance::setOfflineRendering(bool on)
{
    const int state = on ? 2 : 0;
    AtomicInt::assign(&fPendingRenderState, state);
    AtomicInt::swapIfEqual(&fRenderState, 0, state);
}

int cDravelInstance::getLatencySamples(float sampleRate)
{
    // A failed boot may have left no store, or one without room for the latency values: only the batch counts.
    if (fBootFailed)
        return kOfflineBatchFrames;
    const int first = Model::getOrCreateFloat(fStore, "PluginLatency", false, 0.0f);
    int total = latencyOf(fStore->getFloat(first), sampleRate);
    for (int i = 2; i <= 9; ++i) {
        const int id = fStore->nameToId(("PluginLatency" + std::to_string(i)).c_str());
        if (id == -1)
            break;
        total += latencyOf(fStore->getFloat(id), sampleRate);
    }
    total += kOfflineBatchFrames;
    fStore->setFloat(Model::getOrCreateFloat(fStore, "PluginLatencySamples", false, 0.0f), static_cast<float>(total));
    QIM::trace(QIM::INFO, "PluginLatencySamples %d", total);
    return total;
}

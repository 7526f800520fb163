// The engine's render path: process exchanges host frames with the engine's two batches and renders a batch
// whenever 64 frames have been collected, so the engine adds exactly 64 frames of latency; RenderOneBatch is one
// batch of the graph. Nothing here allocates or takes a lock.

#include "dravel/DravelAudioEngine/cDravelAudioEngine.h"
#include "platform/audio/BlockSystem/cFlushDenormals.h"
#include "platform/audio/api/cDriveManager.h"
#include "platform/common/LogUtils.h"
#include "platform/common/QueuedTraces.h"
#include "platform/kits/Diluculum/LuaValue.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kBatchFrames = Block::kFramesPerBatch;
// The test modes of "ProcessDriveMul" render at most this many frames per call, whatever a script wrote.
constexpr int64_t kMaxMappedFrames = 65536;

void copyScaled(float* destination, const float* source, int32_t n, float scale)
{
    if (scale == 1.0f) {
        std::memcpy(destination, source, static_cast<size_t>(n) * sizeof(float));
        return;
    }
    for (int32_t i = 0; i < n; ++i)
        destination[i] = source[i] * scale;
}

// The output batch's audible value is sample x gain; a silent batch already holds zeros.
float hostScale(const Block::cAudioBatchBuffer& batch)
{
    return batch.fGain == 0.0f ? 1.0f : batch.fGain;
}

} // namespace

void cDravelAudioEngine::process(int32_t numSamples, float* const* channels, int32_t numInputs, int32_t numOutputs,
                                 int32_t numMidiEvents, const PlugWrap::cMidiEvent* midiEvents)
{
    (void)numMidiEvents;
    (void)midiEvents;
    const cFlushDenormals flushDenormals;
    // This thread must not wait: its trace lines, the blocks' included, are written out by another thread.
    const QIM::cQueuedTraceScope queuedTraces;
    numSamples = std::max(numSamples, 0);
    if (channels == nullptr)
        numInputs = numOutputs = 0;
    numInputs = std::max(numInputs, 0);
    numOutputs = std::max(numOutputs, 0);

    // Scripts write the value: NaN, infinities and huge values saturate.
    const int32_t multiplier = Diluculum::truncateToInt(static_cast<float>(fProcessDriveMul));
    // A call without host frames renders nothing, in every mode: there is no host frame to map engine frames to.
    int32_t frames = 0;
    if (numSamples > 0) {
        if (multiplier == 1)
            frames = numSamples;
        else if (multiplier > 0)
            frames = static_cast<int32_t>(std::min(int64_t{multiplier} * numSamples, kMaxMappedFrames));
        else if (multiplier < 0)
            frames = static_cast<int32_t>(std::min(-int64_t{multiplier}, kMaxMappedFrames));
        else
            // minstd_rand gives 1 .. 2^31 - 2: times 2^-31 times 1024, truncated, plus 1.
            frames = static_cast<int32_t>(fFrameCountRandom() >> 21) + 1;
    }
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "process numSamples %d", frames);

    if (fStore->getFloat(fIdNumInChannels) != static_cast<float>(numInputs) ||
        fStore->getFloat(fIdNumOutChannels) != static_cast<float>(numOutputs)) {
        fStore->setFloat(fIdNumInChannels, static_cast<float>(numInputs));
        fStore->setFloat(fIdNumOutChannels, static_cast<float>(numOutputs));
        QIM::trace(QIM::ERROR, "Channel config changed during process: %d In -> %d Out", numInputs, numOutputs);
    }

    const bool playing = stepTransport(frames);

    if (!fSyncEveryBatch)
        sendLuaNotifications();

    // Bounded by the batches as well, so that a prepare that failed half-way cannot send a copy past them.
    const int32_t activeIn = std::min({fRootNumInputs, numInputs, fInputBatch.fCapacity});
    const int32_t activeOut = std::min({fRootNumOutputs, numOutputs, fOutputBatch.fNumChannels});
    for (int32_t p = 0; p < frames;) {
        if (fFillCount >= kBatchFrames) {
            if (fSyncEveryBatch)
                sendLuaNotifications();
            // A throw leaves the fill count at 64: the next call renders this batch again first.
            RenderOneBatch();
            fFillCount = 0;
        }
        const int32_t n = std::min(frames - p, kBatchFrames - fFillCount);
        if (multiplier == 1)
            exchangeChunk(channels, p, n, numOutputs, activeIn, activeOut);
        else
            exchangeChunkMapped(channels, p, n, numSamples, frames, activeIn, activeOut);
        fFillCount += n;
        if (playing)
            fStore->setFloat(fIdHostPosition,
                             static_cast<float>(fStore->getFloat(fIdHostPosition) + n * fTicksPerFrame));
        p += n;
    }
}

void cDravelAudioEngine::exchangeChunk(float* const* channels, int32_t p, int32_t n, int32_t numOutputs,
                                       int32_t activeIn, int32_t activeOut)
{
    const int32_t f = fFillCount;
    for (int32_t k = 0; k < activeIn; ++k) {
        float* batch = fInputBatch.fChannels[k] + f;
        if (const float* host = channels[k])
            std::memcpy(batch, host + p, static_cast<size_t>(n) * sizeof(float));
        else
            std::memset(batch, 0, static_cast<size_t>(n) * sizeof(float));
    }
    fInputBatch.fNumChannels = activeIn;

    const float scale = hostScale(fOutputBatch);
    if (numOutputs == 1 && fRootNumOutputs == 2 && fOutputBatch.fNumChannels >= 2) {
        if (float* host = channels[0]) {
            const float* left = fOutputBatch.fChannels[0] + f;
            const float* right = fOutputBatch.fChannels[1] + f;
            for (int32_t i = 0; i < n; ++i)
                host[p + i] = 0.5f * (left[i] + right[i]) * scale;
        }
        return;
    }
    for (int32_t k = 0; k < numOutputs; ++k) {
        float* host = channels[k];
        if (host == nullptr)
            continue;
        if (k < activeOut)
            copyScaled(host + p, fOutputBatch.fChannels[k] + f, n, scale);
        else
            std::memset(host + p, 0, static_cast<size_t>(n) * sizeof(float));
    }
}

void cDravelAudioEngine::exchangeChunkMapped(float* const* channels, int32_t p, int32_t n, int32_t numSamples,
                                             int32_t frames, int32_t activeIn, int32_t activeOut)
{
    const int32_t f = fFillCount;
    // In 64 bits: (p + i) x numSamples overflows 32 bits for long calls.
    const auto hostFrame = [&](int32_t i) { return static_cast<size_t>((int64_t{p} + i) * numSamples / frames); };
    for (int32_t k = 0; k < activeIn; ++k)
        if (const float* host = channels[k])
            for (int32_t i = 0; i < n; ++i)
                fInputBatch.fChannels[k][f + i] = host[hostFrame(i)];
    const float scale = hostScale(fOutputBatch);
    for (int32_t k = 0; k < activeOut; ++k)
        if (float* host = channels[k])
            for (int32_t i = 0; i < n; ++i)
                host[hostFrame(i)] = fOutputBatch.fChannels[k][f + i] * scale;
}

void cDravelAudioEngine::RenderOneBatch()
{
    const int32_t timeStamp = fBatchTimeStamp;
    fStore->setFloat(fIdTimeStamp, static_cast<float>(timeStamp));

    if (fHasProcessFunction && fLua)
        fLua->callFunction("process");

    fMonitorSetCountMax = static_cast<float>(
        std::max(Diluculum::truncateToInt(static_cast<float>(fMonitorSetCountMax)), fStore->getMonitoredSetCount()));
    fMonitorGetCountMax = static_cast<float>(
        std::max(Diluculum::truncateToInt(static_cast<float>(fMonitorGetCountMax)), fStore->getMonitoredGetCount()));
    fStore->resetMonitoredSetCount();
    fStore->resetMonitoredGetCount();

    fOutputBatch.fGain = 0.0f;
    // A root without "outAudio": silence, and nothing else happens, the time stamp included.
    if (fOutputConnection.fFrom == nullptr) {
        fOutputBatch.clear();
        return;
    }

    fInputBatch.fGain = 0.0f;
    fInputBatch.fTimeStamp = timeStamp;
    if (fAudioInBlock)
        fAudioInBlock->wakeUp(0, timeStamp);

    fStore->processNotifications(fObserverHandle2);
    fStore->processNotifications(fObserverHandle1);

    for (const Block::cDriveEntry& entry : fDriveManager->getDriveList())
        if (entry.fActive)
            entry.fProcessor->drive(timeStamp);

    Block::cConnection& source = fDebugMonitorConnection.fFrom != nullptr ? fDebugMonitorConnection : fOutputConnection;
    source.fActive = true;
    fOutputBatch.fTimeStamp = timeStamp;
    source.fFrom->process(source.fFromPort, fOutputBatch);
    if (fOutputBatch.fGain == 0.0f)
        source.fActive = false;

    fBatchTimeStamp = (timeStamp + kBatchFrames) & 0xFFFFFF;
    if (fBatchTimeStamp == 0) {
        const float high = fStore->getFloat(fIdTimeStampHigh) + 1.0f;
        if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "TimeStamp wrapped: %f", static_cast<double>(high));
        fStore->setFloat(fIdTimeStampHigh, high);
    }

    if (fOutputBatch.fGain == 0.0f)
        fOutputBatch.clear();
}

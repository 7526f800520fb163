/*
 * Supplies test doubles that record or hold calls instead of doing real work. The recording host
 * turns parameter edits and reboots into text lines under a mutex. The engine and GUI doubles
 * report into shared objects, and the registration objects install factories for them on
 * construction and clear these on destruction. An engine's process() runs into the latch, where it
 * waits while a test keeps the latch closed.
 */
#include "tests/support/instance/InstanceDoubles.h"

#include <chrono>
#include <cstdio>
#include <set>

namespace DravelTest {

bool cRecordingHost::beginEditParam(int index)
{
    record("begin " + std::to_string(index));
    return true;
}

void cRecordingHost::setEditParam(int index, float value)
{
    char text[64];
    // %g drops trailing zeros, so index 3 with value 0.5 reads "set 3 0.5".
    snprintf(text, sizeof(text), "set %d %g", index, static_cast<double>(value));
    record(text);
}

void cRecordingHost::endEditParam(int index)
{
    record("end " + std::to_string(index));
}

void cRecordingHost::reboot(PlugWrap::eRebootStyle style)
{
    record("reboot " + std::to_string(static_cast<int>(style)));
}

// Returns a copy, so the caller can inspect it while other threads go on recording.
std::vector<std::string> cRecordingHost::events() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fEvents;
}

void cRecordingHost::clear()
{
    std::lock_guard<std::mutex> lock(fMutex);
    fEvents.clear();
}

void cRecordingHost::record(std::string line)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fEvents.push_back(std::move(line));
}

// Calls already waiting stay held, and later ones stop in enter() until open().
void cEngineLatch::close()
{
    std::lock_guard<std::mutex> lock(fMutex);
    fClosed = true;
}

void cEngineLatch::open()
{
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fClosed = false;
    }
    // Notified after the lock is released, so woken threads need not wait for this one to give it
    // up.
    fChanged.notify_all();
}

// Returns false on timeout. Calls are counted before they block, so this can succeed while the
// latch still holds them.
bool cEngineLatch::waitForProcessCalls(int count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(fMutex);
    return fChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return fProcessCalls >= count; });
}

void cEngineLatch::enter(int numSamples, float* const* channels, int numInputs, int numOutputs)
{
    // A nonzero previous value means another call has not left yet.
    if (fInside.fetch_add(1) != 0)
        ++overlaps;
    const int count = std::max(numInputs, numOutputs);
    std::set<float*> distinct;
    bool dirty = false;
    for (int k = 0; k < count; ++k) {
        distinct.insert(channels[k]);
        for (int i = 0; i < numSamples; ++i)
            dirty = dirty || channels[k][i] != 0.0f;
    }
    // Each channel must have its own buffer and arrive silent, inputs as well as outputs.
    if (dirty || static_cast<int>(distinct.size()) != count)
        ++dirtyCalls;
    // Leaves a nonzero mark, so a buffer passed in again without being cleared counts as dirty.
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < numSamples; ++i)
            channels[k][i] = 1.0f;
    lastSamples = numSamples;
    lastInputs = numInputs;
    lastOutputs = numOutputs;

    // The lock is taken only after the buffers and last values are written, so a test woken by the
    // count finds them filled in.
    std::unique_lock<std::mutex> lock(fMutex);
    ++fProcessCalls;
    fChanged.notify_all();
    // There is no timeout: a closed latch blocks the calling thread until open().
    fChanged.wait(lock, [&] { return !fClosed; });
    --fInside;
}

namespace {

class cLatchedEngine : public iAudioEngine
{
public:
    explicit cLatchedEngine(std::shared_ptr<cEngineLatch> latch) : fLatch(std::move(latch)) { ++fLatch->made; }

    void init(const Model::pStore&, const std::shared_ptr<Model::iObserverHandle>&,
              const std::shared_ptr<Model::iObserverHandle>&, const Block::pDriveManager&) override
    {}
    int flush() override { return 0; }
    void updateTransport(float, int32_t, int32_t, bool, double, bool) override {}
    void stopTransport() override {}
    void prepare(int32_t, int32_t, float, int32_t, bool) override { ++fLatch->prepareCalls; }
    void process(int32_t numSamples, float* const* channels, int32_t numInputs, int32_t numOutputs, int32_t,
                 const PlugWrap::cMidiEvent*) override
    {
        fLatch->enter(numSamples, channels, numInputs, numOutputs);
    }
    Block::pBlockFactory getBlockFactory() override { return nullptr; }
    Block::pBlock getRootBlock() override { return nullptr; }

private:
    // Shared ownership keeps the latch alive for an engine that outlasts its registration.
    std::shared_ptr<cEngineLatch> fLatch;
};

class cFakeGUI : public iGGUI
{
public:
    explicit cFakeGUI(std::shared_ptr<cGUICounts> counts) : fCounts(std::move(counts)) { ++fCounts->made; }
    // The counts are shared, so a test can still read them once the GUI is gone.
    ~cFakeGUI() override { ++fCounts->destroyed; }

    int flush() override
    {
        ++fCounts->flush;
        return fCounts->flushResult;
    }
    void init(const Model::pStore&, const std::shared_ptr<Model::iObserverHandle>&,
              const std::shared_ptr<Model::iObserverHandle>&, const Block::pDriveManager&, iDravelInstance*) override
    {
        ++fCounts->init;
    }
    void idle() override { ++fCounts->idle; }
    PlugWrap::iGUI* openWindow(PlugWrap::iHost*, PlugWrap::iHostGUI*) override
    {
        ++fCounts->openWindow;
        return nullptr;
    }

private:
    std::shared_ptr<cGUICounts> fCounts;
};

} // namespace

cLatchedEngineRegistration::cLatchedEngineRegistration()
{
    // The lambda holds its own reference to the latch, and all engines it makes share that one.
    setAudioEngineFactory([latch = fLatch] { return std::make_unique<cLatchedEngine>(latch); });
}

cLatchedEngineRegistration::~cLatchedEngineRegistration()
{
    // Sets an empty factory rather than restoring an earlier one, so overlapping registrations
    // would clear each other's.
    setAudioEngineFactory({});
}

cFakeGUIRegistration::cFakeGUIRegistration()
{
    setGUIFactory([counts = fCounts] { return std::make_unique<cFakeGUI>(counts); });
}

cFakeGUIRegistration::~cFakeGUIRegistration()
{
    setGUIFactory({});
}

} // namespace DravelTest

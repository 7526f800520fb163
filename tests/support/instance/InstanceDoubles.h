#pragma once
// Test doubles around a plug-in instance: a host that records what the instance asks of it, an engine that counts
// and can hold its process calls at a latch, and a GUI object factory whose objects count their calls.

#include "dravel/DravelInstance/iGGUI.h"
#include "platform/PlugWrap/PlugWrap.h"
#include "platform/audio/api/iAudioEngine.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace DravelTest {

class cFakeHost : public PlugWrap::iHost
{
public:
    bool beginEditParam(int) override { return true; }
    void setEditParam(int, float) override {}
    void endEditParam(int) override {}
    std::string getWrapperType() override { return PlugWrap::kWrapperTypeStandalone; }
    std::string getDescription() override { return "test host"; }
    void reboot(PlugWrap::eRebootStyle style) override { reboots.push_back(style); }
    PlugWrap::iHost* getInnerHost() override { return this; }

    std::vector<PlugWrap::eRebootStyle> reboots; // owned by the message thread
};

// A host that records every gesture and reboot the instance sends, as lines "begin 0", "set 0 0.5", "end 0" and
// "reboot 2", from any thread. The wrapper type is set before the instance is made.
class cRecordingHost : public PlugWrap::iHost
{
public:
    bool beginEditParam(int index) override;
    void setEditParam(int index, float value) override;
    void endEditParam(int index) override;
    std::string getWrapperType() override { return wrapperType; }
    std::string getDescription() override { return "recording host"; }
    void reboot(PlugWrap::eRebootStyle style) override;
    PlugWrap::iHost* getInnerHost() override { return this; }

    std::vector<std::string> events() const;
    void clear();

    std::string wrapperType = PlugWrap::kWrapperTypeStandalone;

private:
    void record(std::string line);

    mutable std::mutex fMutex;
    std::vector<std::string> fEvents; // guarded by fMutex
};

// What the latched engines of one registration saw. Process calls count on entry; while the latch is closed they
// wait inside the call until it opens.
class cEngineLatch
{
public:
    void close();
    void open();
    // Waits until count process calls have entered; false after timeoutMs.
    bool waitForProcessCalls(int count, int timeoutMs = 10000);
    int processCalls() const { return fProcessCalls.load(); }

    void enter(int numSamples, float* const* channels, int numInputs, int numOutputs);

    // Of the last process call.
    std::atomic<int> lastSamples{-1};
    std::atomic<int> lastInputs{-1};
    std::atomic<int> lastOutputs{-1};
    // Process calls whose channels were not all zero on entry, or not distinct.
    std::atomic<int> dirtyCalls{0};
    std::atomic<int> made{0};
    std::atomic<int> prepareCalls{0};
    // Process calls that began while another was still running.
    std::atomic<int> overlaps{0};

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fClosed = false; // guarded by fMutex
    std::atomic<int> fProcessCalls{0};
    std::atomic<int> fInside{0};
};

// Makes AudioEngine_createInstance return latched engines for the registration's life. The engines scribble
// over the channels they render so that the next call can tell whether they were cleared.
class cLatchedEngineRegistration
{
public:
    cLatchedEngineRegistration();
    ~cLatchedEngineRegistration();
    cLatchedEngineRegistration(const cLatchedEngineRegistration&) = delete;
    cLatchedEngineRegistration& operator=(const cLatchedEngineRegistration&) = delete;

    cEngineLatch& latch() { return *fLatch; }

private:
    std::shared_ptr<cEngineLatch> fLatch = std::make_shared<cEngineLatch>();
};

struct cGUICounts
{
    int made = 0;
    int destroyed = 0;
    int init = 0;
    int flush = 0;
    int idle = 0;
    int openWindow = 0;
    // What flush answers; a non-zero value keeps the boot's settle loop going.
    int flushResult = 0;
};

// Makes GUI_createInstance return counting GUI objects for the registration's life. Message thread only.
class cFakeGUIRegistration
{
public:
    cFakeGUIRegistration();
    ~cFakeGUIRegistration();
    cFakeGUIRegistration(const cFakeGUIRegistration&) = delete;
    cFakeGUIRegistration& operator=(const cFakeGUIRegistration&) = delete;

    cGUICounts& counts() { return *fCounts; }

private:
    std::shared_ptr<cGUICounts> fCounts = std::make_shared<cGUICounts>();
};

} // namespace DravelTest

#pragma once
// A core that stands in for the framework's instance behind the reboot proxy: it records the calls it gets, keeps a
// plain state map, offers the parameters a test sets up, and can be made to block inside process or to refuse a
// state. cFakeCoreFactory installs the maker of these cores for its life and keeps the record of all of them.
// Header-only, so that the concurrency tests can use it too.

#include "platform/PlugWrap/JUCE/cPlugWrapRebootProxy.h"
#include "platform/PlugWrap/PlugWrap.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace DravelTest {

struct cFakeParam
{
    std::string name;
    float defaultValue = 0.0f;
    int steps = 0;
};

class cFakeCoreFactory;

// A view that counts the calls made on it and tells when it is deleted.
class cFakeView : public PlugWrap::iGUI
{
public:
    explicit cFakeView(std::atomic<int>& liveViews) : fLive(liveViews) { ++fLive; }
    ~cFakeView() override { --fLive; }
    void mouseMove(float, float) override { ++calls; }
    void mouseDown(PlugWrap::eButton) override { ++calls; }
    void mouseUp(PlugWrap::eButton) override { ++calls; }
    void mouseWheelMove(float, float, bool) override { ++calls; }
    bool keyEvent(PlugWrap::eKeyEventType, const std::string&) override { return ++calls > 0; }
    void draw(int, int, int, int, std::vector<PlugWrap::cPixelDataRect>&, float, bool&) override { ++calls; }
    void filesDropped(const std::vector<std::wstring>&) override { ++calls; }
    void textEditorTextChanged(const std::wstring&, bool) override { ++calls; }
    void sizeChangeRealized(int width, int height) override { sizes.emplace_back(width, height); }
    void setOpenGLEnabled(bool) override { ++calls; }

    int calls = 0;
    std::vector<std::pair<int, int>> sizes;

private:
    std::atomic<int>& fLive;
};

class cFakeCore : public PlugWrap::iPlug
{
public:
    cFakeCore(cFakeCoreFactory& factory, PlugWrap::iHost* host, int number);
    ~cFakeCore() override;

    bool hasEditor() override { return true; }
    PlugWrap::iGUI* createEditor(PlugWrap::iHostGUI*) override;
    int getWidth() override { return 300 + fNumber; }
    int getHeight() override { return 200 + fNumber; }
    float getZoom() override { return 1.0f; }
    float getIdleRate() override;
    int getParamCount() override;
    const char* getParamName(int index) override;
    float getParamDefault(int index) override;
    int getParamSteps(int index) override;
    int getLatencySamples(float sampleRate) override;
    bool isUsingLegacyAutomationParamIds() override { return true; }
    float getParam(int index) override { return index == 0 ? fParam0.load() : 0.0f; }
    std::string getParamAsText(int index, float value) override;
    void setParam(int index, float value) override;
    void prepare(int inputs, int outputs, float sampleRate, int maxBlockSize, bool nonRealtime) override;
    void updateTransport(float tempo, int numerator, int denominator, bool playing, double ppq, bool jumped) override;
    void stopTransport() override { record("stopTransport"); }
    void process(int numSamples, float* const* channels, int inputs, int outputs, int midiEventCount,
                 const PlugWrap::cMidiEvent* events) override;
    void getState(PlugWrap::tStateMap& state) override;
    void setState(const PlugWrap::tStateMap& state) override;
    void idle() override { record("idle"); }

    int number() const { return fNumber; }
    PlugWrap::iHost* host() const { return fHost; }
    // Message-thread record of the calls, "name(args)".
    std::vector<std::string> calls() const;
    void record(const std::string& call);

    PlugWrap::tStateMap fState;
    std::atomic<float> fParam0{0.0f};
    // What the last process call got.
    std::vector<PlugWrap::cMidiEvent> fEvents;
    std::vector<float*> fChannels;
    int fInputs = -1;
    int fOutputs = -1;
    int fProcessCalls = 0;

private:
    cFakeCoreFactory& fFactory;
    PlugWrap::iHost* fHost;
    int fNumber;
    mutable std::mutex fMutex;
    std::vector<std::string> fCalls; // guarded by fMutex
};

class cFakeCoreFactory
{
public:
    cFakeCoreFactory();
    ~cFakeCoreFactory();
    cFakeCoreFactory(const cFakeCoreFactory&) = delete;
    cFakeCoreFactory& operator=(const cFakeCoreFactory&) = delete;

    // The newest core still alive, or null.
    cFakeCore* latest() const;
    cFakeCore* core(int number) const;
    bool isAlive(int number) const;

    // Set before the cores are made (they read them when asked).
    std::vector<cFakeParam> params;
    float idleRate = 60.0f;
    int latency = 0;
    PlugWrap::tStateMap bootState{{"Volume", "0.5"}};
    // The next core's construction throws this text when not empty.
    std::string throwOnCreate;
    // setState throws std::invalid_argument for a "StateVersion" that is no number, after applying the entries
    // before it in key order.
    bool checkStateVersion = true;
    // Called at the start of every process call, on the calling thread.
    std::function<void(cFakeCore&)> onProcess;

    std::atomic<int> made{0};
    std::atomic<int> liveViews{0};

private:
    friend class cFakeCore;
    void add(cFakeCore* core);
    void remove(cFakeCore* core);

    mutable std::mutex fMutex;
    std::vector<cFakeCore*> fLive; // guarded by fMutex
};

// A gate an audio-thread call waits at until the test opens it.
class cGate
{
public:
    void close();
    void open();
    void waitHere();
    // True once a caller waits at the gate; false after timeoutMs.
    bool waitForWaiter(int timeoutMs = 10000);

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fClosed = false; // guarded by fMutex
    int fWaiting = 0;     // guarded by fMutex
};

inline cFakeCore::cFakeCore(cFakeCoreFactory& factory, PlugWrap::iHost* host, int number)
    : fState(factory.bootState), fFactory(factory), fHost(host), fNumber(number)
{
    fFactory.add(this);
}

inline cFakeCore::~cFakeCore()
{
    fFactory.remove(this);
}

inline PlugWrap::iGUI* cFakeCore::createEditor(PlugWrap::iHostGUI*)
{
    record("createEditor");
    return new cFakeView(fFactory.liveViews);
}

inline float cFakeCore::getIdleRate()
{
    return fFactory.idleRate;
}

inline int cFakeCore::getParamCount()
{
    return static_cast<int>(fFactory.params.size());
}

inline const char* cFakeCore::getParamName(int index)
{
    return fFactory.params.at(static_cast<size_t>(index)).name.c_str();
}

inline float cFakeCore::getParamDefault(int index)
{
    return fFactory.params.at(static_cast<size_t>(index)).defaultValue;
}

inline int cFakeCore::getParamSteps(int index)
{
    return fFactory.params.at(static_cast<size_t>(index)).steps;
}

inline int cFakeCore::getLatencySamples(float)
{
    return fFactory.latency;
}

inline std::string cFakeCore::getParamAsText(int index, float value)
{
    return "p" + std::to_string(index) + "=" + std::to_string(value).substr(0, 4);
}

inline void cFakeCore::setParam(int index, float value)
{
    if (index == 0)
        fParam0.store(value);
    record("setParam(" + std::to_string(index) + "," + std::to_string(value).substr(0, 4) + ")");
}

inline void cFakeCore::prepare(int inputs, int outputs, float sampleRate, int maxBlockSize, bool nonRealtime)
{
    record("prepare(" + std::to_string(inputs) + "," + std::to_string(outputs) + "," +
           std::to_string(static_cast<int>(sampleRate)) + "," + std::to_string(maxBlockSize) + "," +
           std::to_string(nonRealtime ? 1 : 0) + ")");
}

inline void cFakeCore::updateTransport(float tempo, int numerator, int denominator, bool playing, double ppq,
                                       bool jumped)
{
    char text[128];
    std::snprintf(text, sizeof text, "updateTransport(%g,%d/%d,%s,%g,%s)", tempo, numerator, denominator,
                  playing ? "playing" : "stopped", ppq, jumped ? "jumped" : "smooth");
    record(text);
}

inline void cFakeCore::process(int numSamples, float* const* channels, int inputs, int outputs, int midiEventCount,
                               const PlugWrap::cMidiEvent* events)
{
    if (fFactory.onProcess)
        fFactory.onProcess(*this);
    ++fProcessCalls;
    fInputs = inputs;
    fOutputs = outputs;
    fEvents.assign(events, events + midiEventCount);
    fChannels.assign(channels, channels + std::max(inputs, outputs));
    (void)numSamples;
}

inline void cFakeCore::getState(PlugWrap::tStateMap& state)
{
    record("getState");
    state = fState;
}

inline void cFakeCore::setState(const PlugWrap::tStateMap& state)
{
    record("setState");
    for (const auto& [key, value] : state) {
        if (key == "StateVersion" && fFactory.checkStateVersion) {
            char* end = nullptr;
            std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0')
                throw std::invalid_argument("stod");
        }
        fState[key] = value;
    }
}

inline std::vector<std::string> cFakeCore::calls() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fCalls;
}

inline void cFakeCore::record(const std::string& call)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fCalls.push_back(call);
}

inline cFakeCoreFactory::cFakeCoreFactory()
{
    setPlugFactory([this](PlugWrap::iHost* host) -> PlugWrap::iPlug* {
        if (!throwOnCreate.empty())
            throw std::runtime_error(throwOnCreate);
        return new cFakeCore(*this, host, ++made);
    });
}

inline cFakeCoreFactory::~cFakeCoreFactory()
{
    setPlugFactory({});
}

inline cFakeCore* cFakeCoreFactory::latest() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fLive.empty() ? nullptr : fLive.back();
}

inline cFakeCore* cFakeCoreFactory::core(int number) const
{
    std::lock_guard<std::mutex> lock(fMutex);
    for (cFakeCore* core : fLive)
        if (core->number() == number)
            return core;
    return nullptr;
}

inline bool cFakeCoreFactory::isAlive(int number) const
{
    return core(number) != nullptr;
}

inline void cFakeCoreFactory::add(cFakeCore* core)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fLive.push_back(core);
}

inline void cFakeCoreFactory::remove(cFakeCore* core)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fLive.erase(std::remove(fLive.begin(), fLive.end(), core), fLive.end());
}

inline void cGate::close()
{
    std::lock_guard<std::mutex> lock(fMutex);
    fClosed = true;
}

inline void cGate::open()
{
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fClosed = false;
    }
    fChanged.notify_all();
}

inline void cGate::waitHere()
{
    std::unique_lock<std::mutex> lock(fMutex);
    ++fWaiting;
    fChanged.notify_all();
    fChanged.wait(lock, [this] { return !fClosed; });
    --fWaiting;
}

inline bool cGate::waitForWaiter(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(fMutex);
    return fChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return fWaiting > 0; });
}

} // namespace DravelTest

#pragma once
// Stands between the processor wrapper and the framework core so that the core can be replaced at run time: an
// iPlug towards the wrapper, an iHost towards the core. Reboots asked for by the core are carried out on the next
// idle tick; the old core and view are released only when no call can still be inside the old core. Owned by the
// processor wrapper.

#include "platform/PlugWrap/JUCE/cGUIProxy.h"
#include "platform/PlugWrap/PlugWrap.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Makes a core for a host; the caller owns it.
using tPlugFactory = std::function<PlugWrap::iPlug*(PlugWrap::iHost* host)>;
// Installs the maker of the proxies' cores; an empty one restores plug_createInstance. Tests install fakes.
void setPlugFactory(tPlugFactory factory);

class cPlugWrapRebootProxy : public PlugWrap::iPlug, public PlugWrap::iHost, public iGUIProxyCallbacks
{
public:
    // Boots the first core; what its construction throws passes through.
    explicit cPlugWrapRebootProxy(PlugWrap::iHost* host);
    ~cPlugWrapRebootProxy() override;
    cPlugWrapRebootProxy(const cPlugWrapRebootProxy&) = delete;
    cPlugWrapRebootProxy& operator=(const cPlugWrapRebootProxy&) = delete;

    // PlugWrap::iPlug: passed to the current core.
    bool hasEditor() override;
    // The caller owns the returned cGUIProxy.
    PlugWrap::iGUI* createEditor(PlugWrap::iHostGUI* hostGUI) override;
    int getWidth() override;
    int getHeight() override;
    float getZoom() override;
    float getIdleRate() override;
    int getParamCount() override;
    const char* getParamName(int index) override;
    float getParamDefault(int index) override;
    int getParamSteps(int index) override;
    int getLatencySamples(float sampleRate) override;
    bool isUsingLegacyAutomationParamIds() override;
    float getParam(int index) override;
    std::string getParamAsText(int index, float value) override;
    void setParam(int index, float value) override;
    // Recorded, so that a new core is prepared the same way.
    void prepare(int inputChannels, int outputChannels, float sampleRate, int maxBlockSize, bool nonRealtime) override;
    void updateTransport(float tempo, int timeSigNumerator, int timeSigDenominator, bool playing,
                         double positionQuarterNotes, bool positionJumped) override;
    void stopTransport() override;
    void process(int numSamples, float* const* channels, int inputChannels, int outputChannels, int midiEventCount,
                 const PlugWrap::cMidiEvent* events) override;
    void getState(PlugWrap::tStateMap& state) override;
    void setState(const PlugWrap::tStateMap& state) override;
    // The core's idle, then guiIdle.
    void idle() override;

    // PlugWrap::iHost: passed to the outer host.
    std::string getWrapperType() override;
    bool beginEditParam(int index) override;
    void setEditParam(int index, float value) override;
    void endEditParam(int index) override;
    std::string getDescription() override;
    // Only records the request: the core that asks is still on the stack.
    void reboot(PlugWrap::eRebootStyle style) override;
    PlugWrap::iHost* getInnerHost() override;

    // iGUIProxyCallbacks
    void guiDeleted() override;

    // Message thread, once per idle tick: a pending reboot, then the release of what it retired once no call
    // can be inside the retired core any more.
    void guiIdle();
    void doReboot();

    // For tests: the core that calls reach now, and whether a retired core is still kept.
    PlugWrap::iPlug* getCurrentPlug() const { return fCurrentPlug.load(); }
    bool hasRetiredPlug() const { return fRetiredPlug != nullptr; }

    // fRetireState
    static constexpr int kNothingRetired = 0;
    static constexpr int kRetiredInUse = 1;
    static constexpr int kRetiredReleasable = 2;

private:
    class cCoreCall;

    // Installs the new view in the editor's proxy and asks the editor to show all of it.
    void replaceView(PlugWrap::iPlug& core);
    // The end of both reboot kinds: the retired objects go at the end of this tick, or after the calls still
    // inside the retired core have left.
    void retire();
    // Called when the word showed a pending retirement and no call inside; releasable unless a call entered since.
    void completeRetire();

    // Read by every thread that calls through the proxy, swapped by the message thread.
    std::atomic<PlugWrap::iPlug*> fCurrentPlug{nullptr};
    // Message thread.
    std::shared_ptr<PlugWrap::iPlug> fPlugHolder;
    std::shared_ptr<PlugWrap::iPlug> fRetiredPlug;
    std::shared_ptr<PlugWrap::iGUI> fRetiredGUI;
    // The number of calls inside a core, from any thread (the audio thread's process among them), and
    // kRetirePending while a retired core waits for them to leave.
    std::atomic<int> fInProcess{0};
    static constexpr int kRetirePending = 1 << 28;
    // Set to kRetiredInUse by the message thread, to kRetiredReleasable by whoever completes the retirement.
    std::atomic<int> fRetireState{kNothingRetired};
    PlugWrap::iHost* fHost;                 // not owned
    cGUIProxy* fGUIProxy = nullptr;         // owned by the editor; message thread
    PlugWrap::iHostGUI* fHostGUI = nullptr; // not owned; message thread
    // Written by reboot on whichever thread the core's model change arrives, taken by guiIdle.
    std::atomic<bool> fRebootPending{false};
    std::atomic<int> fRebootStyle{PlugWrap::eRebootFresh};

    // The last prepare, replayed on a new core. prepare may come from a host thread other than the message thread.
    struct cPrepareArgs
    {
        int inputChannels = 0;
        int outputChannels = 0;
        float sampleRate = 44100.0f;
        int maxBlockSize = 64;
        bool nonRealtime = false;
        bool prepared = false;
    };
    std::mutex fPrepareMutex;
    cPrepareArgs fPrepare; // guarded by fPrepareMutex
};

// The proxy the processor wrapper holds, booting its first core.
PlugWrap::iPlug* plugWrap_createInstance(PlugWrap::iHost* host);

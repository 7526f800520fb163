#pragma once
// The per-instance core of the framework: owns the instance's model store, its own Lua state (which runs the
// boot script), the audio engine and the GUI object, and runs one thread of its own, the offline renderer. The
// host wrapper makes it with plug_createInstance and sees it as a PlugWrap::iPlug; the GUI object sees it as an
// iDravelInstance. Everything is built by the constructor; a boot that fails leaves a partly built instance that
// records the failure and skips what is missing.

#include "dravel/DravelInstance/cDravelBroadcastCallback.h"
#include "dravel/DravelInstance/iDravelInstance.h"
#include "dravel/DravelInstance/iGGUI.h"
#include "dravel/lua/iDravelGlobals.h"
#include "dravel/lua/iLuaWithModel.h"
#include "platform/PlugWrap/PlugWrap.h"
#include "platform/audio/api/iAudioEngine.h"
#include "platform/common/VemiThreads.h"
#include "platform/common/model/ModelStore.h"
#include "platform/common/model/cFloatWrap.h"
#include "platform/common/model/cMetaData.h"
#include "platform/common/model/cObjectArray.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Readout of one host-exposed parameter; shared by the boot and the host-parameter operations.
struct cHostExposedParamTextStyle
{
    bool useHostTextStyle = false;
    std::string hostTextStyle;
    Model::cMetaData meta;
};

class cDravelInstance : public iDravelInstance,
                        public PlugWrap::iPlug,
                        public Model::iObserver,
                        public iHardCodedLuaListener,
                        public VemiThreads::Thread
{
public:
    explicit cDravelInstance(PlugWrap::iHost* host);
    ~cDravelInstance() override;
    cDravelInstance(const cDravelInstance&) = delete;
    cDravelInstance& operator=(const cDravelInstance&) = delete;

    // iDravelInstance
    PlugWrap::iHost* getPlugWrapHost() override;
    void beginEditAutomationParam(int modelId) override;
    void setEditAutomationParam(int modelId, float value) override;
    void endEditAutomationParam(int modelId) override;
    void pushAutomationToHost() override;
    std::string getWrapperType() override;
    Block::pBlockFactory getBlockFactory() override;
    // Message thread (a window's teardown).
    void keepUntilEngineStopped(std::shared_ptr<void> objects) override;
    void setOfflineRendering(bool on) override;
    void runWithRenderStateHeld(const std::function<void()>& work) override;
    iAudioEngine* getAudioEngine() override;

    // PlugWrap::iPlug
    bool hasEditor() override;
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
    void prepare(int numInputs, int numOutputs, float sampleRate, int maxBlockSize, bool nonRealtime) override;
    void updateTransport(float tempo, int numerator, int denominator, bool playing, double positionInQuarterNotes,
                         bool positionJumped) override;
    void stopTransport() override;
    void process(int numSamples, float* const* channels, int numInputs, int numOutputs, int numMidiEvents,
                 const PlugWrap::cMidiEvent* events) override;
    void getState(PlugWrap::tStateMap& state) override;
    void setState(const PlugWrap::tStateMap& state) override;
    void idle() override;

    // Model::iObserver
    void objectChanged(int id, int userId) override;

    // iHardCodedLuaListener
    void proc(const std::string& name, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results) override;

    // The instance thread: the offline renderer.
    void run() override;

    // Whether doBoot ended early; the instance then lacks what the failing step and the later ones build.
    bool hasBootFailed() const { return fBootFailed; }
    const Model::pStore& getStore() const { return fStore; }
    int getRenderState() const { return __atomic_load_n(&fRenderState, __ATOMIC_SEQ_CST); }

    static constexpr int kSettleRoundLimit = 200;
    static constexpr int kOfflineBatchFrames = 64;
    static constexpr int kProcessTimeHistorySize = 128;
    static constexpr int kBlocksPerHistoryStep = 33;

private:
    // The benchmark of the offline renderer calls processI in a bare loop as its baseline.
    friend struct cDravelInstanceBenchAccess;

    void doBoot(PlugWrap::iHost* host);
    void bootSteps();
    void publishSystemValues();
    void readUserIdentity();
    void createEngineAndGUI();
    // Run by the boot once the GUI object exists: the host-exposed parameter list and the two automation switches.
    void buildHostExposedParams();
    void hostParamChanged(int id, int index);
    // Whether DEBUG lines about the object are written: it is monitored, or verbose tracing is on.
    bool isTraced(int id) const;
    void settle();
    void updateModelTraceMonitor(bool save);
    // Whether the values the state operations need exist (a failed boot may lack them).
    bool hasStateValues() const;
    void processI(int numSamples, float* const* channels, int numInputs, int numOutputs, int numMidiEvents,
                  const PlugWrap::cMidiEvent* events);
    void closeMeasurement();
    void takeHistoryStep();
    // Lets go of what closed windows kept once no engine call that could have read it is running: the engine is
    // between calls now, or a call ended since the hand-over (the values were emptied before it, so later calls
    // never see them). Readers take a hand-over value anew in every engine call.
    void releaseKeptForEngine();
    // The render state for a caller that must not overlap a batch; false when rendering has ended for good (then
    // nothing is held and nothing is to be given back).
    bool holdRenderState();
    void releaseRenderState(bool held);
    int getIntValue(const char* name);
    // The window's size value, widened for big-debug tracing when that is on.
    int getPlugSize(const char* signature, const char* size, const char* extra, const char* minimum);
    // Looks name up and only when it is absent creates it as a text holding text; returns its id.
    static int getOrCreateText(const Model::pStore& store, const char* name, const std::string& text);

    cDravelBroadcastCallback fBroadcastCallback;
    pDravelGlobals fGlobals;
    // A host write in progress is marked per thread (see cDravelInstanceHostParams.cpp), not by a field: a
    // script change on another thread at the same moment must still reach the host.
    Model::pStore fStore;
    std::shared_ptr<Model::iObserverHandle> fDirectObserverHandle;
    std::shared_ptr<Model::iObserverHandle> fQueuedObserverHandle;
    std::shared_ptr<iLuaWithModel> fLua;
    // What closed windows handed over for the audio side, with the count of engine calls ended when it came;
    // released at the engine's next safe point (releaseKeptForEngine), else after the engine stops, being declared
    // before it. Message thread.
    struct cKeptForEngine
    {
        std::shared_ptr<void> objects;
        uint64_t callsEnded = 0;
    };
    std::vector<cKeptForEngine> fKeptForEngine;
    // Engine calls (prepares and renders) that have ended: counted by whichever thread renders, read by the
    // message thread.
    std::atomic<uint64_t> fEngineCallsEnded{0};
    std::unique_ptr<iAudioEngine> fAudioEngine;
    std::unique_ptr<iGGUI> fGUI;
    // Refilled by setState, restored by pushAutomationToHost; both run on the message thread.
    std::vector<float> fAutomationMirrorBackup;
    std::vector<int> fHostExposedParamIdToModelId;
    std::vector<std::string> fHostExposedParamNames;
    std::vector<std::shared_ptr<cHostExposedParamTextStyle>> fHostExposedParamInfo;
    // The lists above are fixed after the boot. The gesture flags are set by the message thread and read by
    // whichever thread writes a host parameter.
    std::vector<std::atomic<bool>> fHostExposedParamEditing;
    // The measurement fields belong to whichever thread renders (the render state lets one at a time).
    bool fMeasurePerformance = false;
    int fMeasureNesting = 0;
    int fMeasuredBlocks = 0;
    int64_t fMeasureStart = 0;
    int64_t fMeasuredTotal = 0;
    int64_t fMeasuredMax = 0;
    int fMeasurePerformanceId = 0;
    Model::cObjectArray fProcessTimeHistory;
    int fBinaryTypeId = 0;
    Model::cFloatWrap fBlockAutomationFromHost;
    Model::cFloatWrap fAlwaysPushAutomationToHost;
    Model::cFloatWrap fZoom;
    PlugWrap::iHost* fHost = nullptr;
    // Shared with the instance thread and the host's audio thread; only atomic operations touch them.
    volatile int fRenderState = 0;
    volatile int fPendingRenderState = 0;
    // Prepares waiting for the render state; the offline thread lets go of it between batches while any waits.
    std::atomic<int> fPreparesWaiting{0};
    // Written by prepare on the message thread, read by the instance thread.
    std::atomic<int> fNumInputs{0};
    std::atomic<int> fNumOutputs{0};
    // Written by the boot only, before the thread starts.
    bool fBootFailed = false;
};

// Makes and boots an instance; the caller owns it and deletes it through the returned view.
PlugWrap::iPlug* plug_createInstance(PlugWrap::iHost* host);

using tSystemTexts = std::vector<std::pair<const char*, std::string>>;
using tSystemNumbers = std::vector<std::pair<const char*, int>>;
// The boot's start trace message: the instance id, then each text and each number as a " name: value" line, all
// lines ending in CR LF.
std::string formatStartTraceMessage(int instanceId, const tSystemTexts& strings, const tSystemNumbers& numbers);

// "Jan 23 2024" -> "240123": year, month and day as two digits each; a month word other than the twelve English
// abbreviations gives month 00.
std::string formatBinBuildDate(const char* buildDate);
// The build date text the boot publishes; the program's own unless one was set (tests set their own).
void setBinBuildDateSource(const char* buildDate);

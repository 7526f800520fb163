#pragma once
// The window of the GUI audio procs' benchmarks: bench globals with the scripts a window boots, a store, the audio
// procs registered, and a window over the given instance double (on the given globals double), opened once the caller
// made the values it needs.

#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/audioprocs/AudioProcs.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "platform/audio/api/BusLayoutsForTesting.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelStore.h"
#include "tests/support/instance/WindowBenchDoubles.h"

#include <memory>

#include <juce_events/juce_events.h>

namespace DravelBench {

template <class tInstance, class tGlobals = cWindowBenchGlobals> class cAudioProcsBenchWindow
{
public:
    cAudioProcsBenchWindow()
    {
        QIM::infoTracing(false);
        QIM::verboseTracing(false, false);
        resetProcProviders();
        registerDravelAudioProcs();
        resetBusLayoutsForTesting();
        fGlobals->saveTextResource("luasystem", "BaseSystem.lua", false,
                                   "function luaErrorFunc(message) return tostring(message) end", false);
        fGlobals->saveTextResource("app", "GUIBoot.lua", false, "", false);
        fGlobals->saveTextResource("app", "BusesLayoutStandalone.lua", false,
                                   "return { { ['in'] = {}, out = { { 'Main', 'stereo', true, false } } } }", false);
        fStore->setData(fStore->create("Platform", 1), "linux", -1);
    }
    ~cAudioProcsBenchWindow()
    {
        fWindow.reset();
        resetProcProviders();
        setWindowProcStateFactory({}, eWindowProcStateSlot::kAudioProcs);
        resetBusLayoutsForTesting();
        juce::DeletedAtShutdown::deleteAll();
    }

    void open()
    {
        fWindow = std::make_unique<cLuaGGUIWindow>(&fInstance, fStore, fStore->createObserverHandle(nullptr, false, -1),
                                                   fStore->createObserverHandle(nullptr, false, -1),
                                                   std::make_shared<Block::cDriveManager>());
    }

    std::shared_ptr<tGlobals> fGlobals = std::make_shared<tGlobals>();
    DravelTest::cGlobalsRegistration fRegistration{fGlobals};
    Model::pStore fStore = ModelStore_createInstance(10000);
    tInstance fInstance;
    std::unique_ptr<cLuaGGUIWindow> fWindow;
};

} // namespace DravelBench

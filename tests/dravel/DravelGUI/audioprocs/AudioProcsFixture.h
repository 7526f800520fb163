#pragma once
// Windows built as the window's own tests build them, with the GUI audio procs registered, over an instance that
// gives the test blocks' factory and an engine whose root is whatever block a test sets.

#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/audioprocs/AudioProcs.h"
#include "platform/audio/api/BusLayoutsForTesting.h"
#include "platform/kits/registered/Registered.h"
#include "tests/dravel/DravelGUI/HandOverFixture.h"
#include "tests/dravel/DravelGUI/WindowFixture.h"
#include "tests/support/audio/TestBlockFactory.h"
#include "tests/support/instance/GraphInstance.h"

#include <atomic>
#include <string>

namespace DravelTest {

// A filter map's master map whose entry k plays note 30 + k (entry 0 is never mapped to).
inline std::string audioProcsMasterMap()
{
    std::string csv = "MasterMapNoteNr,KitPieceSlot,ChokeNoteNr\n-,-,-\n";
    for (int k = 0; k < 48; ++k)
        csv += std::to_string(30 + k) + ",KPS_Snare,60\n";
    return csv;
}

class cAudioProcsTest : public cWindowTest
{
protected:
    cAudioProcsTest()
    {
        save("app", "GUIBoot.lua", "");
        // The window's root container is sized by the bus layouts.
        resetBusLayoutsForTesting();
        save("app", "BusesLayoutStandalone.lua",
             "return { { ['in'] = {}, out = { { 'Main', 'stereo', true, false } } } }");
        resetProcProviders();
        setWindowProcStateFactory({}, eWindowProcStateSlot::kAudioProcs);
        registerDravelAudioProcs();
    }
    ~cAudioProcsTest() override
    {
        resetProcProviders();
        setWindowProcStateFactory({}, eWindowProcStateSlot::kAudioProcs);
        resetBusLayoutsForTesting();
    }

    std::unique_ptr<cTestWindow> makeGraphWindow() { return makeTestWindow(fGraphInstance, fStore); }

    // What the engine creates at its initialisation.
    void createEngineValues()
    {
        fRootPtr = fStore->create("AudioRootPtr", 1);
        fRootCount = fStore->create("AudioRootPtrCount", 0);
    }

    static Diluculum::LuaValueList call(cLuaGGUIWindow& window, const std::string& name,
                                        Diluculum::LuaValueList args = {})
    {
        return callProc(window, name, std::move(args));
    }
    static std::string failure(cLuaGGUIWindow& window, const std::string& name, Diluculum::LuaValueList args = {})
    {
        return procFailure(window, name, std::move(args));
    }

    cGraphInstance fGraphInstance;
    int fRootPtr = -1;
    int fRootCount = -1;
};

} // namespace DravelTest

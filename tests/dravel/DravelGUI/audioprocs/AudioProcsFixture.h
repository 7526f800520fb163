#pragma once
// Windows built as the window's own tests build them, with the GUI audio procs registered, over an instance that
// gives the test blocks' factory and an engine whose root is whatever block a test sets; and the engine's side
// of the root hand-over as the window's fake reader plays it.

#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/audioprocs/AudioProcs.h"
#include "platform/audio/api/BusLayoutsForTesting.h"
#include "platform/audio/api/iAudioEngine.h"
#include "platform/kits/registered/Registered.h"
#include "tests/dravel/DravelGUI/HandOverFixture.h"
#include "tests/dravel/DravelGUI/WindowFixture.h"
#include "tests/support/audio/TestBlockFactory.h"

#include <atomic>
#include <exception>
#include <string>

namespace DravelTest {

// An engine that only hands out a root.
class cRootOnlyEngine : public iAudioEngine
{
public:
    void init(const Model::pStore&, const std::shared_ptr<Model::iObserverHandle>&,
              const std::shared_ptr<Model::iObserverHandle>&, const Block::pDriveManager&) override
    {}
    int flush() override { return 0; }
    void updateTransport(float, int32_t, int32_t, bool, double, bool) override {}
    void stopTransport() override {}
    void prepare(int32_t, int32_t, float, int32_t, bool) override {}
    void process(int32_t, float* const*, int32_t, int32_t, int32_t, const PlugWrap::cMidiEvent*) override {}
    Block::pBlockFactory getBlockFactory() override { return nullptr; }
    Block::pBlock getRootBlock() override { return fRoot; }

    Block::pBlock fRoot;
};

// The instance as the graph procs use it: a block factory (none when withFactory is false), the engine above
// (none when withEngine is false), the offline switch and the render state, counted.
class cGraphInstance : public cFakeDravelInstance
{
public:
    Block::pBlockFactory getBlockFactory() override { return withFactory ? factory : nullptr; }
    iAudioEngine* getAudioEngine() override { return withEngine ? &engine : nullptr; }
    void setOfflineRendering(bool on) override { offline.push_back(on); }
    void runWithRenderStateHeld(const std::function<void()>& work) override
    {
        ++renderStateHeld;
        work();
    }

    bool withFactory = true;
    bool withEngine = true;
    cRootOnlyEngine engine;
    std::vector<bool> offline;
    int renderStateHeld = 0;
    std::shared_ptr<Block::cBlockFactory> factory = createTestBlockFactory();
};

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

    // A direct call: the name first, then the arguments.
    static Diluculum::LuaValueList call(cLuaGGUIWindow& window, const std::string& name,
                                        Diluculum::LuaValueList args = {})
    {
        args.insert(args.begin(), Diluculum::LuaValue(name));
        Diluculum::LuaValueList results;
        window.proc(name, args, results);
        return results;
    }
    // The text of what the call throws, or "no error".
    static std::string failure(cLuaGGUIWindow& window, const std::string& name, Diluculum::LuaValueList args = {})
    {
        try {
            call(window, name, std::move(args));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }

    cGraphInstance fGraphInstance;
    int fRootPtr = -1;
    int fRootCount = -1;
};

} // namespace DravelTest

#pragma once
// An instance booted over its test globals with the real audio engine registered: the bus layouts and the base
// script the engine's boot reads are in place, and the engine factory is removed again afterwards.

#include "dravel/DravelAudioEngine/cDravelAudioEngine.h"
#include "platform/audio/api/BusLayoutsForTesting.h"
#include "tests/support/instance/InstanceFixture.h"

namespace DravelTest {

class cInstanceWithEngine : public cInstanceTest
{
protected:
    cInstanceWithEngine()
    {
        resetBusLayoutsForTesting();
        save("app", "BusesLayoutStandalone.lua",
             "return { { ['in'] = {}, out = { { 'Main', 'stereo', true, false } } } }");
    }
    ~cInstanceWithEngine() override
    {
        setAudioEngineFactory({});
        resetBusLayoutsForTesting();
    }
};

} // namespace DravelTest

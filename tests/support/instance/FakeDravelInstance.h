#pragma once
// An instance for a GUI window made without one: no host, no engine, no block factory (it counts the asks), and
// automation gestures that go nowhere (pushes to the host are counted).

#include "dravel/DravelInstance/iDravelInstance.h"

#include <string>

namespace DravelTest {

class cFakeDravelInstance : public iDravelInstance
{
public:
    PlugWrap::iHost* getPlugWrapHost() override { return nullptr; }
    void beginEditAutomationParam(int) override {}
    void setEditAutomationParam(int, float) override {}
    void endEditAutomationParam(int) override {}
    void pushAutomationToHost() override { ++pushAutomationCalls; }
    std::string getWrapperType() override { return "Standalone"; }
    Block::pBlockFactory getBlockFactory() override
    {
        ++blockFactoryCalls;
        return {};
    }
    void setOfflineRendering(bool) override {}
    iAudioEngine* getAudioEngine() override { return nullptr; }

    int blockFactoryCalls = 0;
    int pushAutomationCalls = 0;
};

} // namespace DravelTest

#pragma once
// An instance for a GUI window made without one: no host, no engine, no block factory (it counts the asks), and
// automation gestures that go nowhere (pushes to the host are counted).

#include "dravel/DravelInstance/iDravelInstance.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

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
    void keepUntilEngineStopped(std::shared_ptr<void> objects) override { kept.push_back(std::move(objects)); }

    int blockFactoryCalls = 0;
    int pushAutomationCalls = 0;
    // What closed windows handed over.
    std::vector<std::shared_ptr<void>> kept;
};

} // namespace DravelTest

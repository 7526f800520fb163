#pragma once
// Doubles for programs that construct the GUI window directly: folder globals that take the cache budget the
// window sets and hold the entries of its default font, and an instance without an engine.

#include "dravel/DravelInstance/iDravelInstance.h"
#include "tests/support/FolderGlobals.h"
#include "tests/support/UserResourceEntries.h"

#include <string>

namespace DravelBench {

class cWindowBenchGlobals : public DravelTest::cWithUserResourceEntries<DravelTest::cFolderGlobals>
{
public:
    int setUserResourceCacheMaxUsage(int bytes) override { return bytes; }
};

class cNoEngine : public iDravelInstance
{
public:
    PlugWrap::iHost* getPlugWrapHost() override { return nullptr; }
    void beginEditAutomationParam(int) override {}
    void setEditAutomationParam(int, float) override {}
    void endEditAutomationParam(int) override {}
    void pushAutomationToHost() override {}
    std::string getWrapperType() override { return "Standalone"; }
    Block::pBlockFactory getBlockFactory() override { return {}; }
    void setOfflineRendering(bool) override {}
    iAudioEngine* getAudioEngine() override { return nullptr; }
};

} // namespace DravelBench

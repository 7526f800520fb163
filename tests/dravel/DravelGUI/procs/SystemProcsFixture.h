#pragma once
// Windows of the proc library over globals that hand locks, permission checks and starts to a real resource
// instance, in a private home with a fresh shared lock folder, so that another process (the lock holder) competes
// for the same locks and nothing of the real home is touched.

#include "dravel/resources/cIOResourceInstance.h"
#include "dravel/resources/cInterProcessLock.h"
#include "tests/dravel/DravelGUI/procs/GUIProcsFixture.h"
#include "tests/support/LockHolder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>

namespace DravelTest {

// A Lua array of texts at the keys 1, 2, 3 ...
inline Diluculum::LuaValue stringList(std::initializer_list<const char*> texts)
{
    Diluculum::LuaValueMap map;
    int key = 0;
    for (const char* text : texts)
        map[Diluculum::LuaValue(++key)] = Diluculum::LuaValue(text);
    return Diluculum::LuaValue(std::move(map));
}

// A Lua table of the given entries.
inline Diluculum::LuaValue luaTable(std::initializer_list<std::pair<Diluculum::LuaValue, Diluculum::LuaValue>> entries)
{
    Diluculum::LuaValueMap map;
    for (const auto& [key, value] : entries)
        map[key] = value;
    return Diluculum::LuaValue(std::move(map));
}

class cSystemProcsGlobals : public cWindowGlobals
{
public:
    pResourceLock lockResource(const char* domain, const char* path, bool, int timeout) override
    {
        ++fLockCalls;
        return fResources->lockResource(domain, path, timeout);
    }
    bool isResourceLocked(const char* domain, const char* path, bool) override
    {
        return fResources->isResourceLocked(domain, path);
    }
    void checkPermissionsRecursive(const char* domain, const char* path, bool, bool checkOwner,
                                   bool executable) override
    {
        fResources->checkPermissionsRecursive(domain, path, checkOwner, executable);
    }
    bool execute(const char* kind, const char* domain, const char* path, bool, const char* arguments, bool asRoot,
                 const char* executableName) override
    {
        return fResources->execute(kind, domain, path, arguments, asRoot, executableName);
    }
    // As the framework asks: another process holds the slot's lock when a probe cannot take it at once.
    bool isInstallProcessRunning(int slot) override
    {
        fSlotsAsked.push_back(slot);
        char name[32];
        std::snprintf(name, sizeof name, "QIM_Process/%02d", slot);
        cInterProcessLock probe{juce::String(name)};
        if (!probe.enter(0))
            return true;
        probe.exit();
        return false;
    }
    int getInstallProcessIndex() const override { return fOwnSlot; }
    bool isAnyInstallProductRunning() override { return fRunningSlot >= 0; }

    std::atomic<int> fLockCalls{0};
    std::vector<int> fSlotsAsked;
    int fRunningSlot = -1;
    int fOwnSlot = -1;
};

class cSystemProcsTest : public cGUIProcsTest
{
protected:
    cSystemProcsTest()
    {
        std::filesystem::create_directories(fHome.path() / "app");
        iIOResourceInstance::clearSystemPathOverridesForTest();
        iIOResourceInstance::overrideSystemPath("app", W(fHome.path() / "app"));
        char pattern[] = "/tmp/dravel-locks-XXXXXX";
        fLockTop = mkdtemp(pattern);
        chmod(fLockTop.c_str(), 0755);
        fShared = fLockTop + "/locks";
        cUserAgnosticInterProcessLock::setLockFolder(fShared);
        fSystemGlobals->fResources = std::make_shared<cIOResourceInstance>();
        // The window reads its boot scripts from the globals it finds.
        fSystemGlobals->saveTextResource("luasystem", "BaseSystem.lua", false, kWindowBaseScript, false);
        fSystemGlobals->saveTextResource("app", "GUIBoot.lua", false, "", false);
    }
    ~cSystemProcsTest() override
    {
        cUserAgnosticInterProcessLock::setLockFolder("/tmp/com.qimaudio.locks");
        iIOResourceInstance::clearSystemPathOverridesForTest();
        std::error_code ignored;
        std::filesystem::remove_all(fLockTop, ignored);
    }
    static std::wstring W(const std::filesystem::path& path) { return path.wstring() + L"/"; }

    cTempDir fHome;
    cScopedEnv fHomeEnv{"HOME", fHome.str().c_str()};
    cScopedEnv fData{"XDG_DATA_HOME", (fHome.path() / "data").c_str()};
    cScopedEnv fCache{"XDG_CACHE_HOME", (fHome.path() / "cache").c_str()};
    cScopedEnv fState{"XDG_STATE_HOME", (fHome.path() / "state").c_str()};
    cScopedEnv fConfig{"XDG_CONFIG_HOME", (fHome.path() / "config").c_str()};
    std::string fLockTop;
    std::string fShared;
    std::shared_ptr<cSystemProcsGlobals> fSystemGlobals = std::make_shared<cSystemProcsGlobals>();
    cGlobalsRegistration fSystemRegistration{fSystemGlobals};
};

} // namespace DravelTest

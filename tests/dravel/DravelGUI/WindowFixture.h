#pragma once
// A GUI window constructed directly: a real store, Lua state and folder globals over a temporary folder, a fake
// instance without an engine, captured alerts. The window is a test double of cLuaGGUIWindow that lets a test
// register procs of its own and reach the job, pool and lock members.

#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelInstance/iDravelInstance.h"
#include "dravel/globals/DravelGlobalsServicesImpl.h"
#include "dravel/globals/api/DravelWebsocket.h"
#include "platform/PlugWrap/JUCE/DravelUserResourceFuncs.h"
#include "platform/common/Alert.h"
#include "platform/common/model/ModelStore.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/UserResourceEntries.h"
#include "tests/support/instance/FakeDravelInstance.h"
#include "tests/support/instance/InstanceGlobals.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace DravelTest {

inline constexpr const char* kWindowBaseScript = R"(
function luaErrorFunc(message) return tostring(message) end
function get(name) return fastModelGet(cpp:nameToId(name)) end
function set(name, value) fastModelSet(cpp:nameToId(name), value) end
)";

// Folder globals with a list of Lua initialisation scripts, a user-resource cache budget and ticks that are recorded,
// and the framework's cache entries keyed as the framework keys them (without eviction).
class cWindowGlobals : public cWithUserResourceEntries<cInstanceGlobals>
{
public:
    const tLuaInitFiles& getLuaInitFiles() override { return fInitFiles; }
    int setUserResourceCacheMaxUsage(int bytes) override
    {
        fBudgets.push_back(bytes);
        return bytes;
    }
    void purgeUserResourceCache(int percentage) override { fPurges.push_back(percentage); }
    // On the registered loop factory's loop, made on the first connection as the framework's globals make it.
    std::shared_ptr<iWebsocket> createWebsocketConnection(std::string host, std::string port,
                                                          std::string target) override
    {
        if (!fWebsocketLoop)
            fWebsocketLoop = createWebsocketEventLoop();
        return fWebsocketLoop->createConnection(std::move(host), std::move(port), std::move(target));
    }

    int tickUserResourceCache() override { return ++fCacheTicks; }
    // A fresh connection each time; fPooledOut counts those not yet given back.
    tPooledDatabase acquirePooledDatabase(const std::string& domain, const std::string& path) override
    {
        auto* database =
            new SQLite::Database(locate(domain.c_str(), path.c_str(), false).string(), SQLite::OPEN_READWRITE);
        ++fPooledOut;
        return tPooledDatabase(database, [this](SQLite::Database* given) {
            delete given;
            --fPooledOut;
        });
    }

    tLuaInitFiles fInitFiles;
    std::vector<int> fBudgets;
    std::vector<int> fPurges;
    int fCacheTicks = 0;
    std::atomic<int> fPooledOut{0};
    std::unique_ptr<iWebsocketEventLoop> fWebsocketLoop;
};

class cTestWindow : public cLuaGGUIWindow
{
public:
    using cLuaGGUIWindow::cLuaGGUIWindow;
    using cLuaGGUIWindow::drawingPasses;
    using cLuaGGUIWindow::globalLocks;
    using cLuaGGUIWindow::mutexLocks;
    using cLuaGGUIWindow::procJobs;
    using cLuaGGUIWindow::queuedRepaintRects;
    using cLuaGGUIWindow::registeredProcNames;
    using cLuaGGUIWindow::registerProc;
    using cLuaGGUIWindow::seedDrawColours;
    using cLuaGGUIWindow::setDrawClock;
    using cLuaGGUIWindow::setEventClock;
    using cLuaGGUIWindow::setHasRetina;
    using cLuaGGUIWindow::threadPool;

    // Runs Lua code in the window's state and returns its first result as text ("" for none).
    std::string run(const std::string& code)
    {
        const Diluculum::LuaValueList results = getLua()->doString(code, "", true, "luaErrorFunc");
        if (results.empty())
            return {};
        return results[0].type() == LUA_TSTRING ? results[0].asString()
                                                : std::to_string(static_cast<long long>(results[0].asNumber()));
    }
};

// A window over the store, as the instance's GUI object makes it.
inline std::unique_ptr<cTestWindow> makeTestWindow(iDravelInstance& instance, const Model::pStore& store)
{
    return std::make_unique<cTestWindow>(&instance, store, store->createObserverHandle(nullptr, false, -1),
                                         store->createObserverHandle(nullptr, false, 20000),
                                         std::make_shared<Block::cDriveManager>());
}

// A direct call: the name first, then the arguments.
inline Diluculum::LuaValueList callProc(cLuaGGUIWindow& window, const std::string& name,
                                        Diluculum::LuaValueList args = {})
{
    args.insert(args.begin(), Diluculum::LuaValue(name));
    Diluculum::LuaValueList results;
    window.proc(name, args, results);
    return results;
}
// The text of what the call throws, or "no error".
inline std::string procFailure(cLuaGGUIWindow& window, const std::string& name, Diluculum::LuaValueList args = {})
{
    try {
        callProc(window, name, std::move(args));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// The argument list of a "runProc" call: its options table, then the proc's own arguments.
inline Diluculum::LuaValueList runProcArguments(const std::string& name, bool async, const std::string& prefix,
                                                Diluculum::LuaValueList rest = {})
{
    Diluculum::LuaValueMap options;
    options[Diluculum::LuaValue("proc")] = name;
    options[Diluculum::LuaValue("async")] = async;
    options[Diluculum::LuaValue("modelPrefix")] = prefix;
    rest.insert(rest.begin(), Diluculum::LuaValue(options));
    return rest;
}

class cWindowTest : public ::testing::Test
{
protected:
    cWindowTest()
    {
        setUserResourceFuncsInitializer(&dravelGlobals_InitUserResourceFuncs);
        dravelGlobals_FillUserResourceFuncs();
        save("luasystem", "BaseSystem.lua", kWindowBaseScript);
        QIM::setAlertPresenter(fPresenter);
        setText("Platform", "linux");
        setText("HostDescription", "test host");
    }
    ~cWindowTest() override
    {
        QIM::setAlertPresenter(nullptr);
        setUserResourceFuncsInitializer(nullptr);
        dravelGlobals_FillUserResourceFuncs();
        // The window asked the desktop for its scale; the desktop and its display connection are deleted at
        // shutdown.
        juce::DeletedAtShutdown::deleteAll();
    }

    std::unique_ptr<cTestWindow> makeWindow() { return makeTestWindow(fInstance, fStore); }

    void save(const char* domain, const char* path, const std::string& text)
    {
        fGlobals->saveTextResource(domain, path, false, text, false);
    }
    void setText(const char* name, const char* text)
    {
        int id = fStore->nameToId(name);
        if (id == -1)
            id = fStore->create(name, 1);
        fStore->setData(id, text, -1);
    }
    float number(const char* name)
    {
        const int id = fStore->nameToId(name);
        EXPECT_NE(id, -1) << name;
        return id == -1 ? -12345.0f : fStore->getFloat(id);
    }
    std::string text(const char* name)
    {
        std::string out;
        const int id = fStore->nameToId(name);
        EXPECT_NE(id, -1) << name;
        if (id != -1)
            fStore->getString(id, out);
        return out;
    }

    std::shared_ptr<cWindowGlobals> fGlobals = std::make_shared<cWindowGlobals>();
    cGlobalsRegistration fRegistration{fGlobals};
    std::shared_ptr<cScriptedPresenter> fPresenter = std::make_shared<cScriptedPresenter>();
    Model::pStore fStore = ModelStore_createInstance(10000);
    cFakeDravelInstance fInstance;
};

} // namespace DravelTest

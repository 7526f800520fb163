// The framework globals as a process object: the getter with the real object, the install slot, the start-up
// scans' "luaInit" lists and the CA bundle handed to the HTTP state.

#include "dravel/resources/cInterProcessLock.h"
#include "tests/dravel/globals/GlobalsFixture.h"
#include "tests/support/LockHolder.h"
#include "tests/support/TraceCapture.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

const char* const kConstructorTrace = "cDravelGlobals::cDravelGlobals(const pDravelLogInitializer &)";

class DravelGlobals : public cGlobalsFixture
{};

TEST_F(DravelGlobals, GetterKeepsOneObjectWhileHeldAndBuildsAnotherAfterRelease)
{
    QIM::infoTracing(true);
    cTraceCapture capture;
    pDravelGlobals first = getDravelGlobals();
    EXPECT_EQ(getDravelGlobals(), first);
    EXPECT_EQ(capture.linesContaining(kConstructorTrace).size(), 1u);

    first.reset();
    pDravelGlobals second = getDravelGlobals();
    ASSERT_TRUE(second);
    EXPECT_EQ(capture.linesContaining(kConstructorTrace).size(), 2u);
    EXPECT_EQ(capture.linesContaining("virtual cDravelGlobals::~cDravelGlobals()").size(), 1u);
}

TEST_F(DravelGlobals, FlushGivesANewObjectWhileTheOldIsStillHeld)
{
    pDravelGlobals old = getDravelGlobals();
    old->setRestarted(true);
    flushDravelGlobals();
    pDravelGlobals fresh = getDravelGlobals();
    EXPECT_NE(fresh, old);
    EXPECT_FALSE(fresh->hasRestarted());
    EXPECT_TRUE(old->hasRestarted());
    EXPECT_EQ(getDravelGlobals(), fresh);
}

TEST_F(DravelGlobals, ThrowingConstructorLeavesNoObject)
{
    pDravelGlobals old = getDravelGlobals();
    flushDravelGlobals();
    setDravelHTTPGlobalStateFactory(
        [](const std::string&, const std::string&) -> std::shared_ptr<iDravelHTTPGlobalState> {
            QIM_THROW(std::runtime_error("no network today"));
        });
    EXPECT_EQ(errorOf([] { getDravelGlobals(); }), "no network today");
    EXPECT_EQ(errorOf([] { getDravelGlobals(); }), "no network today");
    setDravelHTTPGlobalStateFactory({});
    pDravelGlobals fresh = getDravelGlobals();
    EXPECT_NE(fresh, old);
    EXPECT_TRUE(fresh->getHTTPGlobalState());
}

TEST_F(DravelGlobals, TakesTheFirstSlotOtherProcessesLeaveFree)
{
    cLockHolder slot0(fShared, "QIM_Process/00");
    cLockHolder slot1(fShared, "QIM_Process/01");
    ASSERT_TRUE(slot0.taken());
    ASSERT_TRUE(slot1.taken());
    QIM::infoTracing(true);
    cTraceCapture capture;
    pDravelGlobals globals = getDravelGlobals();
    EXPECT_EQ(real(globals).getInstallProcessIndex(), 2);
    EXPECT_EQ(capture.linesContaining("Took cInterProcessInstallScopedLock 2").size(), 1u);
    EXPECT_FALSE(otherProcessTakes(fShared, "QIM_Process/02"));
    globals.reset();
    EXPECT_TRUE(otherProcessTakes(fShared, "QIM_Process/02"));
}

TEST_F(DravelGlobals, SlotStaysTakenAfterFlushUntilTheLastObjectGoes)
{
    pDravelGlobals old = getDravelGlobals();
    ASSERT_EQ(real(old).getInstallProcessIndex(), 0);
    flushDravelGlobals();
    pDravelGlobals fresh = getDravelGlobals();
    EXPECT_EQ(real(fresh).getInstallProcessIndex(), 0);
    old.reset();
    EXPECT_FALSE(otherProcessTakes(fShared, "QIM_Process/00"));
    fresh.reset();
    EXPECT_TRUE(otherProcessTakes(fShared, "QIM_Process/00"));
}

TEST_F(DravelGlobals, ListsLuaInitFilesOfAppAndLuasystemOnly)
{
    put("app", "Boot.luaInit", "");
    put("app", "Scripts/x.LUAINIT", "");
    put("app", "Scripts/y.lua", "");
    put("luasystem", "Sys.luainit", "");
    put("user", "Mine.luaInit", "");
    pDravelGlobals globals = getDravelGlobals();
    const tLuaInitFiles expected = {{"app", {"Boot.luaInit", "x.LUAINIT"}}, {"luasystem", {"Sys.luainit"}}};
    EXPECT_EQ(globals->getLuaInitFiles(), expected);
}

TEST_F(DravelGlobals, SharesTheLogInitializersInstanceAndStartDate)
{
    pDravelGlobals globals = getDravelGlobals();
    pDravelLogInitializer initializer = getDravelLogInitializer();
    EXPECT_EQ(globals->getResourceInstance(), initializer->getResourceInstance().get());
    EXPECT_EQ(globals->getStartDate(), initializer->getStartDate());
}

// The trust anchor is "cacert.pem" at the top of "app" or the system's bundle; one in a sub-folder never counts.
TEST_F(DravelGlobals, CABundleOfTheHTTPState)
{
    struct sCase
    {
        const char* name;
        std::vector<std::string> files;
        bool top;
    };
    const sCase cases[] = {
        {"none", {}, false},
        {"sub-folder only", {"Certs/cacert.pem"}, false},
        {"top", {"cacert.pem"}, true},
        {"top and sub-folder", {"cacert.pem", "Certs/cacert.pem"}, true},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(pathOf("app", ""));
        resetFileScanCache();
        for (const std::string& file : c.files)
            put("app", file, "certificate");
        std::string received;
        setDravelHTTPGlobalStateFactory([&received](const std::string&, const std::string& caBundle) {
            received = caBundle;
            return std::shared_ptr<iDravelHTTPGlobalState>();
        });
        pDravelGlobals globals = getDravelGlobals();
        EXPECT_EQ(received, c.top ? pathOf("app", "cacert.pem").string() : std::string(kSystemCABundle));
        globals.reset();
    }
}

TEST_F(DravelGlobals, FillsTheUserResourceTablesThroughTheRegisteredFiller)
{
    setUserResourceFuncsInitializer(
        [](std::vector<tUserResourceFunc>& loaders, std::vector<tUserCalculationFunc>& calcs) {
            loaders.assign(3, nullptr);
            calcs.assign(6, nullptr);
        });
    pDravelGlobals globals = getDravelGlobals();
    EXPECT_EQ(g_UserResourceFuncs.size(), 3u);
    EXPECT_EQ(g_UserCalculationFuncs.size(), 6u);
    EXPECT_EQ(g_UserResourceCacheMaxUsage, 129000000);
    globals.reset();
    setUserResourceFuncsInitializer(nullptr);
    globals = getDravelGlobals();
    EXPECT_TRUE(g_UserResourceFuncs.empty());
    EXPECT_TRUE(g_UserCalculationFuncs.empty());
}

} // namespace

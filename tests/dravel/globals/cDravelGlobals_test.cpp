// The framework globals as a process object: the getter with the real object, the install slot, the start-up
// scans' "luaInit" lists, the CA bundle handed to the HTTP state and the order of the teardown.

#include "dravel/globals/cDravelGlobalsCachedUserResource.h"
#include "dravel/resources/cInterProcessLock.h"
#include "platform/kits/registered/Registered.h"
#include "tests/support/CountingWebsocketLoop.h"
#include "tests/support/GlobalsFixture.h"
#include "tests/support/LockHolder.h"
#include "tests/support/SamplerDoubles.h"
#include "tests/support/TableDownloadManager.h"
#include "tests/support/TraceCapture.h"

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

// The text traced by the constructor, so counting these lines counts the objects built.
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

    // The getter does not keep the object alive: dropping the last holder destroys it, as the
    // destructor line below shows.
    first.reset();
    pDravelGlobals second = getDravelGlobals();
    ASSERT_TRUE(second);
    // A new object may get the address of the old one, so the traces are compared and not the
    // pointers.
    EXPECT_EQ(capture.linesContaining(kConstructorTrace).size(), 2u);
    EXPECT_EQ(capture.linesContaining("virtual cDravelGlobals::~cDravelGlobals()").size(), 1u);
}

TEST_F(DravelGlobals, FlushGivesANewObjectWhileTheOldIsStillHeld)
{
    pDravelGlobals old = getDravelGlobals();
    // Marks the old object, so the fresh one can be seen to start with its own state.
    old->setRestarted(true);
    // The getter forgets its object but does not destroy it. As "old" is still held, the two
    // addresses are sure to differ.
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
    // Without the flush the getter would hand back the object still held and never run the
    // constructor.
    flushDravelGlobals();
    setDravelHTTPGlobalStateFactory(
        [](const std::string&, const std::string&) -> std::shared_ptr<iDravelHTTPGlobalState> {
            QIM_THROW(std::runtime_error("no network today"));
        });
    EXPECT_EQ(errorOf([] { getDravelGlobals(); }), "no network today");
    // The second call must fail in the same way: the first left neither a half-built object to
    // hand out nor a lock that would block here.
    EXPECT_EQ(errorOf([] { getDravelGlobals(); }), "no network today");
    // An empty function brings back the built-in state, so the next construction succeeds.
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
    // The slots are tried from 0 upwards; 0 and 1 are held from outside, so 2 is the first one
    // free.
    EXPECT_EQ(real(globals).getInstallProcessIndex(), 2);
    EXPECT_EQ(capture.linesContaining("Took cInterProcessInstallScopedLock 2").size(), 1u);
    EXPECT_FALSE(otherProcessTakes(fShared, "QIM_Process/02"));
    globals.reset();
    // The slot belongs to the object's lifetime, so it is free again as soon as the last holder
    // lets go.
    EXPECT_TRUE(otherProcessTakes(fShared, "QIM_Process/02"));
}

TEST_F(DravelGlobals, SlotStaysTakenAfterFlushUntilTheLastObjectGoes)
{
    pDravelGlobals old = getDravelGlobals();
    ASSERT_EQ(real(old).getInstallProcessIndex(), 0);
    flushDravelGlobals();
    pDravelGlobals fresh = getDravelGlobals();
    // Both objects report slot 0: within one process the slot is shared and not taken a second
    // time.
    EXPECT_EQ(real(fresh).getInstallProcessIndex(), 0);
    // The old object must not give up the slot while the fresh one still uses it; only the last of
    // them frees it.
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
    // The extension matches in any case of letters. Sub-folders are searched, but a file is listed
    // by its bare name, so "Scripts/x.LUAINIT" appears as "x.LUAINIT". The one in "user" is left
    // out although its name fits.
    const tLuaInitFiles expected = {{"app", {"Boot.luaInit", "x.LUAINIT"}}, {"luasystem", {"Sys.luainit"}}};
    EXPECT_EQ(globals->getLuaInitFiles(), expected);
}

TEST_F(DravelGlobals, SharesTheLogInitializersInstanceAndStartDate)
{
    pDravelGlobals globals = getDravelGlobals();
    // Fetched after the globals, so equal values show that both work with the same initializer.
    pDravelLogInitializer initializer = getDravelLogInitializer();
    EXPECT_EQ(globals->getResourceInstance(), initializer->getResourceInstance().get());
    EXPECT_EQ(globals->getStartDate(), initializer->getStartDate());
}

// The trust anchor is "cacert.pem" at the top of "app" or the system's bundle; one in a sub-folder never counts.
TEST_F(DravelGlobals, CABundleOfTheHTTPState)
{
    struct cCase
    {
        const char* name;
        std::vector<std::string> files;
        bool top;
    };
    const cCase cases[] = {
        {"none", {}, false},
        {"sub-folder only", {"Certs/cacert.pem"}, false},
        {"top", {"cacert.pem"}, true},
        {"top and sub-folder", {"cacert.pem", "Certs/cacert.pem"}, true},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty "app" folder, and the scan cache is reset too, so files
        // of the case before cannot be found again.
        std::filesystem::remove_all(pathOf("app", ""));
        resetFileScanCache();
        for (const std::string& file : c.files)
            put("app", file, "certificate");
        std::string received;
        setDravelHTTPGlobalStateFactory([&received](const std::string&, const std::string& caBundle) {
            received = caBundle;
            // A null state is enough here, because the arguments are what is tested and the
            // constructor accepts it.
            return std::shared_ptr<iDravelHTTPGlobalState>();
        });
        pDravelGlobals globals = getDravelGlobals();
        EXPECT_EQ(received, c.top ? pathOf("app", "cacert.pem").string() : std::string(kSystemCABundle));
        // The getter would return a living object, so this one must go before the next case can
        // see the factory called again.
        globals.reset();
    }
}

TEST_F(DravelGlobals, FillsTheUserResourceTablesThroughTheRegisteredFiller)
{
    setUserResourceFuncsInitializer(
        [](std::vector<tUserResourceFunc>& loaders, std::vector<tUserCalculationFunc>& calcs) {
            // Two different sizes show that the tables are not mixed up. The null entries are not
            // called, as no resource is acquired here.
            loaders.assign(3, nullptr);
            calcs.assign(6, nullptr);
        });
    pDravelGlobals globals = getDravelGlobals();
    EXPECT_EQ(g_UserResourceFuncs.size(), 3u);
    EXPECT_EQ(g_UserCalculationFuncs.size(), 6u);
    EXPECT_EQ(g_UserResourceCacheMaxUsage, 129000000);
    globals.reset();
    // The tables are filled during construction, so the globals were dropped first. With no filler
    // they must end up empty instead of keeping the 3 and 6 entries.
    setUserResourceFuncsInitializer(nullptr);
    globals = getDravelGlobals();
    EXPECT_TRUE(g_UserResourceFuncs.empty());
    EXPECT_TRUE(g_UserCalculationFuncs.empty());
}

// The teardown as it happens: each double notes when it goes, and files that the globals keep open are looked
// for in this process's descriptors at each of those moments (and once after the end).
class cTeardownRecord
{
public:
    // label: noted once no open descriptor's path holds part.
    void watch(std::string label, std::string part) { fWatched.emplace_back(std::move(label), std::move(part)); }
    // Asked before the teardown: a file that was never open would count as closed at the first
    // note and spoil the order without a sign.
    bool allWatchedOpen() const
    {
        for (const auto& watched : fWatched)
            if (!isOpen(watched.second))
                return false;
        return true;
    }
    void note(const std::string& what)
    {
        // Comes before the object's own name, because files found closed now were closed before
        // this object went.
        noteClosedFiles();
        // Equal names in a row are listed once, so several objects of one kind count as one step.
        // An empty name only looks at the files.
        if (!what.empty() && (fGone.empty() || fGone.back() != what))
            fGone.push_back(what);
    }
    const std::vector<std::string>& gone() const { return fGone; }

private:
    static bool isOpen(const std::string& part)
    {
        // Linux shows each open descriptor of the process as a link to its file. A descriptor can
        // vanish during the loop, the one used for the listing among them, so a failed read gives
        // an empty path instead of throwing.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path(), error).string().find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    void noteClosedFiles()
    {
        for (const auto& [label, part] : fWatched)
            if (!fClosed.count(label) && !isOpen(part)) {
                fClosed.insert(label);
                fGone.push_back(label);
            }
    }

    std::vector<std::pair<std::string, std::string>> fWatched;
    std::set<std::string> fClosed;
    std::vector<std::string> fGone;
};

// The destructors below take no arguments, so they find the record here. It must be set for as
// long as an object made from cNoted can still go.
cTeardownRecord* gTeardown = nullptr;

// Puts a note into the destructor of any class with a virtual one. The name is kept as a bare
// pointer, so it has to be a literal or something else that outlives the object.
template <typename tBase> struct cNoted : tBase
{
    template <typename... tArgs>
    explicit cNoted(const char* name, tArgs&&... args) : tBase(std::forward<tArgs>(args)...), fName(name)
    {}
    // Runs before the destructor of tBase, so the note is taken while what the base holds is still
    // open.
    ~cNoted() override { gTeardown->note(fName); }
    const char* fName;
};

struct cQuietHTTPState : iDravelHTTPGlobalState
{
    void setCABundle(const std::string&, const std::string&) override {}
    void openLogFile(const std::string&) override {}
    CURL* acquireEasyHandle() override { return nullptr; }
    void releaseEasyHandle(CURL*) override {}
    std::shared_ptr<iCurlBridge> createCurlBridge() override { return {}; }
    FILE* getLogFile() override { return nullptr; }
};

struct cQuietLoop : iWebsocketEventLoop
{
    std::shared_ptr<iWebsocket> createConnection(std::string, std::string, std::string) override
    {
        return std::make_shared<DravelTest::cIdleWebsocket>();
    }
};

std::shared_ptr<iUserResourceBase> notedLoader(const std::shared_ptr<iZVResourceInputStream>&, const char*,
                                               const std::string&, int& size)
{
    // The reported size is what the cache counts for this entry; the object returned notes its own
    // end once the cache lets go of it.
    size = 1;
    return std::make_shared<cNoted<iUserResourceBase>>("user resource");
}

TEST_F(DravelGlobals, TeardownGoesFromWhatScriptsShareToTheScanResults)
{
    cTeardownRecord record;
    gTeardown = &record;
    // Declared between the record and the globals, so it is destroyed after the globals and before
    // the record, even when an ASSERT leaves the test early. The destructors that write notes
    // therefore still find their record.
    struct cUnregister
    {
        ~cUnregister()
        {
            QIM::resetRegisteredForTests();
            gTeardown = nullptr;
        }
    } unregister;
    setDravelHTTPGlobalStateFactory(
        [](const std::string&, const std::string&) { return std::make_shared<cNoted<cQuietHTTPState>>("HTTP state"); });
    setWebsocketEventLoopFactory([] { return std::make_unique<cNoted<cQuietLoop>>("websocket loop"); });
    setDownloadManagerFactory([](const std::string&) {
        return std::make_shared<cNoted<cTableDownloadManager>>("download manager",
                                                               std::map<std::string, std::filesystem::path>());
    });
    setSampleManagerFactory([] { return std::make_shared<cNoted<cRecordingSampleManager>>("sample manager"); });
    setMultiSampleFactory(
        [](const std::string&, const std::string&, int, float, int, const std::shared_ptr<iAESampleManager>&,
           tKitPieceSamples&) { return std::make_shared<cNoted<cRecordingMultiSample>>("multisample"); });
    setUserResourceFuncsInitializer([](std::vector<tUserResourceFunc>& loaders, std::vector<tUserCalculationFunc>&) {
        loaders.assign(1, &notedLoader);
    });
    // The two kit files give the scan further down a multisample to make, and the picture is what
    // the user-resource loader is called for.
    put("app", "kits/000100.kpinfo", "");
    put("app", "kits/000100_036.stackv3", "s36");
    put("app", "knob.png", "png");
    // Both files are created and closed again here, so the descriptors found later belong to the
    // globals.
    for (const char* name : {"Teardown/named.db", "Teardown/pooled.db"}) {
        std::filesystem::create_directories(pathOf("user", name).parent_path());
        SQLite::Database(pathOf("user", name).string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
            .exec("CREATE TABLE t (x INTEGER)");
    }

    pDravelGlobals globals = getDravelGlobals();
    // Each part is used once before the teardown, since one that was never made could leave no
    // note. The databases are opened both ways, by name and from the pool.
    ASSERT_TRUE(real(globals).connectDatabase("user", "Teardown/named.db", "named"));
    real(globals).acquirePooledDatabase("user", "Teardown/pooled.db");
    real(globals).getDownloadManager();
    globals->addSQLiteDomain("cache", (fHome / "teardown-store.db").c_str());
    globals->scanKitPieceInfo({"app"});
    real(globals).createWebsocketConnection("localhost", "80", "/");
    globals->getUserResource(0, "app", "knob.png", true, "")->acquire(false);
    // Covers both databases, so "connections" is noted only when neither is open. The store's file
    // name has a small t, so it does not match this part.
    record.watch("connections", "Teardown/");
    record.watch("install slot", "QIM_Process/0");
    record.watch("back ends", "teardown-store.db");
    ASSERT_TRUE(record.allWatchedOpen());

    // The only holder lets go, so the whole teardown runs inside this call.
    globals.reset();
    // A file closed after the last object went would otherwise go unseen, as files are looked at
    // only when something is noted.
    record.note("");
    // A file label stands before the first object that went after it was closed: "install slot"
    // before "sample manager" means the slot was free by the time the sample manager went. An
    // object going too early or too late moves its name and fails the comparison.
    EXPECT_EQ(record.gone(),
              (std::vector<std::string>{"connections", "download manager", "install slot", "sample manager",
                                        "back ends", "HTTP state", "websocket loop", "user resource", "multisample"}));
}

} // namespace

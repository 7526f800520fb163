// The command-line procs over a stored command line that names the root helper copy and the main copy's install
// slot. Its own program: the facts of the command line are read once per process.

#include "dravel/resources/CommandLineFlags.h"
#include "tests/dravel/DravelGUI/procs/SystemProcsFixture.h"

namespace DravelTest {
namespace {

using Diluculum::LuaValue;

// Stored before anything of the process asks about its command line, as the application does at its start.
const bool kStored = [] {
    DravelStandalone::setCommandLineArgs({"/opt/app", "a b", "isRootDaemon", "mainAppLockId=5"});
    return true;
}();

class cCommandLineProcsTest : public cSystemProcsTest
{
protected:
    // The root copy resolves no folder of a user's own: its locks go where it is told.
    cCommandLineProcsTest()
    {
        std::filesystem::create_directories(fHome.path() / "locks");
        iIOResourceInstance::overrideSystemPath("locks", W(fHome.path() / "locks"));
    }

    std::unique_ptr<cTestWindow> fWindow = makeWindow();
};

TEST_F(cCommandLineProcsTest, StoredArgumentsAndTheMainCopysSlot)
{
    ASSERT_TRUE(kStored);
    EXPECT_TRUE(call(*fWindow, "getCommandLineArgs").at(0) == stringList({"a b", "isRootDaemon", "mainAppLockId=5"}));
    EXPECT_EQ(call(*fWindow, "getCommandLineArgsAsString").at(0).asString(), "\"a b\" isRootDaemon mainAppLockId=5");
    EXPECT_TRUE(call(*fWindow, "isRunningInRootDaemon").at(0).asBoolean());

    EXPECT_FALSE(call(*fWindow, "isMainAppRunning").at(0).asBoolean());
    {
        cLockHolder mainCopy(fShared, "QIM_Process/05");
        ASSERT_TRUE(mainCopy.taken());
        EXPECT_TRUE(call(*fWindow, "isMainAppRunning").at(0).asBoolean());
    }
    EXPECT_EQ(fSystemGlobals->fSlotsAsked, (std::vector<int>{5, 5}));
}

} // namespace
} // namespace DravelTest

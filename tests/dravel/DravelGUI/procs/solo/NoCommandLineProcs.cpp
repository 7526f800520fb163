// The command-line procs in a process started without parameters. Its own program: the facts of the command
// line are read once per process.

#include "tests/dravel/DravelGUI/procs/SystemProcsFixture.h"

namespace DravelTest {
namespace {

class cNoCommandLineProcsTest : public cSystemProcsTest
{
protected:
    std::unique_ptr<cTestWindow> fWindow = makeWindow();
};

TEST_F(cNoCommandLineProcsTest, NothingStoredNoSlot)
{
    EXPECT_TRUE(call(*fWindow, "getCommandLineArgs").at(0) == Diluculum::LuaValue(Diluculum::LuaValueMap{}));
    EXPECT_EQ(call(*fWindow, "getCommandLineArgsAsString").at(0).asString(), "");
    EXPECT_FALSE(call(*fWindow, "isRunningInRootDaemon").at(0).asBoolean());
    EXPECT_FALSE(call(*fWindow, "isMainAppRunning").at(0).asBoolean());
    EXPECT_EQ(fSystemGlobals->fSlotsAsked, std::vector<int>{-1});
}

} // namespace
} // namespace DravelTest

// The command-line functions over the arguments the application stores: the whole line and the arguments for the
// scripts, the main application's lock id (a failure is not cached) and quit through the installed hook. The
// facts are cached per process, so this file has its own executable.

#include "dravel/resources/CommandLineFlags.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class StoredCommandLine : public testing::Test
{
protected:
    void SetUp() override
    {
        DravelStandalone::setCommandLineArgs({"prog", "mainAppLockId=x", "a b", "\"q r\"", "isRootDaemon"});
    }
};

TEST_F(StoredCommandLine, LineAndArgumentsLeaveOutTheProgram)
{
    EXPECT_EQ(DravelStandalone::getCommandLineArgs(),
              (std::vector<std::string>{"mainAppLockId=x", "a b", "\"q r\"", "isRootDaemon"}));
    EXPECT_EQ(DravelStandalone::getCommandLine(), "mainAppLockId=x \"a b\" \"q r\" isRootDaemon");
}

TEST_F(StoredCommandLine, AFailedLockIdIsTriedAgain)
{
    EXPECT_THROW(DravelStandalone::getMainAppLockId(), std::invalid_argument);
    EXPECT_THROW(DravelStandalone::getMainAppLockId(), std::invalid_argument);
    EXPECT_TRUE(DravelStandalone::isRunningInRootDaemon());
}

TEST_F(StoredCommandLine, QuitReachesTheHookWithItsCode)
{
    DravelStandalone::quit(5); // no hook: nothing happens
    std::vector<int> codes;
    DravelStandalone::setQuitHook([&](int code) { codes.push_back(code); });
    DravelStandalone::quit(3);
    DravelStandalone::setQuitHook(nullptr);
    EXPECT_EQ(codes, std::vector<int>{3});
}

} // namespace

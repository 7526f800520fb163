// The credential procs in a throwaway Secret Service (this program runs under with-secret-service.sh): the login
// name's credentials for all users, an empty token, another user name, removal of nothing, short argument lists,
// saves as parallel jobs.

#include "dravel/DravelCredentials/cUserAuthHandler.h"
#include "dravel/resources/DravelIdentity.h"
#include "dravel/resources/ProgramExecution.h"
#include "tests/dravel/DravelGUI/procs/GUIProcsFixture.h"
#include "tests/support/SecretServiceLeaks.h"

#include <chrono>
#include <thread>

#include <juce_core/juce_core.h>

namespace DravelTest {
namespace {

using CredentialProcs = cGUIProcsTest;

TEST_F(CredentialProcs, SaveLoadAndRemoveForTheLoginName)
{
    auto window = makeWindow();
    EXPECT_TRUE(call(*window, "loadCredentials").empty());
    call(*window, "saveCredentials", {"u1", "t1", ""});
    const Diluculum::LuaValueList loaded = call(*window, "loadCredentials");
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].asString(), "u1");
    EXPECT_EQ(loaded[1].asString(), "t1");

    // Another user name is not the login name's.
    call(*window, "saveCredentials", {"u2", "t2", "someone-else"});
    EXPECT_EQ(call(*window, "loadCredentials").at(0).asString(), "u1");

    // An empty token removes it: nothing loads.
    const std::string logon = juce::SystemStats::getLogonName().toStdString();
    call(*window, "saveCredentials", {"u3", "", logon});
    EXPECT_TRUE(call(*window, "loadCredentials").empty());

    call(*window, "removeCredentials", {"someone-else"});
    call(*window, "removeCredentials", {"nobody-stored"});
    call(*window, "removeCredentials", {""});
    EXPECT_TRUE(call(*window, "loadCredentials").empty());
}

TEST_F(CredentialProcs, ShortArgumentListsFailBeforeAnythingIsWritten)
{
    auto window = makeWindow();
    EXPECT_NE(failure(*window, "saveCredentials", {"u1", "t1"}), "no error");
    EXPECT_NE(failure(*window, "removeCredentials"), "no error");
    EXPECT_EQ(failure(*window, "saveCredentials", {"u1", 5, ""}),
              "Type mismatch: 'string' was expected but 'number' was found.");
    EXPECT_TRUE(call(*window, "loadCredentials").empty());
}

} // namespace
} // namespace DravelTest

namespace DravelTest {
namespace {

// Saves of two names as jobs at once, several rounds: each name ends with its own last values.
TEST_F(CredentialProcs, SavesOfTwoNamesAsParallelJobs)
{
    auto window = makeWindow();
    for (int round = 0; round < 5; ++round) {
        for (const char* name : {"ja", "jb"}) {
            Diluculum::LuaValueMap options;
            options[Diluculum::LuaValue("proc")] = "saveCredentials";
            options[Diluculum::LuaValue("async")] = true;
            options[Diluculum::LuaValue("modelPrefix")] = std::string(name) + "_";
            const std::string suffix = std::string(name) + std::to_string(round);
            Diluculum::LuaValueList results;
            window->proc("runProc", {options, "u" + suffix, "t" + suffix, name}, results);
        }
        for (const char* name : {"ja", "jb"}) {
            const std::string status = std::string(name) + "_Status";
            // 0 while the job waits for a thread, 0.5 while it runs.
            for (int wait = 0; wait < 3000 && number(status.c_str()) < 1.0f && number(status.c_str()) >= 0.0f; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(number(status.c_str()), 1.0f) << text((std::string(name) + "_Error").c_str());
        }
    }
    for (const char* name : {"ja", "jb"}) {
        const auto information =
            cUserAuthHandler(getApplicationPackageName(getDravelTandrelName()), name).loadCredentials(true);
        ASSERT_NE(information, nullptr);
        EXPECT_EQ(information->fUserId, "u" + std::string(name) + "4");
        EXPECT_EQ(information->fToken, "t" + std::string(name) + "4");
    }
}

} // namespace
} // namespace DravelTest

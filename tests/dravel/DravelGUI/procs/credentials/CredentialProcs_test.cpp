// The credential procs in a throwaway Secret Service (this program runs under with-secret-service.sh): the login
// name's credentials for all users, an empty token, another user name, removal of nothing, short argument lists.

#include "tests/dravel/DravelGUI/procs/GUIProcsFixture.h"
#include "tests/support/SecretServiceLeaks.h"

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

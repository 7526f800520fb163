// Account credentials in a throwaway Secret Service (this program runs under with-secret-service.sh): round trips,
// removal, the two scopes and user names kept apart, the items as another client sees them, and items of another
// content type.

#include "dravel/DravelCredentials/cUserAuthHandler.h"
#include "platform/common/ZVExceptions.h"
#include "tests/support/SecretServiceLeaks.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace {

constexpr const char* kApp = "com.qimaudio.credentials-test";

std::shared_ptr<cAuthInformation> record(const std::string& userId, const std::string& token)
{
    auto information = std::make_shared<cAuthInformation>();
    information->fUserId = userId;
    information->fToken = token;
    return information;
}

// What an independent client reads for the item ("" when it finds none).
std::string lookUp(const std::string& key, const char* scope)
{
    const std::string command =
        "secret-tool lookup application '" + std::string(kApp) + "' key '" + key + "' scope " + scope + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

using pAuth = std::shared_ptr<cAuthInformation>;

class UserAuthHandler : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (const char* name : {"alice", "bob", ""})
            for (bool allUsers : {true, false})
                cUserAuthHandler(kApp, name).saveCredentials(nullptr, allUsers);
    }
    static std::string text(const pAuth& information)
    {
        return information ? information->fUserId + "/" + information->fToken : "none";
    }
};

TEST_F(UserAuthHandler, SavedCredentialsLoadBackAndEmptyOnesRemoveThem)
{
    const cUserAuthHandler alice(kApp, "alice");
    EXPECT_EQ(text(alice.loadCredentials(true)), "none");
    alice.saveCredentials(record("u1", "t1"), true);
    EXPECT_EQ(text(alice.loadCredentials(true)), "u1/t1");
    // Another client finds the items under the application, key and scope.
    EXPECT_EQ(lookUp("userid_alice", "all-users"), "u1");
    EXPECT_EQ(lookUp("token_alice", "all-users"), "t1");

    // A user id without a token is no credentials, and the token item is gone.
    alice.saveCredentials(record("u2", ""), true);
    EXPECT_EQ(text(alice.loadCredentials(true)), "none");
    EXPECT_EQ(lookUp("token_alice", "all-users"), "");
    EXPECT_EQ(lookUp("userid_alice", "all-users"), "u2");

    alice.saveCredentials(nullptr, true);
    EXPECT_EQ(lookUp("userid_alice", "all-users"), "");
    // Removing what is not there is no error.
    alice.saveCredentials(nullptr, true);
}

TEST_F(UserAuthHandler, UserNamesAndScopesAreKeptApart)
{
    cUserAuthHandler(kApp, "alice").saveCredentials(record("ua", "ta"), true);
    cUserAuthHandler(kApp, "bob").saveCredentials(record("ub", "tb"), false);
    EXPECT_EQ(text(cUserAuthHandler(kApp, "alice").loadCredentials(true)), "ua/ta");
    EXPECT_EQ(text(cUserAuthHandler(kApp, "alice").loadCredentials(false)), "none");
    EXPECT_EQ(text(cUserAuthHandler(kApp, "bob").loadCredentials(false)), "ub/tb");
    EXPECT_EQ(text(cUserAuthHandler(kApp, "bob").loadCredentials(true)), "none");

    // An empty name is the login name, in both keys.
    const std::string logon = juce::SystemStats::getLogonName().toStdString();
    ASSERT_FALSE(logon.empty());
    const cUserAuthHandler self(kApp, "");
    EXPECT_EQ(self.userName(), logon);
    self.saveCredentials(record("us", "ts"), true);
    EXPECT_EQ(lookUp("userid_" + logon, "all-users"), "us");
    EXPECT_EQ(lookUp("token_" + logon, "all-users"), "ts");
}

TEST_F(UserAuthHandler, BinaryValuesSurviveAndNoTokenIsStoredInTheClear)
{
    const std::string token = "tok\x01\xff\xfe-" + std::string(1, '\0') + "-end-5f3c9a";
    cUserAuthHandler(kApp, "alice").saveCredentials(record("u\n\"1", token), true);
    EXPECT_EQ(text(cUserAuthHandler(kApp, "alice").loadCredentials(true)), "u\n\"1/" + token);

    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             home, std::filesystem::directory_options::skip_permission_denied)) {
        if (!entry.is_regular_file() || entry.path().filename() == "bus")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(bytes.find("-end-5f3c9a"), std::string::npos) << entry.path();
    }
}

TEST_F(UserAuthHandler, AnItemOfAnotherContentTypeIsRefused)
{
    // Stored by another program as text, under this schema's attributes.
    const std::string command = "printf plain | secret-tool store --label=x xdg:schema com.qimaudio.Credentials "
                                "application '" +
                                std::string(kApp) + "' key userid_bob scope all-users";
    ASSERT_EQ(std::system(command.c_str()), 0);
    try {
        cUserAuthHandler(kApp, "bob").loadCredentials(true);
        FAIL() << "no error";
    } catch (const xZVException& e) {
        EXPECT_STREQ(e.what(), "CF type is not data type");
    }
}

} // namespace

#pragma once
// The account of a user: a user id and a token, kept per user name for all users of the machine or for the
// current user (the keyring items of SecretStore.h under "userid_" + name and "token_" + name).

#include <memory>
#include <string>

struct cAuthInformation
{
    std::string fUserId;
    std::string fToken;
};

class cUserAuthHandler
{
public:
    // An empty user name stands for the login name of the user running the process.
    cUserAuthHandler(std::string prefsName, std::string userName);

    // Empty unless both the user id and the token are stored and non-empty.
    std::shared_ptr<cAuthInformation> loadCredentials(bool allUsers) const;
    // Writes the user id, then the token; empty texts (or an empty pointer) remove the values. A failed first
    // write leaves the token as it was.
    void saveCredentials(const std::shared_ptr<cAuthInformation>& information, bool allUsers) const;

    const std::string& userName() const { return fUserName; }

private:
    std::string fPrefsName;
    std::string fUserName;
};

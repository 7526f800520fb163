/*
 * Maps a user id and a token to two keyring items and back. Saving and loading build the same item
 * names from the user name fixed at construction, so a load finds what was saved under an equal
 * prefs name, user name and scope. Nothing is cached: each load reads the store again.
 */
#include "dravel/DravelCredentials/cUserAuthHandler.h"

#include "dravel/DravelCredentials/SecretStore.h"

#include <utility>
#include <vector>

#include <juce_core/juce_core.h>

namespace {

QIM::ePreferencesUser preferencesUser(bool allUsers)
{
    return allUsers ? QIM::ePreferencesUser::kAllUsers : QIM::ePreferencesUser::kCurrentUser;
}

// Empty text gives an empty vector, which writeSecret takes as a request to remove the item.
std::vector<unsigned char> bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

} // namespace

cUserAuthHandler::cUserAuthHandler(std::string prefsName, std::string userName)
    : fPrefsName(std::move(prefsName)), fUserName(std::move(userName))
{
    // Tests the member, since the parameter has been moved from.
    if (fUserName.empty())
        fUserName = juce::SystemStats::getLogonName().toStdString();
}

std::shared_ptr<cAuthInformation> cUserAuthHandler::loadCredentials(bool allUsers) const
{
    std::vector<unsigned char> userId;
    std::vector<unsigned char> token;
    // For the user name "studio" the two keys are "userid_studio" and "token_studio".
    QIM::readSecret(fPrefsName, "userid_" + fUserName, preferencesUser(allUsers), userId);
    QIM::readSecret(fPrefsName, "token_" + fUserName, preferencesUser(allUsers), token);
    if (userId.empty() || token.empty())
        return nullptr;
    auto information = std::make_shared<cAuthInformation>();
    information->fUserId.assign(userId.begin(), userId.end());
    information->fToken.assign(token.begin(), token.end());
    return information;
}

void cUserAuthHandler::saveCredentials(const std::shared_ptr<cAuthInformation>& information, bool allUsers) const
{
    const std::string userId = information ? information->fUserId : std::string();
    const std::string token = information ? information->fToken : std::string();
    QIM::writeSecret(fPrefsName, "userid_" + fUserName, preferencesUser(allUsers), bytes(userId));
    QIM::writeSecret(fPrefsName, "token_" + fUserName, preferencesUser(allUsers), bytes(token));
}

/*
 * Reads, stores and clears account credentials for scripts. Each proc makes a short-lived handler
 * for one user name, and all pass the same all-users flag and package name, so that loading looks
 * where saving wrote.
 */
#include "dravel/DravelGUI/procs/CredentialProcs.h"

#include "dravel/DravelCredentials/cUserAuthHandler.h"
#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/resources/DravelIdentity.h"
#include "dravel/resources/ProgramExecution.h"

#include <memory>

namespace {

using tList = Diluculum::LuaValueList;

constexpr bool kAllUsers = true;

cUserAuthHandler handler(const std::string& userName)
{
    return cUserAuthHandler(getApplicationPackageName(getDravelTandrelName()), userName);
}

void loadCredentials(cLuaGGUIWindow&, const tList&, tList& results)
{
    // With nothing stored the proc returns no results at all; otherwise the user id comes first,
    // then the token.
    if (const std::shared_ptr<cAuthInformation> information = handler("").loadCredentials(kAllUsers)) {
        results.emplace_back(information->fUserId);
        results.emplace_back(information->fToken);
    }
}

void saveCredentials(cLuaGGUIWindow&, const tList& args, tList&)
{
    auto information = std::make_shared<cAuthInformation>();
    information->fUserId = procArgument(args, 1).asString();
    information->fToken = procArgument(args, 2).asString();
    // The user name is argument 3, after the id and the token.
    handler(procArgument(args, 3).asString()).saveCredentials(information, kAllUsers);
}

void removeCredentials(cLuaGGUIWindow&, const tList& args, tList&)
{
    // Removing is saving a null pointer, so both go through the same handler call.
    handler(procArgument(args, 1).asString()).saveCredentials(nullptr, kAllUsers);
}

} // namespace

void registerCredentialProcs()
{
    registerProcProvider("loadCredentials", &loadCredentials);
    registerProcProvider("saveCredentials", &saveCredentials);
    registerProcProvider("removeCredentials", &removeCredentials);
}

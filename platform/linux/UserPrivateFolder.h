#pragma once
// Where a user's private run-time files go (the broadcast bus, the per-user locks): the session's runtime folder,
// which only the user can reach, else the user's cache folder. A root process acting for a user (the root helper
// copy) uses that user's, so that its files meet the ones of the user's own processes.

#include <string>

#include <sys/types.h>

namespace QIM {

// The calling user's: $XDG_RUNTIME_DIR, else $XDG_CACHE_HOME (or ~/.cache).
std::string privateFolderOfCurrentUser();

// The owner's of ownerFolder (which must not be a symbolic link): the calling user's when the folder is theirs,
// else /run/user/<uid> when it exists and is the owner's, else <home>/.cache. False with the reason in failure.
bool privateFolderOfFolderOwner(const std::string& ownerFolder, std::string& folder, uid_t& owner,
                                std::string& failure);

// Tests put the folder that holds the users' runtime folders (/run/user) elsewhere; empty restores it.
void setUserRuntimeRootForTests(const std::string& root);

} // namespace QIM

#pragma once
// A folder private to one user (mode 0700, owned by that user) in the user's runtime folder, where the
// inter-process channels of the application's copies meet: the broadcast bus, the named pipes. A root process
// acting for a user (the root helper copy) uses that user's folder and hands what it makes to the user.

#include <string>

#include <sys/types.h>

namespace QIM {

// Where one user's private folder lies.
struct cPrivateFolder
{
    std::string folder;
    uid_t owner = 0;
};

// The calling user's folder leaf in the user's private folder (UserPrivateFolder.h).
cPrivateFolder privateFolderOfCurrentUser(const std::string& leaf);

// The folder leaf of the owner of ownerFolder, for a root process acting for that user: in the owner's private
// folder (UserPrivateFolder.h). Returns false with the reason in failure.
bool privateFolderOfFolderOwner(const std::string& ownerFolder, const std::string& leaf, cPrivateFolder& place,
                                std::string& failure);

// Opens the folder (O_RDONLY, a real folder, never through a link) after checking that it belongs to place.owner
// and is closed to everyone else; create makes it (and, for one's own folder, the missing folders above it) and
// hands it to place.owner when another user (root) makes it. -1 with the reason in failure.
int openPrivateFolder(const cPrivateFolder& place, bool create, std::string& failure);

} // namespace QIM

#pragma once
// The user whose channels the process uses: itself, or, in the root helper copy, the owner of the "user" folder
// it was handed (as the broadcast bus does), so that both copies of one user meet and root hands what it makes to
// that user.

#include "platform/linux/PrivateFolder.h"

#include <string>

// The private folder leaf of that user; false with the reason in failure.
bool privateFolderOfActingUser(const std::string& leaf, QIM::cPrivateFolder& place, std::string& failure);

#pragma once
// Account secrets in the user's Secret Service (the desktop keyring, over the session bus): one item per key in
// the default collection, kept apart by application, key and scope (all users or the current user), the bytes
// stored raw and marked by the attribute "content-type" (keyrings need not keep the secret's own). The interface and
// the texts of its failures are those of the preference blobs (OSUtils.h), whose files would hold the values in the
// clear. Values are never traced.

#include "platform/common/OSUtils.h"

#include <string>
#include <vector>

namespace QIM {

// Stores the bytes under the key; empty data removes the item. A service that refuses the write or cannot be
// reached (no session bus, a locked keyring) throws xZVException "Cannot synchronize / flush preference data".
void writeSecret(const std::string& applicationId, const std::string& key, ePreferencesUser user,
                 const std::vector<unsigned char>& data);
// A missing item gives empty data (INFO "preferences value not available"); a service that cannot be reached
// gives empty data with an ERROR line naming the cause; an item of another content type throws xZVException
// "CF type is not data type" and leaves data as it was.
void readSecret(const std::string& applicationId, const std::string& key, ePreferencesUser user,
                std::vector<unsigned char>& data);

} // namespace QIM

#pragma once
// Where the preferences store keeps its files. One folder per application identifier, one file per key, named by
// the key's bytes in lower-case hex; a file holds a type byte (kPreferencesDataType for a byte blob) and the bytes.
//   current user: $XDG_CONFIG_HOME/com.qimaudio/prefs/<applicationId>/
//   all users:    /var/lib/com.qimaudio/prefs/<applicationId>/   (root-owned; other users can neither write nor read)
// Folders the store creates are 0700, files 0600.

#include "platform/common/OSUtils.h"

#include <string>

#include <boost/filesystem/path.hpp>

namespace QIM {

constexpr unsigned char kPreferencesDataType = 1;

// The folder of one application's values; throws std::invalid_argument for an identifier that is not one plain
// folder name.
boost::filesystem::path preferencesFolder(const std::string& applicationId, ePreferencesUser user);
// The file of one key inside that folder; throws std::invalid_argument for an empty key.
boost::filesystem::path preferencesFile(const std::string& applicationId, const std::string& key,
                                        ePreferencesUser user);

// TEST ONLY: replaces the folders that hold the application folders (".../prefs"); an empty text restores the
// default.
void setPreferencesRootsForTesting(const std::string& currentUserRoot, const std::string& allUsersRoot);

} // namespace QIM

#pragma once
// The sample folders two other sample applications keep in their per-user settings below the home folder, for the
// scripts that offer them as libraries: "findSpliceFolders" and "findLoopcloudFolders". Read only; every error ends
// the search with what was found so far (an INFO trace when info tracing is on). Any thread.

#include <string>
#include <vector>

// The name of Splice's settings folder under "Library/Application Support/". Not known on this platform: empty,
// so the Splice search finds nothing and reads nothing.
inline constexpr const char* kSpliceApplicationIdentifier = "";

// The absolute "splice_folder" of every "settings.json" below the users folder of the application identifier, in
// walk order, backslashes made "/"; empty for an empty identifier.
std::vector<std::string> findSpliceFolders(const std::string& applicationIdentifier);
// Loopcloud's library folder when its options name one that exists; at most one entry.
std::vector<std::string> findLoopcloudFolders();

void registerOtherAppsFolderProcs();

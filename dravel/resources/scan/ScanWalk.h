#pragma once
// The walk behind the scanner: every file and folder of a catalog tree, keyed by (folder path, name) in byte
// order. A result is built once and then only read, shared between the scan cache and the reports using it.

#include "dravel/resources/catalog/iZVResourceCatalog.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

// std::string compares its bytes as unsigned char, so the pair's order is the byte order of folder path, then name.
using tScanKey = std::pair<std::string, std::string>;
using tScanResult = std::map<tScanKey, cZVResourceFileSpec>;

// Identities (device, inode) of the folders on the path from the domain's root to the one being walked.
using tWalkPath = std::vector<std::pair<dev_t, ino_t>>;

// Walks catalog (found at folderPath) into result, at most 20 levels deep; walkPath holds the folders above it.
void walkResourceCatalog(const std::string& folderPath, const std::shared_ptr<iZVResourceCatalog>& catalog,
                         const std::vector<std::wstring>& ignore, tScanResult& result, int depth, tWalkPath& walkPath);

// The identity of the folder at path (links followed); false when it is no folder.
bool folderIdentity(const std::string& path, std::pair<dev_t, ino_t>& identity);

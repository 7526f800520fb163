#pragma once
// The walk behind the scanner: every file and folder of a catalog tree, keyed by (folder path, name) in byte
// order. A result is built once and then only read, shared between the scan cache and the reports using it.

#include "dravel/resources/catalog/iZVResourceCatalog.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

// std::string compares its bytes as unsigned char, so the pair's order is the byte order of folder path, then name.
using tScanKey = std::pair<std::string, std::string>;
using tScanResult = std::map<tScanKey, cZVResourceFileSpec>;

// A folder or an archive on the walk path: the identity of its file on disk and, for an archive, the region of
// that file it reads (offset of its first byte, length); a folder has none (-1, -1).
struct cWalkStep
{
    dev_t fDevice = 0;
    ino_t fInode = 0;
    int64_t fOffset = -1;
    int64_t fSize = -1;
    bool operator==(const cWalkStep&) const = default;
};
// The folders and archives on the path from the domain's root to the catalog being walked.
using tWalkPath = std::vector<cWalkStep>;

// Walks catalog (found at folderPath) into result, at most 20 levels deep; walkPath holds the folders and archives
// above it and, last, catalog's own step when it is known.
void walkResourceCatalog(const std::string& folderPath, const std::shared_ptr<iZVResourceCatalog>& catalog,
                         const std::vector<std::wstring>& ignore, tScanResult& result, int depth, tWalkPath& walkPath);

// The step of the folder, or of the whole archive file, at path (links followed); false when it is neither.
bool walkStepOf(const std::string& path, cWalkStep& step);

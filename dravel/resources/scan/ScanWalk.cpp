#include "dravel/resources/scan/ScanWalk.h"

#include "platform/common/LogUtils.h"
#include "platform/common/OSUtils.h"
#include "platform/common/StringConversion.h"

#include <algorithm>

#include <sys/stat.h>

namespace {

constexpr int kMaxDepth = 19;
constexpr int kNameUnits = 514;
constexpr int kMaxPathLength = 4095;

std::string entryName(iZVResourceCatalog& catalog, int index)
{
    unsigned int name[kNameUnits] = {};
    catalog.GetEntryName(index, name);
    return ConvertToUTF8(ConvertToWideString(name));
}

bool beginsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool isIgnored(const std::string& name, const std::vector<std::string>& ignore)
{
    for (const char* fixed : {".svn", ".git", "IGNORE"})
        if (beginsWith(name, fixed))
            return true;
    return std::any_of(ignore.begin(), ignore.end(), [&](const std::string& text) { return beginsWith(name, text); });
}

// The on-disk identity of a folder entry; archive catalogs write no path, and their entries cannot loop.
bool entryIdentity(iZVResourceCatalog& catalog, int index, std::pair<dev_t, ino_t>& identity)
{
    unsigned int path[kMaxPathLength + 1] = {};
    catalog.GetEntryPhysicalOffset(index, kMaxPathLength, path);
    return path[0] != 0 && folderIdentity(ConvertToUTF8(ConvertToWideString(path)), identity);
}

void walk(const std::string& folderPath, const std::shared_ptr<iZVResourceCatalog>& catalog,
          const std::vector<std::string>& ignore, tScanResult& result, int depth, tWalkPath& walkPath)
{
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "Scanning for resources in %ls",
                   ConvertToWideStringFromUTF8(folderPath.c_str()).c_str());
    if (depth > kMaxDepth)
        return;
    const int count = catalog->GetEntryCount();
    if (count < 1)
        return;

    // A folder catalog asks the file system on each IsEntryFolder: ask once per entry.
    std::vector<std::string> names(count);
    std::vector<bool> folders(count);
    for (int i = 0; i < count; ++i) {
        names[i] = entryName(*catalog, i);
        folders[i] = catalog->IsEntryFolder(i);
        const bool archive = QIM::hasExtension(names[i].c_str(), "quib");
        if ((folders[i] || beginsWith(names[i], "._")) && !archive)
            continue;
        result.insert_or_assign(tScanKey(folderPath, names[i]), cZVResourceFileSpec(catalog, i));
    }

    for (int j = 0; j < count; ++j) {
        if (!folders[j])
            continue;
        const std::wstring wideName = ConvertToWideStringFromUTF8(names[j].c_str());
        std::shared_ptr<iZVResourceCatalog> opened(catalog->OpenCatalog(j));
        if (!opened) {
            if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
                QIM::trace(QIM::INFO, "Warning: could not open catalog %ls", wideName.c_str());
            continue;
        }
        if (isIgnored(names[j], ignore)) {
            if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
                QIM::trace(QIM::INFO, "Ignoring catalog %ls", wideName.c_str());
            continue;
        }
        const std::string path = folderPath + names[j] + "/";
        result.insert_or_assign(tScanKey(path, std::string()), cZVResourceFileSpec(catalog, j));

        // A link to a folder already on the way down would repeat the tree below it, once per level.
        std::pair<dev_t, ino_t> identity;
        const bool known = entryIdentity(*catalog, j, identity);
        if (known && std::find(walkPath.begin(), walkPath.end(), identity) != walkPath.end()) {
            if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
                QIM::trace(QIM::INFO, "Not walking catalog %ls again (link loop)", wideName.c_str());
            continue;
        }
        if (known)
            walkPath.push_back(identity);
        walk(path, opened, ignore, result, depth + 1, walkPath);
        if (known)
            walkPath.pop_back();
    }
}

} // namespace

bool folderIdentity(const std::string& path, std::pair<dev_t, ino_t>& identity)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    identity = {info.st_dev, info.st_ino};
    return true;
}

void walkResourceCatalog(const std::string& folderPath, const std::shared_ptr<iZVResourceCatalog>& catalog,
                         const std::vector<std::wstring>& ignore, tScanResult& result, int depth, tWalkPath& walkPath)
{
    // Compared on their first characters, byte by byte, like the names they are matched against.
    std::vector<std::string> ignoreTexts;
    ignoreTexts.reserve(ignore.size());
    for (const std::wstring& text : ignore)
        ignoreTexts.push_back(ConvertToUTF8(text));
    walk(folderPath, catalog, ignoreTexts, result, depth, walkPath);
}

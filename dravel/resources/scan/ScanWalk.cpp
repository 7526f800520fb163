#include "dravel/resources/scan/ScanWalk.h"

#include "dravel/resources/catalog/cZVResourceCatalogs.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OSUtils.h"
#include "platform/common/StringConversion.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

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

// The on-disk identity of a folder entry that a folder catalog lists: a folder or an archive file.
bool entryIdentity(iZVResourceCatalog& catalog, int index, cWalkStep& step)
{
    unsigned int path[kMaxPathLength + 1] = {};
    catalog.GetEntryPhysicalOffset(index, kMaxPathLength, path);
    return path[0] != 0 && walkStepOf(ConvertToUTF8(ConvertToWideString(path)), step);
}

// The archive file a catalog belongs to, and the regions of it walked since the folder entry that led into it.
// Archive catalogs write no path, so their folders are known by region. Inside one archive each region is walked
// once: folders that share a region, or point back at an archive above them, would repeat it once per entry and
// level.
struct cArchiveWalk
{
    dev_t fDevice = 0;
    ino_t fInode = 0;
    std::set<std::pair<int64_t, int64_t>> fWalked;

    explicit cArchiveWalk(const cWalkStep& file)
        : fDevice(file.fDevice), fInode(file.fInode), fWalked{{file.fOffset, file.fSize}}
    {}
};

// archive: what catalog belongs to when it is an archive on disk.
void walk(const std::string& folderPath, const std::shared_ptr<iZVResourceCatalog>& catalog,
          const std::vector<std::string>& ignore, tScanResult& result, int depth, tWalkPath& walkPath,
          cArchiveWalk* archive)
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
        cWalkStep step;
        auto* quib = dynamic_cast<cZVQuibResourceCatalog*>(catalog.get());
        const bool region = archive && quib;
        if (region)
            step = {archive->fDevice, archive->fInode, quib->GetEntryPhysicalOffset(j, 0, nullptr),
                    quib->GetEntrySize(j)};
        const bool known = region || entryIdentity(*catalog, j, step);
        if (known && std::find(walkPath.begin(), walkPath.end(), step) != walkPath.end()) {
            if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
                QIM::trace(QIM::INFO, "Not walking catalog %ls again (link loop)", wideName.c_str());
            continue;
        }
        if (region && !archive->fWalked.emplace(step.fOffset, step.fSize).second) {
            if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
                QIM::trace(QIM::INFO, "Not walking catalog %ls again (region walked)", wideName.c_str());
            continue;
        }
        std::optional<cArchiveWalk> entered;
        if (known && !region && step.fOffset >= 0)
            entered.emplace(step);
        if (known)
            walkPath.push_back(step);
        walk(path, opened, ignore, result, depth + 1, walkPath, region ? archive : entered ? &*entered : nullptr);
        if (known)
            walkPath.pop_back();
    }
}

} // namespace

bool walkStepOf(const std::string& path, cWalkStep& step)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;
    if (S_ISDIR(info.st_mode))
        step = {info.st_dev, info.st_ino};
    else if (S_ISREG(info.st_mode))
        step = {info.st_dev, info.st_ino, 0, static_cast<int64_t>(info.st_size)};
    else
        return false;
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
    std::optional<cArchiveWalk> archive;
    if (!walkPath.empty() && walkPath.back().fOffset >= 0)
        archive.emplace(walkPath.back());
    walk(folderPath, catalog, ignoreTexts, result, depth, walkPath, archive ? &*archive : nullptr);
}

/*
 * Presents a folder on disk as a numbered list of entries, collected once when the catalog is
 * filled. addEntry feeds two members that must stay in step: a vector, where an entry's place is
 * its index, and a map that leads from a name back to that index. openResourceCatalog builds a
 * temporary root whose single entry is the domain's path, looks it up by the domain's name and
 * returns the catalog that OpenCatalog lists from it. The root is gone after that; the returned
 * catalog holds its own paths and needs nothing from it.
 */
#include "dravel/resources/catalog/cZVExternalResourceCatalog.h"

#include "dravel/resources/iIOResourceInstance.h"
#include "platform/common/FileSystemUtils.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/common/ZVExceptions.h"

#include <chrono>

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace {

// Counts characters without the ending 0, so a buffer for a name has one unit more.
constexpr int kMaxNameLength = 511;

} // namespace

bool cZVExternalResourceCatalog::sNoCaseLess::operator()(const std::wstring& a, const std::wstring& b) const
{
    // The map takes two names as the same key when neither sorts before the other, that is, when
    // this comparison gives 0.
    return CompareWideStringsNoCase(a, b) < 0;
}

int cZVExternalResourceCatalog::GetEntryCount()
{
    return static_cast<int>(fEntries.size());
}

void cZVExternalResourceCatalog::GetEntryName(int index, unsigned int* name)
{
    ConvertToIntString(fEntries[index].filename().wstring(), kMaxNameLength, name);
}

int32_t cZVExternalResourceCatalog::GetEntryModifiedTime(int index)
{
    // The time is asked for at each call and is not kept with the listing.
    return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                    QIM::getPathInfo(fEntries[index]).fLastWriteTime.time_since_epoch())
                                    .count());
}

int64_t cZVExternalResourceCatalog::GetEntryPhysicalOffset(int index, int maxLength, unsigned int* path)
{
    ConvertToIntString(fEntries[index].wstring(), maxLength, path);
    // A plain file's data begins at its first byte.
    return 0;
}

int cZVExternalResourceCatalog::FindEntry(const unsigned int* name)
{
    const auto found = fNameIndex.find(ConvertToWideString(name));
    return found == fNameIndex.end() ? -1 : found->second;
}

bool cZVExternalResourceCatalog::IsEntryFolder(int index)
{
    // With an error code, a path that cannot be examined gives false instead of an exception, and
    // the extension then decides.
    boost::system::error_code error;
    if (fs::is_directory(fEntries[index], error))
        return true;
    std::wstring extension = fEntries[index].extension().wstring();
    return CompareWideStringsNoCase(extension, L".quib") == 0;
}

iZVResourceCatalog* cZVExternalResourceCatalog::OpenCatalog(int index)
{
    try {
        boost::system::error_code error;
        if (!fs::is_directory(fEntries[index], error))
            return nullptr;
        auto catalog = std::make_unique<cZVExternalResourceCatalog>();
        // Lists one level only; a subfolder becomes an entry and is listed when it is opened
        // itself.
        for (fs::directory_iterator it(fEntries[index]), end; it != end; ++it)
            catalog->addEntry(it->path());
        // Until here the unique_ptr frees a half-filled catalog if the listing throws; now the
        // caller owns it.
        return catalog.release();
    } catch (const std::exception& e) {
        QIM::trace(QIM::ERROR, "Exception: %s", e.what());
        return nullptr;
    }
}

iZVResourceInputStream* cZVExternalResourceCatalog::OpenFile(int)
{
    return nullptr;
}

void cZVExternalResourceCatalog::addEntry(const fs::path& path)
{
    addEntry(path, path.filename().wstring());
}

void cZVExternalResourceCatalog::addEntry(const fs::path& path, const std::wstring& name)
{
    fEntries.push_back(path);
    // Must follow the push_back, as size() - 1 is then the new entry's index. If "Kick.wav" is
    // entry 0 and "kick.WAV" entry 1, the name leads to 1, while entry 0 can still be reached by
    // number.
    fNameIndex[name] = static_cast<int>(fEntries.size()) - 1;
}

std::shared_ptr<iZVResourceCatalog> openResourceCatalog(iIOResourceInstance* instance, const std::string& domain)
{
    auto root = std::make_unique<cZVExternalResourceCatalog>();
    const fs::path path(ConvertToUTF8(instance->getResourcePath(domain.c_str(), nullptr)));
    boost::system::error_code error;
    const fs::file_status status = fs::status(path, error);
    // A path whose status cannot be read is treated like a missing one: the result is empty,
    // without an exception.
    if (status.type() == fs::file_not_found || status.type() == fs::status_error) {
        if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "openResourceCatalogI: %s %p", domain.c_str(), static_cast<void*>(nullptr));
        return {};
    }
    // The entry is named after the domain, not after the last part of its path, because the lookup
    // below searches for the domain.
    root->addEntry(path, ConvertToWideStringFromUTF8(domain.c_str()));
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "openResourceCatalogI: %s %p", domain.c_str(), static_cast<void*>(root.get()));
    unsigned int name[kMaxNameLength + 1];
    ConvertToIntString(ConvertToWideStringFromUTF8(domain.c_str()), kMaxNameLength, name);
    const int index = root->FindEntry(name);
    if (index < 0)
        QIM_THROW(xZVException("Could not find catalog (" + domain + ")"));
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "openResourceCatalog: %s %d", domain.c_str(), index);
    std::shared_ptr<iZVResourceCatalog> catalog(root->OpenCatalog(index));
    // The path exists at this point, so null means that it is no folder or could not be listed.
    // That throws, unlike a missing path.
    if (!catalog)
        QIM_THROW(xZVException("Could not open catalog (" + domain + ")"));
    return catalog;
}

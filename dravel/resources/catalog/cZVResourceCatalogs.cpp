/*
 * Puts folders, archive files and single files behind the catalog and stream interfaces. A folder
 * catalog answers from its stored paths and, when asked to open an entry that is no folder as a
 * catalog, tries it as an archive. From there cZVQuibResourceCatalog forwards to its archive
 * reader and opens nested catalogs and streams out of it. What is opened from a file or an archive
 * takes along a keeper chain, so it may outlive the catalog it came from. OpenCatalog and OpenFile
 * turn exceptions into null; the other methods let them pass.
 */
#include "dravel/resources/catalog/cZVResourceCatalogs.h"

#include "dravel/resources/quib/cQuibCatalog.h"
#include "dravel/resources/quib/cQuibFileInputStream.h"
#include "platform/common/FileSystemUtils.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>

namespace {

int32_t secondsOf(std::chrono::system_clock::time_point time)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    // The unsigned steps keep the low 32 bits, so a time past the range wraps: 4294967301 seconds
    // become 5.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(seconds)));
}

void writeName(const std::string& utf8, int maxLength, unsigned int* out)
{
    ConvertToIntString(ConvertToWideStringFromUTF8(utf8.c_str()), maxLength, out);
}

// Starts a keeper chain; the file depends on nothing else, so this keeper has no parent. file()
// hands out a bare reference, so whatever reads through it must be stored together with the
// keeper.
std::shared_ptr<scZVResourceInputStreamFileParent> keepFile(const boost::filesystem::path& path)
{
    return std::make_shared<scZVResourceInputStreamFileParent>(std::make_shared<QIM::cSharedReadOnlyFile>(path));
}

} // namespace

// Folder catalog

void cZVExternalResourceCatalog::addEntry(const boost::filesystem::path& path, const std::wstring& name)
{
    fEntries.push_back(path);
    // Runs after the push_back so that size() - 1 is the index of the entry just added: 2 for the
    // third one.
    fNameIndex[name] = static_cast<int>(fEntries.size()) - 1;
}

void cZVExternalResourceCatalog::GetEntryName(int index, unsigned int* name)
{
    // entry() checks the index with at(): -1 turns into the largest size_t and throws
    // std::out_of_range. The exception leaves this method, while OpenCatalog and OpenFile answer
    // the same index with null.
    writeName(entry(index).filename().string(), kMaxNameLength, name);
}

int32_t cZVExternalResourceCatalog::GetEntryModifiedTime(int index)
{
    return secondsOf(QIM::getPathInfo(entry(index)).fLastWriteTime);
}

int64_t cZVExternalResourceCatalog::GetEntryPhysicalOffset(int index, int maxLength, unsigned int* path)
{
    writeName(entry(index).string(), maxLength, path);
    return 0;
}

int cZVExternalResourceCatalog::FindEntry(const unsigned int* name)
{
    const auto found = fNameIndex.find(ConvertToWideString(name));
    return found == fNameIndex.end() ? -1 : found->second;
}

bool cZVExternalResourceCatalog::IsEntryFolder(int index)
{
    boost::system::error_code error;
    // An error counts as "no folder" here and leaves the decision to the extension. The extension
    // alone is enough; the file's content is not looked at.
    if (boost::filesystem::is_directory(entry(index), error))
        return true;
    return boost::algorithm::iequals(entry(index).extension().string(), ".quib");
}

iZVResourceCatalog* cZVExternalResourceCatalog::OpenCatalog(int index)
{
    try {
        const boost::filesystem::path& path = entry(index);
        // This form throws when the path cannot be examined, which the catch below turns into
        // null. The extension plays no part: each entry that is no folder is tried as an archive.
        if (boost::filesystem::is_directory(path)) {
            auto folder = std::make_unique<cZVExternalResourceCatalog>();
            for (const auto& item : boost::filesystem::directory_iterator(path))
                folder->addEntry(item.path(), ConvertToWideStringFromUTF8(item.path().filename().string().c_str()));
            return folder.release();
        }
        // Built from the file upwards: the stream reads through the file, and the archive reader
        // through the stream. The stream's keeper has the file's keeper as its parent, so handing
        // streamKeeper to the catalog holds both. The base offset is 0 because the archive begins
        // where the file does.
        auto fileKeeper = keepFile(path);
        auto streamKeeper = std::make_shared<scZVResourceInputStreamStreamParent>(
            std::make_shared<cQuibFileInputStream>(path, fileKeeper->file()), fileKeeper);
        auto archive = std::make_shared<cQuibCatalog>(streamKeeper->stream());
        return new cZVQuibResourceCatalog(streamKeeper, 0, std::move(archive));
    } catch (...) {
        return nullptr;
    }
}

iZVResourceInputStream* cZVExternalResourceCatalog::OpenFile(int index)
{
    try {
        const boost::filesystem::path& path = entry(index);
        // Opens the entry's bytes as they are; a ".quib" entry is not unpacked here but by
        // OpenCatalog.
        auto fileKeeper = keepFile(path);
        return new cZVQuibResourceFile(fileKeeper, std::make_shared<cQuibFileInputStream>(path, fileKeeper->file()));
    } catch (...) {
        return nullptr;
    }
}

// Archive catalog

cZVQuibResourceCatalog::cZVQuibResourceCatalog(std::shared_ptr<scZVResourceInputStreamParent> keeper,
                                               int64_t baseOffset, std::shared_ptr<cQuibCatalog> archive)
    : fKeeper(std::move(keeper)), fBaseOffset(baseOffset), fArchive(std::move(archive))
{}

int cZVQuibResourceCatalog::GetEntryCount()
{
    return fArchive->GetEntryCount();
}

void cZVQuibResourceCatalog::GetEntryName(int index, unsigned int* name)
{
    ConvertToIntString(fArchive->entry(index).fName, kMaxNameLength, name);
}

int32_t cZVQuibResourceCatalog::GetEntryModifiedTime(int index)
{
    return secondsOf(fArchive->entry(index).fModifiedTime);
}

// The path buffer is left untouched; only the offset is given. It counts from the start of the
// file on disk: with a base of 1000, an entry at 24 gives 1024.
int64_t cZVQuibResourceCatalog::GetEntryPhysicalOffset(int index, int, unsigned int*)
{
    // Wrapping addition: an entry that was never opened may hold any offset.
    return static_cast<int64_t>(static_cast<uint64_t>(fBaseOffset) +
                                static_cast<uint64_t>(fArchive->entry(index).fOffset));
}

int64_t cZVQuibResourceCatalog::GetEntrySize(int index) const
{
    return fArchive->entry(index).fSize;
}

int cZVQuibResourceCatalog::FindEntry(const unsigned int* name)
{
    return fArchive->FindEntry(ConvertToWideString(name));
}

bool cZVQuibResourceCatalog::IsEntryFolder(int index)
{
    // Tests the one folder bit, so other attributes may be set beside it.
    return (fArchive->entry(index).fAttributes & cQuibEntryInfo::kFolderAttribute) != 0;
}

// Offsets are relative to the archive that lists them, so the bases add up with each level. From a
// base of 1000, a folder at 200 opens with base 1200, and its entry at 30 then reports 1230.
iZVResourceCatalog* cZVQuibResourceCatalog::OpenCatalog(int index)
{
    try {
        // The nested catalog may outlive this one, so its keeper holds this archive and, through
        // fKeeper, the chain down to the file.
        auto keeper = std::make_shared<scZVResourceInputStreamQuibCatalogParent>(fArchive, fKeeper);
        std::shared_ptr<cQuibCatalog> nested(fArchive->OpenCatalog(index));
        // The opened region lies within this archive, so the sum cannot overflow.
        return new cZVQuibResourceCatalog(keeper, fBaseOffset + fArchive->entry(index).fOffset, std::move(nested));
    } catch (...) {
        return nullptr;
    }
}

iZVResourceInputStream* cZVQuibResourceCatalog::OpenFile(int index)
{
    try {
        // Holds this archive for as long as the stream exists, even when the catalog is deleted
        // first.
        auto keeper = std::make_shared<scZVResourceInputStreamQuibCatalogParent>(fArchive, fKeeper);
        std::shared_ptr<iQuibInputStream> stream(fArchive->OpenFile(index));
        return new cZVQuibResourceFile(keeper, std::move(stream));
    } catch (...) {
        return nullptr;
    }
}

// Stream

cZVQuibResourceFile::cZVQuibResourceFile(std::shared_ptr<scZVResourceInputStreamParent> keeper,
                                         std::shared_ptr<iQuibInputStream> stream)
    : fKeeper(std::move(keeper)), fStream(std::move(stream))
{}

int64_t cZVQuibResourceFile::GetSize()
{
    return fStream->GetSize();
}

void cZVQuibResourceFile::Seek(int64_t position)
{
    fStream->Seek(position);
}

void cZVQuibResourceFile::Read(int64_t count, uint8_t* destination)
{
    fStream->Read(count, destination);
}

void cZVQuibResourceFile::ReadRandom(int64_t position, int64_t count, uint8_t* destination)
{
    fStream->ReadRandom(position, count, destination);
}

int64_t cZVQuibResourceFile::GetPhysicalFileName(int maxLength, unsigned int* name)
{
    writeName(fStream->GetPhysicalFile(), maxLength, name);
    return fStream->GetAbsolutePosition();
}

// Entries of resource catalogs as files: opening them as streams, reading them whole, and opening the catalog of
// a domain.
#include "dravel/resources/catalog/cZVResourceCatalogs.h"
#include "dravel/resources/iIOResourceInstance.h"
#include "dravel/resources/quib/cQuibFileInputStream.h"
#include "platform/common/FileSystemUtils.h"
#include "platform/common/LogUtils.h"
#include "platform/common/ZVExceptions.h"

#include <boost/filesystem/operations.hpp>

cZVResourceFileSpec::cZVResourceFileSpec(const std::shared_ptr<iZVResourceCatalog>& catalog, int entry)
    : fCatalog(catalog), fEntry(entry)
{}

iZVResourceInputStream* cZVResourceFileSpec::OpenFile() const
{
    iZVResourceInputStream* stream = fCatalog->OpenFile(fEntry);
    // The catalog reports a failure only as null, so the cause is lost here and the message can
    // name just the entry. The spec must be defined: fCatalog is used without a check.
    if (!stream)
        QIM_THROW(xZVException("Could not open file (" + ConvertToUTF8(GetName()) + ")"));
    return stream;
}

std::wstring cZVResourceFileSpec::GetName() const
{
    // A catalog may write 511 characters and the ending 0, so fewer than 512 units would be
    // overrun.
    unsigned int name[514];
    fCatalog->GetEntryName(fEntry, name);
    return ConvertToWideString(name);
}

std::shared_ptr<iZVResourceInputStream> OpenFile(const std::wstring& path)
{
    const boost::filesystem::path filePath(ConvertToUTF8(path));
    // The stream below gets only a reference to the file, so the keeper has to go into the
    // returned object as well. There is no catch, unlike in the catalogs' OpenFile.
    auto keeper =
        std::make_shared<scZVResourceInputStreamFileParent>(std::make_shared<QIM::cSharedReadOnlyFile>(filePath));
    return std::make_shared<cZVQuibResourceFile>(keeper,
                                                 std::make_shared<cQuibFileInputStream>(filePath, keeper->file()));
}

void ReadEntireResourceStream(iZVResourceInputStream* stream, std::vector<uint8_t>& out)
{
    const int64_t size = stream->GetSize();
    // Leaves room for one more byte: after 10 bytes are read, a caller can append an ending 0
    // without a new allocation. The extra byte is not part of out's size.
    out.reserve(static_cast<size_t>(size) + 1);
    out.resize(static_cast<size_t>(size));
    // An empty stream is neither moved nor read, and out ends up empty.
    if (size > 0) {
        // The stream may have been read before, so it is set back to the start. Its earlier
        // position is not restored afterwards.
        stream->Seek(0);
        stream->Read(size, out.data());
    }
}

std::string ReadEntireResourceStreamAsString(iZVResourceInputStream* stream)
{
    std::vector<uint8_t> bytes;
    ReadEntireResourceStream(stream, bytes);
    // Built from the byte range, so zero bytes within the data are kept and do not end the string.
    // No encoding is converted.
    return std::string(bytes.begin(), bytes.end());
}

std::shared_ptr<iZVResourceCatalog> openResourceCatalog(iIOResourceInstance* instance, const std::string& domain)
{
    auto root = std::make_shared<cZVExternalResourceCatalog>();
    // "/data/kits/" is cut to "/data/kits" below. A bare "/" has no relative part and is left as
    // it is, since it would otherwise become empty.
    boost::filesystem::path folder(ConvertToUTF8(instance->getResourcePath(domain.c_str(), nullptr)));
    // Folders of domains end with "/"; without it the listing's paths are joined cleanly.
    if (folder.has_relative_path())
        folder.remove_trailing_separator();
    boost::system::error_code error;
    const auto status = boost::filesystem::status(folder, error);
    // A status that cannot be read counts as missing, so such a domain gives an empty result and
    // no exception.
    const bool exists =
        status.type() != boost::filesystem::file_not_found && status.type() != boost::filesystem::status_error;
    // Entered under the domain's name, whatever the folder is called, because FindEntry below
    // searches for the domain.
    if (exists)
        root->addEntry(folder, ConvertToWideStringFromUTF8(domain.c_str()));
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "openResourceCatalogI: %s %p", domain.c_str(), exists ? root.get() : nullptr);
    if (!exists)
        return {};
    unsigned int name[iZVResourceCatalog::kMaxNameLength + 1];
    ConvertToIntString(ConvertToWideStringFromUTF8(domain.c_str()), iZVResourceCatalog::kMaxNameLength, name);
    const int index = root->FindEntry(name);
    if (index < 0)
        QIM_THROW(xZVException("Could not find catalog (" + domain + ")"));
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "openResourceCatalog: %s %d", domain.c_str(), index);
    std::shared_ptr<iZVResourceCatalog> catalog(root->OpenCatalog(index));
    // The path was there, so null means that it could neither be listed as a folder nor opened as
    // an archive. Callers thus see two outcomes: empty for a missing domain, an exception for one
    // that fails to open.
    if (!catalog)
        QIM_THROW(xZVException("Could not open catalog (" + domain + ")"));
    // The root is dropped on return; the catalog holds its own paths or keepers and does not refer
    // to it.
    return catalog;
}

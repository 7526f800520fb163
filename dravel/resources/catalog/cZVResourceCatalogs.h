#pragma once
// The folder and archive implementations of the catalogs, and the keepers that hold what they read through: each
// keeper holds one object (a shared file, a file stream, an archive reader) and the keeper of what that object
// depends on, so the last catalog or stream holding a keeper keeps the whole chain down to the file alive.

#include "dravel/resources/catalog/iZVResourceCatalog.h"
#include "platform/common/StringConversion.h"

#include <map>

#include <boost/filesystem/path.hpp>

namespace QIM {
class cSharedReadOnlyFile;
}
class cQuibCatalog;
class cQuibFileInputStream;
class iQuibInputStream;

class scZVResourceInputStreamParent
{
public:
    explicit scZVResourceInputStreamParent(std::shared_ptr<scZVResourceInputStreamParent> parent = {})
        : fParent(std::move(parent))
    {}
    virtual ~scZVResourceInputStreamParent() = default;

protected:
    std::shared_ptr<scZVResourceInputStreamParent> fParent;
};

class scZVResourceInputStreamFileParent : public scZVResourceInputStreamParent
{
public:
    explicit scZVResourceInputStreamFileParent(std::shared_ptr<QIM::cSharedReadOnlyFile> file) : fFile(std::move(file))
    {}
    QIM::cSharedReadOnlyFile& file() const { return *fFile; }

private:
    std::shared_ptr<QIM::cSharedReadOnlyFile> fFile;
};

// Its parent keeper holds the file that the stream reads.
class scZVResourceInputStreamStreamParent : public scZVResourceInputStreamParent
{
public:
    scZVResourceInputStreamStreamParent(std::shared_ptr<cQuibFileInputStream> stream,
                                        std::shared_ptr<scZVResourceInputStreamParent> parent)
        : scZVResourceInputStreamParent(std::move(parent)), fStream(std::move(stream))
    {}
    cQuibFileInputStream& stream() const { return *fStream; }

private:
    std::shared_ptr<cQuibFileInputStream> fStream;
};

// Its parent keeper keeps the archive stream of the held reader alive.
class scZVResourceInputStreamQuibCatalogParent : public scZVResourceInputStreamParent
{
public:
    scZVResourceInputStreamQuibCatalogParent(std::shared_ptr<cQuibCatalog> catalog,
                                             std::shared_ptr<scZVResourceInputStreamParent> parent)
        : scZVResourceInputStreamParent(std::move(parent)), fCatalog(std::move(catalog))
    {}

private:
    std::shared_ptr<cQuibCatalog> fCatalog;
};

// A folder: a snapshot of its listing, in the listing's order.
class cZVExternalResourceCatalog : public iZVResourceCatalog
{
public:
    // Later entries whose names compare equal without regard to case replace earlier ones in the name index.
    void addEntry(const boost::filesystem::path& path, const std::wstring& name);

    int GetEntryCount() override { return static_cast<int>(fEntries.size()); }
    void GetEntryName(int index, unsigned int* name) override;
    int32_t GetEntryModifiedTime(int index) override;
    int64_t GetEntryPhysicalOffset(int index, int maxLength, unsigned int* path) override;
    int FindEntry(const unsigned int* name) override;
    bool IsEntryFolder(int index) override;
    iZVResourceCatalog* OpenCatalog(int index) override;
    iZVResourceInputStream* OpenFile(int index) override;

private:
    struct cNoCaseLess
    {
        bool operator()(const std::wstring& a, const std::wstring& b) const
        {
            return CompareWideStringsNoCase(a, b) < 0;
        }
    };

    const boost::filesystem::path& entry(int index) const { return fEntries.at(static_cast<size_t>(index)); }

    std::vector<boost::filesystem::path> fEntries;
    std::map<std::wstring, int, cNoCaseLess> fNameIndex;
};

// An archive file, or a folder inside one.
class cZVQuibResourceCatalog : public iZVResourceCatalog
{
public:
    cZVQuibResourceCatalog(std::shared_ptr<scZVResourceInputStreamParent> keeper, int64_t baseOffset,
                           std::shared_ptr<cQuibCatalog> archive);

    int GetEntryCount() override;
    void GetEntryName(int index, unsigned int* name) override;
    int32_t GetEntryModifiedTime(int index) override;
    int64_t GetEntryPhysicalOffset(int index, int maxLength, unsigned int* path) override;
    int FindEntry(const unsigned int* name) override;
    bool IsEntryFolder(int index) override;
    iZVResourceCatalog* OpenCatalog(int index) override;
    iZVResourceInputStream* OpenFile(int index) override;
    // The length of the entry's region as recorded (a nested archive's size).
    int64_t GetEntrySize(int index) const;

private:
    // Declared first so that it is released last, after the archive that reads through what it keeps.
    std::shared_ptr<scZVResourceInputStreamParent> fKeeper;
    const int64_t fBaseOffset;
    std::shared_ptr<cQuibCatalog> fArchive;
};

// A stream over an archive stream: an archive entry, or a plain file read through a bare file stream.
class cZVQuibResourceFile : public iZVResourceInputStream
{
public:
    cZVQuibResourceFile(std::shared_ptr<scZVResourceInputStreamParent> keeper,
                        std::shared_ptr<iQuibInputStream> stream);

    int64_t GetSize() override;
    void Seek(int64_t position) override;
    void Read(int64_t count, uint8_t* destination) override;
    void ReadRandom(int64_t position, int64_t count, uint8_t* destination) override;
    int64_t GetPhysicalFileName(int maxLength, unsigned int* name) override;

private:
    std::shared_ptr<scZVResourceInputStreamParent> fKeeper; // released after the stream
    std::shared_ptr<iQuibInputStream> fStream;
};

#pragma once
// The catalog of a plain folder: a snapshot of its listing, in the listing's order, with a case-blind name index.
// A ".quib" file counts as a folder entry; opening it as a catalog needs the archive reader, which this folder
// catalog does not have yet, so such entries open as null.

#include "dravel/resources/catalog/iZVResourceCatalog.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

class iIOResourceInstance;

class cZVExternalResourceCatalog : public iZVResourceCatalog
{
public:
    int GetEntryCount() override;
    void GetEntryName(int index, unsigned int* name) override;
    int32_t GetEntryModifiedTime(int index) override;
    int64_t GetEntryPhysicalOffset(int index, int maxLength, unsigned int* path) override;
    int FindEntry(const unsigned int* name) override;
    bool IsEntryFolder(int index) override;
    iZVResourceCatalog* OpenCatalog(int index) override;
    iZVResourceInputStream* OpenFile(int index) override;

    // Appends an entry under its file name (or the name given); a later equal name (without regard to case)
    // takes the index.
    void addEntry(const boost::filesystem::path& path);
    void addEntry(const boost::filesystem::path& path, const std::wstring& name);

private:
    struct sNoCaseLess
    {
        bool operator()(const std::wstring& a, const std::wstring& b) const;
    };
    std::vector<boost::filesystem::path> fEntries;
    std::map<std::wstring, int, sNoCaseLess> fNameIndex;
};

// The catalog of a domain's folder; empty when the domain's path does not exist.
std::shared_ptr<iZVResourceCatalog> openResourceCatalog(iIOResourceInstance* instance, const std::string& domain);

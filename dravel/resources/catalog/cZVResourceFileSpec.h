#pragma once
// The handle of one entry of one catalog; it keeps the catalog alive. The scanner hands these to its actions.

#include "dravel/resources/catalog/iZVResourceCatalog.h"

#include <memory>
#include <string>

class cZVResourceFileSpec
{
public:
    cZVResourceFileSpec() = default;
    cZVResourceFileSpec(const std::shared_ptr<iZVResourceCatalog>& catalog, int entry);

    // Whether there is a catalog; the index is not looked at.
    bool IsDefined() const { return fCatalog != nullptr; }
    // Never null: a failed open throws xZVException "Could not open file (" + name + ")".
    iZVResourceInputStream* OpenFile() const;
    std::wstring GetName() const;
    std::shared_ptr<iZVResourceCatalog> GetCatalog() const { return fCatalog; }
    int GetEntry() const { return fEntry; }

private:
    std::shared_ptr<iZVResourceCatalog> fCatalog;
    int fEntry = -1;
};

#pragma once
// The resource scanner: walks a domain's folders and Quib archives and reports every file and folder to the
// actions registered with it. Walks are cached per domain for the whole process, so later scans cost nothing
// until a rescan is forced or the cache is reset. Each user makes its own scanner (one thread uses it); actions
// are not owned and must outlive every scan of the scanner.

#include "dravel/resources/catalog/iZVResourceCatalog.h"

#include <memory>
#include <string>

class iIOResourceInstance;

class iScanForResourcesAction
{
public:
    // folderPath: the folders and archives from the domain's root, each followed by "/"; name: empty for the
    // record of a folder itself.
    virtual void forEach(const std::string& folderPath, const std::string& name, const cZVResourceFileSpec& entry) = 0;

protected:
    // Actions are never deleted through this interface.
    ~iScanForResourcesAction() = default;
};

class iScanForResources
{
public:
    // Registers the action once per filter: file extensions without dots separated by ";"; null or empty
    // registers it once for every record.
    virtual void addAction(iScanForResourcesAction* action, const char* filters) = 0;
    // Walks the domain (or takes its cached walk) and reports to the actions; the last flag is not used here.
    virtual void scan(iIOResourceInstance* instance, const char* domain, bool forceRescan, bool unused) = 0;

protected:
    // Released through the shared pointer of createScanForResources.
    ~iScanForResources() = default;
};

std::shared_ptr<iScanForResources> createScanForResources();

// Forgets every cached walk; reports running meanwhile finish on the results they hold.
void resetFileScanCache();

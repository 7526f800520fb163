#pragma once
// The scanner made by createScanForResources: its registrations in the order they were added. Registrations take
// no lock; one thread uses a scanner.

#include "dravel/resources/scan/iScanForResources.h"

#include <string>
#include <utility>
#include <vector>

class cScanForResources final : public iScanForResources
{
public:
    void addAction(iScanForResourcesAction* action, const char* filters) override;
    void scan(iIOResourceInstance* instance, const char* domain, bool forceRescan, bool unused) override;

private:
    // The action (not owned) and one extension without its dot, or empty for every record.
    std::vector<std::pair<iScanForResourcesAction*, std::string>> fRegistrations;
};

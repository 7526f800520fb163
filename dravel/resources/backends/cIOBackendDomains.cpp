#include "dravel/resources/backends/cIOBackendDomains.h"

#include <mutex>

void cIOBackendDomains::createBackend(const char* domain, std::shared_ptr<iIOBackend> backend)
{
    std::shared_ptr<iIOBackend> replaced;
    {
        std::unique_lock lock(fMutex);
        std::shared_ptr<iIOBackend>& slot = fBackends[domain];
        replaced = std::move(slot);
        slot = std::move(backend);
    }
    // The old back end may flush on release; that happens outside the lock.
}

std::shared_ptr<iIOBackend> cIOBackendDomains::getBackend(const char* domain) const
{
    std::shared_lock lock(fMutex);
    const auto found = fBackends.find(domain);
    return found == fBackends.end() ? nullptr : found->second;
}

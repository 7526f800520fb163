#pragma once
// The back ends registered for resource domains. Lookups share a lock and registration takes it alone, so a
// script registering a domain never races the resource operations that look domains up.

#include "dravel/resources/backends/iIOBackend.h"

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

class cIOBackendDomains
{
public:
    // Replaces (and releases) any back end registered under domain; an empty pointer unregisters in effect.
    void createBackend(const char* domain, std::shared_ptr<iIOBackend> backend);
    // The registered back end, or an empty pointer for a plain folder domain.
    std::shared_ptr<iIOBackend> getBackend(const char* domain) const;

private:
    mutable std::shared_mutex fMutex;
    std::unordered_map<std::string, std::shared_ptr<iIOBackend>> fBackends; // guarded by fMutex
};

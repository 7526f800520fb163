#pragma once
// Keeps a resource of the user-resource cache alive while the caller uses it, even if the cache drops the entry's
// resource meanwhile.

#include "dravel/globals/api/iSharedUserResource.h"

#include <memory>

template <typename tResource> class cUseCachedResourceInScope
{
public:
    // Takes the entry and its resource, loading it when it is not loaded (decoding it anew when reload is set);
    // null for no entry or a resource of another type.
    tResource* use(const std::shared_ptr<iSharedUserResource>& entry, bool reload = false)
    {
        fEntry = entry;
        fResource = entry ? std::dynamic_pointer_cast<tResource>(entry->acquire(reload)) : nullptr;
        return fResource.get();
    }
    tResource* get() const { return fResource.get(); }
    // The resource as a shared pointer, for a caller that keeps it beyond this holder.
    const std::shared_ptr<tResource>& shared() const { return fResource; }

private:
    std::shared_ptr<iSharedUserResource> fEntry;
    std::shared_ptr<tResource> fResource;
};

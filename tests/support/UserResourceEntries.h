#pragma once
// Adds the user-resource cache's entries to a test double of the globals: keys shaped as the framework shapes
// them, one entry per key made on first request and kept (no budget, no eviction). The entries load through the
// registered loaders and the double's openResource, as the framework's do.

#include "dravel/globals/cDravelGlobalsCachedUserResource.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace DravelTest {

template <typename tGlobals> class cWithUserResourceEntries : public tGlobals
{
public:
    std::shared_ptr<iSharedUserResource> getCachedUserResource(const std::string& key) override
    {
        std::lock_guard<std::mutex> lock(fEntriesMutex);
        auto& entry = fEntries[key];
        if (!entry)
            entry = std::make_shared<cDravelGlobalsCachedUserResource>(key);
        return entry;
    }
    std::shared_ptr<iSharedUserResource> getUserResource(int type, const char* domain, const char* path, bool flat,
                                                         const char* spec) override
    {
        return getCachedUserResource(makeUserResourceKey(type, domain, path, flat, spec));
    }
    std::string makeUserResourceKey(int type, const char* domain, const char* path, bool flat,
                                    const char* spec) override
    {
        return std::string("|||") + static_cast<char>('A' + type) + spec + "@@@" + (flat ? "F" : "_") + domain + ":" +
               path;
    }
    std::string makeUserCalculationKey(int type, const std::string& spec, const std::string& sourceKey) override
    {
        return sourceKey + "|||" + static_cast<char>('a' + type) + spec;
    }
    void purgeUserResourceCache(int) override {}

    bool hasEntry(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(fEntriesMutex);
        return fEntries.count(key) != 0;
    }

private:
    std::mutex fEntriesMutex;
    std::map<std::string, std::shared_ptr<iSharedUserResource>> fEntries;
};

} // namespace DravelTest

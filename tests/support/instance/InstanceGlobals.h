#pragma once
// Folder globals for booting an instance: a product's user domain ("QIM Tandrel/user") is one more folder, the
// parameter store starts with whatever the test seeds into it (standing in for the product's parameter table),
// and the test may hand the globals a real resource instance.

#include "dravel/resources/iIOResourceInstance.h"
#include "platform/common/model/ModelStore.h"
#include "tests/support/FolderGlobals.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

namespace DravelTest {

class cInstanceGlobals : public cFolderGlobals
{
public:
    Model::pStore createParameterStore(int maxObjects) override
    {
        auto store = iDravelGlobals::createParameterStore(maxObjects);
        if (fSeed)
            fSeed(store);
        return store;
    }
    iIOResourceInstance* getResourceInstance() override { return fResources.get(); }

    // A product's user domain ("QIM Tandrel/user") is one more folder here.
    std::string& getTextResource(const char* domain, const char* path, bool flat, std::string& out,
                                 bool unused) override
    {
        return cFolderGlobals::getTextResource(folderOf(domain).c_str(), path, flat, out, unused);
    }
    bool resourceExists(const char* domain, const char* path, bool flat) override
    {
        return cFolderGlobals::resourceExists(folderOf(domain).c_str(), path, flat);
    }
    void saveTextResource(const char* domain, const char* path, bool flat, const std::string& text,
                          bool append) override
    {
        cFolderGlobals::saveTextResource(folderOf(domain).c_str(), path, flat, text, append);
    }
    void removeResource(const char* domain, const char* path, bool flat) override
    {
        cFolderGlobals::removeResource(folderOf(domain).c_str(), path, flat);
    }

    static std::string folderOf(std::string domain)
    {
        std::replace(domain.begin(), domain.end(), '/', '_');
        return domain;
    }

    std::function<void(const Model::pStore&)> fSeed;
    std::shared_ptr<iIOResourceInstance> fResources;
};

} // namespace DravelTest

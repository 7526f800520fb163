#pragma once
// An instance booted over folder globals in a temporary folder, with captured alerts. The parameter store starts
// with whatever the test seeds into it (standing in for the product's parameter table), and the test may hand the
// globals a real resource instance.

#include "dravel/DravelInstance/cDravelInstance.h"
#include "dravel/resources/iIOResourceInstance.h"
#include "platform/common/Alert.h"
#include "platform/common/model/ModelStore.h"
#include "tests/support/FolderGlobals.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/instance/InstanceDoubles.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace DravelTest {

inline constexpr const char* kInstanceBaseScript = R"(
function luaErrorFunc(message) return tostring(message) end
)";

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

class cInstanceTest : public ::testing::Test
{
protected:
    cInstanceTest()
    {
        fGlobals->saveTextResource("luasystem", "BaseSystem.lua", false, kInstanceBaseScript, false);
        QIM::setAlertPresenter(fPresenter);
    }
    ~cInstanceTest() override { QIM::setAlertPresenter(nullptr); }

    std::unique_ptr<cDravelInstance> boot() { return std::make_unique<cDravelInstance>(&fHost); }
    void save(const char* domain, const char* path, const std::string& text)
    {
        fGlobals->saveTextResource(domain, path, false, text, false);
    }

    static float number(cDravelInstance& instance, const char* name)
    {
        const int id = instance.getStore()->nameToId(name);
        EXPECT_NE(id, -1) << name;
        return id == -1 ? -12345.0f : instance.getStore()->getFloat(id);
    }
    static std::string text(cDravelInstance& instance, const char* name)
    {
        std::string out;
        const int id = instance.getStore()->nameToId(name);
        EXPECT_NE(id, -1) << name;
        if (id != -1)
            instance.getStore()->getString(id, out);
        return out;
    }
    static int type(cDravelInstance& instance, const char* name)
    {
        return instance.getStore()->getType(instance.getStore()->nameToId(name));
    }

    std::shared_ptr<cInstanceGlobals> fGlobals = std::make_shared<cInstanceGlobals>();
    cGlobalsRegistration fRegistration{fGlobals};
    std::shared_ptr<cScriptedPresenter> fPresenter = std::make_shared<cScriptedPresenter>();
    cFakeHost fHost;
};

} // namespace DravelTest

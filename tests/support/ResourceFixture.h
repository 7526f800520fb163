#pragma once
// A private home for one test: HOME, the XDG folders and TMPDIR point into a fresh temporary folder, the shared
// bases "app", "app_kd" and "prg" and the program folder "binary" are overrides into it, and a fresh resource instance
// resolves there. Overrides are process-wide, so the fixture forgets them before and after each test.

#include "dravel/resources/cIOResourceInstance.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace DravelTest {

inline std::wstring W(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

inline std::wstring folderOf(const std::filesystem::path& path)
{
    return W(path.string()) + L"/";
}

inline void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

class cResourceFixture : public testing::Test
{
protected:
    cResourceFixture()
        : fHome(), fHomeEnv("HOME", fHome.str().c_str()), fData("XDG_DATA_HOME", (fHome / "data").c_str()),
          fCache("XDG_CACHE_HOME", (fHome / "cache").c_str()), fState("XDG_STATE_HOME", (fHome / "state").c_str()),
          fConfig("XDG_CONFIG_HOME", (fHome / "config").c_str()), fRuntime("XDG_RUNTIME_DIR", nullptr),
          fTmp("TMPDIR", nullptr), fTmp2("TMP", nullptr), fTmp3("TEMP", nullptr), fTmp4("TEMPDIR", nullptr)
    {
        iIOResourceInstance::clearSystemPathOverridesForTest();
        for (const char* shared : {"app", "app_kd", "prg", "bin"})
            std::filesystem::create_directories(fHome / shared);
        iIOResourceInstance::overrideSystemPath("app", folderOf(fHome / "app"));
        iIOResourceInstance::overrideSystemPath("app_kd", folderOf(fHome / "app_kd"));
        iIOResourceInstance::overrideSystemPath("prg", folderOf(fHome / "prg"));
        iIOResourceInstance::overrideSystemPath("binary", folderOf(fHome / "bin"));
        fInstance = std::make_shared<cIOResourceInstance>();
    }
    ~cResourceFixture() override { iIOResourceInstance::clearSystemPathOverridesForTest(); }

    // The product's "app" folder, where "config.txt" lives.
    std::filesystem::path appFolder(const std::string& product = "QIM Tandrel") const
    {
        return fHome / "app" / "QIM Audio" / product / "App";
    }
    std::wstring resolve(const std::string& domain) { return fInstance->getResourcePath(domain.c_str(), nullptr); }

    cTempDir fHome;
    cScopedEnv fHomeEnv, fData, fCache, fState, fConfig, fRuntime, fTmp, fTmp2, fTmp3, fTmp4;
    std::shared_ptr<cIOResourceInstance> fInstance;
};

// The text of the exception that the call throws; empty when it throws none.
template <typename tCall> std::string errorOf(tCall&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

} // namespace DravelTest

// The root helper copy (started with "isRootDaemon") resolves only the shared domains and "binary" by itself;
// per-user domains need the overrides the application applies from its command line. The flags are computed
// once per process, so this file has its own executable.

#include "dravel/resources/CommandLineFlags.h"
#include "dravel/resources/cIOResourceInstance.h"
#include "tests/support/ResourceFixture.h"

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;
namespace fs = std::filesystem;

class RootCopy : public cResourceFixture
{
protected:
    void SetUp() override
    {
        DravelStandalone::setCommandLineArgs({"QIM Tandrel Helper", "appMode=Helper", "isRootDaemon"});
        iIOResourceInstance::clearSystemPathOverridesForTest();
    }
};

TEST_F(RootCopy, FlagsComeFromTheStoredArguments)
{
    EXPECT_TRUE(DravelStandalone::isRunningInRootDaemon());
    EXPECT_TRUE(DravelStandalone::isHelperProcess());
    EXPECT_EQ(DravelStandalone::getAppModePostfix(), " Helper");
    // Stored again after the first question: no effect.
    DravelStandalone::setCommandLineArgs({});
    EXPECT_TRUE(DravelStandalone::isRunningInRootDaemon());
}

TEST_F(RootCopy, PerUserAndUnknownDomainsNeedAnOverride)
{
    for (const char* name : {"user", "logs", "cache", "temp", "desktop", "locks", "extmidi", "nosuch", "prg_x86"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(errorOf([&] { iIOResourceInstance::getSystemPath(name); }),
                  std::string("Can't get non-override user system paths when running as root. Domain: ") + name);
    }
    EXPECT_EQ(errorOf([&] { resolve("user"); }),
              "Can't get non-override user system paths when running as root. Domain: user");

    fs::create_directories(fHome / "u");
    fs::create_directories(fHome / "l");
    iIOResourceInstance::overrideSystemPath("user", folderOf(fHome / "u"));
    iIOResourceInstance::overrideSystemPath("logs", folderOf(fHome / "l"));
    EXPECT_EQ(resolve("user"), folderOf(fHome / "u") + L"QIM Tandrel/");
    EXPECT_EQ(resolve("logs"), folderOf(fHome / "l") + L"QIM Tandrel Logs/");
}

TEST_F(RootCopy, SharedDomainsResolve)
{
    for (const char* name : {"app", "app_kd", "aax", "rtas", "gbi"}) {
        SCOPED_TRACE(name);
        if (fs::is_directory("/usr/local/share")) {
            EXPECT_EQ(errorOf([&] { iIOResourceInstance::getSystemPath(name); }), "");
        }
    }
}

TEST_F(RootCopy, BinaryIsTheFolderThatHoldsTheMainBundle)
{
    // The helper bundle lies in the main bundle's "Contents/Resources": four levels above it.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(iIOResourceInstance::getSystemPath("binary"),
              folderOf(exe.parent_path().parent_path().parent_path().parent_path()));
}

TEST_F(RootCopy, BundleOverrideLiesNextToTheHelperBundle)
{
    // Next to the helper bundle is the main bundle's "Contents/Resources"; here, outside a bundle, the program's
    // own folder. A name no other test uses keeps the build folder clean.
    const fs::path installData = fs::read_symlink("/proc/self/exe").parent_path() / "installData";
    const fs::path folder = installData / "installData_rootcopytest";
    fs::create_directories(folder);
    iIOResourceInstance::overrideSystemPath("rootcopytest", folderOf(fHome.path()));
    const std::wstring resolved = resolve("rootcopytest");
    const std::wstring plain = resolve("NOOVERRIDErootcopytest");
    fs::remove_all(folder);
    std::error_code ignored;
    fs::remove(installData, ignored); // only when empty
    EXPECT_EQ(resolved, folderOf(folder));
    EXPECT_EQ(plain, folderOf(fHome.path()));
}

} // namespace

// Path resolution: the standard rules, flag words, redirect rows, bundle overrides, the cache and setPath, and
// the confinement of paths to their domain.

#include "dravel/resources/cIOResourceInstance.h"

#include "tests/support/ResourceFixture.h"
#include "tests/support/ScopedEnv.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;
namespace fs = std::filesystem;

// Checks how a domain name, optionally with a product in front and one flag word, becomes a
// folder. Tests lay out config.txt files, installData folders and environment variables under the
// fixture's home and compare the resolved text. An installData folder beats a redirect row, and a
// redirect row beats the standard rule; NOOVERRIDE skips the first, NOREDIRECT skips both. An
// instance keeps each text it has resolved, so files must be in place before a name is first asked
// for, and loops that change them make a new instance per case.
class Resolution : public cResourceFixture
{};

TEST_F(Resolution, StandardRulesGiveTheTableOfFolders)
{
    const std::wstring app = folderOf(fHome / "app");
    const std::wstring user = folderOf(fHome / "data");
    const std::wstring logs = folderOf(fHome / "state" / "Logs");
    const std::wstring prg = folderOf(fHome / "prg");
    const std::wstring cache = folderOf(fHome / "cache");
    // The parts of a folder differ by domain. "app" goes through vendor and product, "user" has no
    // vendor, and "logs" names the running product even when another one is asked for. "user"
    // gains "-1/" for "Other Product" but not for "Korvane Drums", and "prg" gains the vendor only
    // when a product is given.
    const struct
    {
        const char* domain;
        std::wstring folder;
    } cases[] = {
        {"app", app + L"QIM Audio/QIM Tandrel/App/"},
        {"luasystem", app + L"QIM Audio/QIM Tandrel/LuaSystem/"},
        {"sound", app + L"QIM Audio/QIM Tandrel/Sound Data/"},
        {"Korvane Drums/sound", app + L"QIM Audio/Korvane Drums/Sound Data/"},
        {"user", user + L"QIM Tandrel/"},
        {"NOREDIRECTuser", user + L"QIM Tandrel/"},
        {"NOOVERRIDEuser", user + L"QIM Tandrel/"},
        {"QIM Tandrel/user", user + L"QIM Tandrel/"},
        {"Korvane Drums/user", user + L"Korvane Drums/"},
        {"Other Product/user", user + L"Other Product/-1/"},
        {"extmidi", user + L"QIM Tandrel/External MIDI Files/"},
        {"logs", logs + L"QIM Tandrel Logs/"},
        {"Korvane Drums/logs", logs + L"QIM Tandrel Logs/"},
        {"prg", prg},
        {"Korvane Drums/prg", prg + L"QIM Audio/"},
        {"cache", cache + L"QIM Audio/QIM Tandrel/"},
        {"Korvane Drums/cache", cache + L"QIM Audio/Korvane Drums/"},
        {"app_kd", folderOf(fHome / "app_kd")},
        {"NOREDIRE", L""}, // shorter than a flag word: no flag, an unknown name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain);
        // An empty folder in the table marks a name that must fail, with the unknown name repeated
        // in the message.
        if (c.folder.empty())
            EXPECT_EQ(errorOf([&] { resolve(c.domain); }), std::string("getSystemPath: Unknown domain: ") + c.domain);
        else
            EXPECT_EQ(resolve(c.domain), c.folder);
    }
    EXPECT_EQ(fInstance->getResourcePath("app", "Params.csv"), app + L"QIM Audio/QIM Tandrel/App/Params.csv");
}

TEST_F(Resolution, OnlyOneFlagWordIsRecognised)
{
    // NOREDIRECT is taken off once and the rest is looked up as a plain name, so the error shows
    // "NOOVERRIDEuser" without the first word.
    EXPECT_EQ(errorOf([&] { resolve("NOREDIRECTNOOVERRIDEuser"); }), "getSystemPath: Unknown domain: NOOVERRIDEuser");
}

TEST_F(Resolution, AFailureIsNotCachedAndIsRetried)
{
    EXPECT_EQ(errorOf([&] { resolve("prg_x86"); }), "getSystemPath: Unknown domain: prg_x86");
    // Set without going through the instance, yet the instance that has just failed sees it. Had
    // the failure been cached, the next line would still report an unknown domain.
    iIOResourceInstance::overrideSystemPath("prg_x86", W(fHome.str()));
    EXPECT_EQ(resolve("prg_x86"), W(fHome.str()));
    // The vendor folder is joined straight onto the overriding text, with no separator put between
    // them.
    EXPECT_EQ(resolve("Korvane Drums/prg_x86"), W(fHome.str()) + L"QIM Audio/");
}

TEST_F(Resolution, AResolvedTextStaysCachedWhenTheSystemChanges)
{
    const std::wstring before = resolve("user");
    // Changes the base folder after "user" was resolved. The cache goes by the whole domain text,
    // flag word included, so "NOREDIRECTuser" is still a new entry and sees the new base.
    cScopedEnv moved("XDG_DATA_HOME", (fHome / "elsewhere").c_str());
    EXPECT_EQ(resolve("user"), before);
    EXPECT_EQ(resolve("NOREDIRECTuser"), folderOf(fHome / "elsewhere") + L"QIM Tandrel/");
}

// One "config.txt" per case, in the running product's "app" folder.
TEST_F(Resolution, RedirectRows)
{
    const std::wstring cache = folderOf(fHome / "cache") + L"QIM Audio/QIM Tandrel/";
    const std::wstring user = folderOf(fHome / "data") + L"QIM Tandrel/";
    // Rows are "name,folder", separated by a line end or a bar, and the first row with exactly the
    // requested name decides. A closing slash is added only where it is missing: "/first" gives
    // "/first/", while "/barred/" stays. An empty or missing folder cell thus becomes "/", and a
    // name without a matching row falls back to the standard folder.
    const struct
    {
        const char* name;
        // A std::string so that one text can hold a NUL. That case passes its length, 17: three
        // characters, the NUL, twelve more and the literal's closing NUL. Without the length the
        // text would end before the row that must be ignored.
        std::string config;
        const char* domain;
        std::wstring folder;
    } cases[] = {
        {"first row wins", "cache,/first\ncache,/second", "cache", L"/first/"},
        {"bar separates rows", "x,y|cache,/barred/", "cache", L"/barred/"},
        {"CR LF rows", "x,y\r\ncache,/crlf", "cache", L"/crlf/"},
        {"quoted comma", "\"cache\",\"/a,b\"", "cache", L"/a,b/"},
        {"empty cell", "cache,", "cache", L"/"},
        {"missing cell", "cache", "cache", L"/"},
        {"short row of a wider table", "x,y,z\ncache", "cache", L"/"},
        {"blank kept", "cache, /blank", "cache", L" /blank/"},
        {"later cells ignored", "cache,/c,ignored", "cache", L"/c/"},
        {"exact names only", "Cache,/upper\ncache ,/blank", "cache", cache},
        {"empty file", "", "cache", cache},
        {"NUL ends the text", std::string("x,y\0cache,/after", 17), "cache", cache},
        {"user of the installer is the folder itself", "user,/u", "user", L"/u/"},
        {"another product reads its own file", "user,/u", "Other/user", folderOf(fHome / "data") + L"Other/-1/"},
        {"NOOVERRIDE still redirects", "user,/u", "NOOVERRIDEuser", L"/u/"},
        {"NOREDIRECT does not", "user,/u", "NOREDIRECTuser", user},
        {"ill-formed UTF-8", "cache,/x\xff\xc3", "cache", L"/x\xFFFD\xFFFD/"},
        {"ill-formed UTF-8 key", "cach\xe9,/x\ncache,/y", "cache", L"/y/"},
        {"non-ASCII folder", "cache,/caf\xc3\xa9", "cache", L"/caf\u00e9/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(appFolder() / "config.txt", c.config);
        // A new instance for each case, because one that had already resolved "cache" would answer
        // from its cache and never read the new file.
        auto instance = std::make_shared<cIOResourceInstance>();
        EXPECT_EQ(instance->getResourcePath(c.domain, nullptr), c.folder);
    }
}

// The redirect replaces only the base folder, and the "-1/" of such a product is still added,
// whereas the running product gets the redirected folder itself. The row is read from the
// config.txt of "Other", not from the running product's.
TEST_F(Resolution, RedirectedUserOfAProductWithUserFoldersGetsTheUsersFolder)
{
    writeFile(appFolder("Other") / "config.txt", "user,/redirected");
    EXPECT_EQ(resolve("Other/user"), L"/redirected/-1/");
}

TEST_F(Resolution, IgnoreRowsCollectBeforeTheFirstRedirectOfTheirName)
{
    writeFile(appFolder() / "config.txt",
              "luasystemIGNORE,Old|appIGNORE,Other|luasystem,/ls|luasystemIGNORE,Late|luasystemIGNORE");
    EXPECT_EQ(resolve("luasystem"), L"/ls/");
    // Rows are read in order until the redirect of the requested name. "Old" stands before it and
    // is kept, "Late" stands after it and is never reached, and the row for "app" belongs to
    // another name.
    EXPECT_EQ(fInstance->ignoreResourcesOf("luasystem"), std::vector<std::wstring>{L"Old"});
    EXPECT_TRUE(fInstance->ignoreResourcesOf("app").empty());
    // Another text of the same name runs the stage again and collects again.
    EXPECT_EQ(resolve("NOOVERRIDEluasystem"), L"/ls/");
    EXPECT_EQ(fInstance->ignoreResourcesOf("luasystem"), (std::vector<std::wstring>{L"Old", L"Old"}));
}

TEST_F(Resolution, IgnoreRowWithoutARedirectKeepsItsEmptyEntry)
{
    writeFile(appFolder() / "config.txt", "cacheIGNORE\ncacheIGNORE,\"a,b\"");
    resolve("cache");
    // Without a redirect to stop at, all rows are read. The row with no second cell adds an empty
    // entry, and the quotes keep "a,b" as one entry.
    EXPECT_EQ(fInstance->ignoreResourcesOf("cache"), (std::vector<std::wstring>{L"", L"a,b"}));
}

TEST_F(Resolution, BundleAndNextToExeOverridesApplyPerName)
{
    // Two places are searched: the bundle named after the binary first, then installData beside
    // the program. "app" exists in both and comes from the bundle, "cache" only in the second, and
    // "user" in neither, so it keeps its standard folder.
    const fs::path bundle = fHome / "bin" / fInstance->getBinaryName() / "Contents" / "Resources" / "installData";
    fs::create_directories(bundle / "installData_app");
    fs::create_directories(fHome / "bin" / "installData" / "installData_app");
    fs::create_directories(fHome / "bin" / "installData" / "installData_cache");
    EXPECT_EQ(resolve("app"), folderOf(bundle / "installData_app"));
    EXPECT_EQ(resolve("cache"), folderOf(fHome / "bin" / "installData" / "installData_cache"));
    EXPECT_EQ(resolve("user"), folderOf(fHome / "data") + L"QIM Tandrel/");
    EXPECT_EQ(resolve("NOOVERRIDEapp"), folderOf(fHome / "app") + L"QIM Audio/QIM Tandrel/App/");
    // An installData folder for "cache" exists, yet it is not used: NOREDIRECT turns off these
    // overrides as well as the redirect rows.
    EXPECT_EQ(resolve("NOREDIRECTcache"), folderOf(fHome / "cache") + L"QIM Audio/QIM Tandrel/");
}

TEST_F(Resolution, OverridesPutOneSeparatorAfterTheProgramFolderHoweverItEnds)
{
    const std::string bin = (fHome / "bin").string();
    const std::string binary = fInstance->getBinaryName();
    fs::create_directories(fHome / "bin" / binary / "Contents" / "Resources" / "installData" / "installData_app");
    fs::create_directories(fHome / "bin" / "installData" / "installData_cache");
    // The program folder ends in no slash, one or two, and the expected text has exactly one each
    // time.
    for (const std::string& folder : {bin, bin + "/", bin + "//"}) {
        SCOPED_TRACE(folder);
        iIOResourceInstance::overrideSystemPath("binary", W(folder));
        // Made after the override of "binary" and anew for each ending, so that no text resolved
        // with the previous one is reused.
        cIOResourceInstance instance;
        EXPECT_EQ(instance.getResourcePath("app", nullptr),
                  W(bin + "/" + binary + "/Contents/Resources/installData/installData_app/"));
        EXPECT_EQ(instance.getResourcePath("cache", nullptr), W(bin + "/installData/installData_cache/"));
    }
}

TEST_F(Resolution, AnOverrideBeatsTheRedirectFile)
{
    writeFile(appFolder() / "config.txt", "app,/redirected");
    fs::create_directories(fHome / "bin" / "installData" / "installData_app");
    EXPECT_EQ(resolve("app"), folderOf(fHome / "bin" / "installData" / "installData_app"));
    // The override folder is still there, but NOOVERRIDE skips it, which brings the redirect row
    // back into effect.
    EXPECT_EQ(resolve("NOOVERRIDEapp"), L"/redirected/");
}

TEST_F(Resolution, AnotherProductLooksIntoItsOwnBundleOnly)
{
    // The bundle of another product is looked up below the program folder, by vendor and product
    // name, and not beside the running binary.
    const fs::path drums = fHome / "prg" / "QIM Audio" / "Korvane Drums.app" / "Contents" / "Resources" / "installData";
    fs::create_directories(drums / "installData_app");
    // The running program's own folders do not count for another product.
    fs::create_directories(fHome / "bin" / "installData" / "installData_sound");
    EXPECT_EQ(resolve("Korvane Drums/app"), folderOf(drums / "installData_app"));
    EXPECT_EQ(resolve("Korvane Drums/sound"), folderOf(fHome / "app") + L"QIM Audio/Korvane Drums/Sound Data/");
    // "app_kd" without a product looks into the running program's bundle, not the drum product's.
    fs::create_directories(drums / "installData_app_kd");
    EXPECT_EQ(resolve("app_kd"), folderOf(fHome / "app_kd"));
}

TEST_F(Resolution, SetPathFixesTheTextAndClearsBothFlagVariants)
{
    const std::wstring fixed = W(fHome.str()) + L"/fixed/";
    // These three put the flag variants into the cache while the old data folder is still in
    // effect. Without them the checks below could not tell a cleared entry from one that was never
    // there.
    resolve("Korvane Drums/NOOVERRIDEuser");
    resolve("Korvane Drums/NOREDIRECTuser");
    resolve("NOREDIRECTuser");
    cScopedEnv moved("XDG_DATA_HOME", (fHome / "moved").c_str());

    fInstance->setPath("Korvane Drums/user", fixed);
    EXPECT_EQ(fInstance->getResourcePath("Korvane Drums/user", "Params.csv"), fixed + L"Params.csv");
    // The new data folder appears, so setPath dropped the cached flag variants of this product and
    // they were resolved again. They do not take the fixed text either.
    EXPECT_EQ(resolve("Korvane Drums/NOOVERRIDEuser"), folderOf(fHome / "moved") + L"Korvane Drums/");
    EXPECT_EQ(resolve("Korvane Drums/NOREDIRECTuser"), folderOf(fHome / "moved") + L"Korvane Drums/");

    // The text is stored as given: no closing slash is added, so a caller that wants a file name
    // joined on must supply it.
    fInstance->setPath("user", L"no-slash");
    EXPECT_EQ(resolve("user"), L"no-slash");
    // This is still the old data folder, from the entry cached before the environment changed:
    // setting "user" without a product leaves that flag variant alone.
    EXPECT_EQ(resolve("NOREDIRECTuser"), folderOf(fHome / "data") + L"QIM Tandrel/");
}

TEST_F(Resolution, PathsStayInsideTheirNamedDomain)
{
    for (const char* domain : {"app", "Korvane Drums/user"}) {
        SCOPED_TRACE(domain);
        const std::wstring folder = resolve(domain);
        // An accepted path is joined on unchanged, dots and double slashes included. Going back up
        // to the domain's own folder is allowed, and "..a" and "b.." are ordinary names.
        EXPECT_EQ(fInstance->getResourcePath(domain, "a/../b"), folder + L"a/../b");
        EXPECT_EQ(fInstance->getResourcePath(domain, "./a/./.."), folder + L"./a/./..");
        EXPECT_EQ(fInstance->getResourcePath(domain, "a//b/"), folder + L"a//b/");
        EXPECT_EQ(fInstance->getResourcePath(domain, "..a/b.."), folder + L"..a/b..");
        // What counts is the depth after each part, not only at the end: "a/../../x" goes 1, 0, -1
        // and is refused although a name follows. An absolute path is refused outright.
        for (const char* path : {"../x", "/etc/x", "a/../../x", "..", "a/b/../../..", "./../x"}) {
            SCOPED_TRACE(path);
            EXPECT_EQ(errorOf([&] { fInstance->getResourcePath(domain, path); }),
                      std::string("getResourcePath: path leaves its domain: ") + domain + ":" + path);
        }
    }
    // "raw" and the empty domain have no folder to stay inside, so even an absolute path passes
    // through as it is.
    for (const char* domain : {"raw", ""})
        EXPECT_EQ(fInstance->getResourcePath(domain, "/etc/x"), L"/etc/x");
    EXPECT_EQ(fInstance->getResourcePath("raw", nullptr), L"");
}

TEST_F(Resolution, ARefusedPathResolvesNothing)
{
    // The refusal comes first: an unknown domain with a bad path reports the path.
    EXPECT_EQ(errorOf([&] { fInstance->getResourcePath("nosuch", "../x"); }),
              "getResourcePath: path leaves its domain: nosuch:../x");
}

} // namespace

// Worker threads resolve fresh domain texts while another thread sets overrides and fixes texts with setPath:
// every answer is one of the folders the text can have, and the shared state stays consistent (run under
// ThreadSanitizer too).

#include "dravel/resources/cIOResourceInstance.h"
#include "tests/support/ResourceFixture.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;
namespace fs = std::filesystem;

class ConcurrentResolution : public cResourceFixture
{};

TEST_F(ConcurrentResolution, FreshTextsWhileOverridesAndSetPathChange)
{
    constexpr int kThreads = 8;
    constexpr int kTexts = 200;
    writeFile(appFolder() / "config.txt", "luasystemIGNORE,x|luasystem,/redirected");
    const std::wstring cache = folderOf(fHome / "cache") + L"QIM Audio/";
    const std::wstring fixed = L"/fixed/";
    fs::create_directories(fHome / "desk");
    iIOResourceInstance::overrideSystemPath("desktop", folderOf(fHome / "desk"));

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread writer([&] {
        for (int n = 0; !stop.load(); ++n) {
            iIOResourceInstance::overrideSystemPath("desktop", folderOf(fHome / "desk"));
            fInstance->setPath("P" + std::to_string(n % kTexts) + "/cache", fixed);
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int n = 0; n < kTexts; ++n) {
                const std::string product = "P" + std::to_string(n);
                const std::wstring got = fInstance->getResourcePath((product + "/cache").c_str(), "f");
                if (got != cache + W(product) + L"/f" && got != fixed + L"f")
                    ++failures;
                if (fInstance->getResourcePath(("T" + std::to_string(t) + "/luasystem").c_str(), nullptr) !=
                    folderOf(fHome / "app") + L"QIM Audio/T" + W(std::to_string(t)) + L"/LuaSystem/")
                    ++failures;
                if (fInstance->getResourcePath("luasystem", nullptr) != L"/redirected/")
                    ++failures;
                const std::wstring desktop = iIOResourceInstance::getSystemPath("desktop");
                if (desktop != folderOf(fHome / "desk"))
                    ++failures;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    stop = true;
    writer.join();
    EXPECT_EQ(failures.load(), 0);
    // "luasystem" ran its redirect stage at least once; its ignore entries are whole.
    for (const std::wstring& entry : fInstance->ignoreResourcesOf("luasystem"))
        EXPECT_EQ(entry, L"x");
}

} // namespace

// Ignore lists asked for on several threads while the redirect stage appends to them and the scanner reads copies:
// the map stays consistent (run under ThreadSanitizer too).

#include "dravel/resources/cIOResourceInstance.h"
#include "tests/support/ResourceFixture.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

class ConcurrentIgnoreLists : public cResourceFixture
{};

TEST_F(ConcurrentIgnoreLists, FirstRequestsRedirectsAndCopiesAtOnce)
{
    constexpr int kThreads = 6;
    constexpr int kNames = 300;
    writeFile(appFolder() / "config.txt", "soundIGNORE,x|luasystemIGNORE,y");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kNames; ++n) {
                fInstance->getIgnoreResources(("d" + std::to_string((n * kThreads + t) % (kNames * 2))).c_str());
                (void)fInstance->ignoreResourcesOf("sound");
            }
        });
    }
    threads.emplace_back([&] {
        for (const char* text : {"sound", "QIM Tandrel/sound", "luasystem", "QIM Tandrel/luasystem"})
            fInstance->getResourcePath(text, nullptr);
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(fInstance->getIgnoreResources("d0").empty());
    EXPECT_FALSE(fInstance->ignoreResourcesOf("sound").empty());
}

} // namespace

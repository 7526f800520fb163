// The framework globals from several threads: one object for concurrent first calls, and scans of two domains
// that run at once while other threads read flat names.

#include "tests/support/GlobalsFixture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

class ConcurrentGlobals : public cGlobalsFixture
{};

TEST_F(ConcurrentGlobals, EightThreadsOnTheFirstCallGetOne)
{
    constexpr int kThreads = 8;
    std::vector<pDravelGlobals> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { got[t] = getDravelGlobals(); });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_NE(got.front(), nullptr);
    for (const pDravelGlobals& one : got)
        EXPECT_EQ(one, got.front());
}

// Both domains hold the same names in differently named folders, so a key recorded under the wrong domain
// points a flat name at a folder that domain does not have.
TEST_F(ConcurrentGlobals, ScansOfTwoDomainsKeepTheirKeysApart)
{
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "N" + std::to_string(i) + ".txt";
        put("app", "AppDir/" + name, "app");
        put("user", "UserDir/" + name, "user");
    }
    pDravelGlobals globals = getDravelGlobals();
    std::atomic<bool> scanning{true};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int round = 0; round < 15; ++round)
            globals->startResourceScan("app", true, false);
    });
    threads.emplace_back([&] {
        for (int round = 0; round < 15; ++round)
            globals->startResourceScan("user", true, false);
    });
    for (const char* domain : {"app", "user"})
        threads.emplace_back([&, domain] {
            std::string out;
            for (int i = 0; scanning; i = (i + 1) % kFiles) {
                const std::string name = "N" + std::to_string(i) + ".txt";
                try {
                    if (globals->getTextResource(domain, name.c_str(), true, out, false) != domain)
                        ++wrong;
                } catch (const std::exception&) {
                    ++wrong;
                }
            }
        });
    threads[0].join();
    threads[1].join();
    scanning = false;
    for (size_t t = 2; t < threads.size(); ++t)
        threads[t].join();
    EXPECT_EQ(wrong, 0);
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "N" + std::to_string(i) + ".txt";
        EXPECT_EQ(globals->getFullPath("app", name.c_str(), true), pathOf("app", "AppDir/" + name).string());
        EXPECT_EQ(globals->getFullPath("user", name.c_str(), true), pathOf("user", "UserDir/" + name).string());
    }
}

} // namespace

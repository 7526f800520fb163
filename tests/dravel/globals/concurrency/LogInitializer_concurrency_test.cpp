// Concurrent first calls of getDravelLogInitializer make one initializer.

#include "tests/support/LogInitializerFixture.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

class ConcurrentLogInitializer : public cLogInitializerFixture
{};

TEST_F(ConcurrentLogInitializer, EightThreadsGetOne)
{
    constexpr int kThreads = 8;
    std::vector<pDravelLogInitializer> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { got[t] = getDravelLogInitializer(); });
    for (std::thread& thread : threads)
        thread.join();
    for (const pDravelLogInitializer& one : got)
        EXPECT_EQ(one, got.front());
    EXPECT_NE(got.front(), nullptr);
}

} // namespace

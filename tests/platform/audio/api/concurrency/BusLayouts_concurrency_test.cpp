// Bus layouts asked for by many threads at once: the file is read once.

#include "platform/audio/api/cBusLayout.h"
#include "tests/platform/audio/api/BusLayoutFixture.h"

#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using BusLayoutsConcurrency = DravelTest::cBusLayoutFixture;

TEST_F(BusLayoutsConcurrency, EightFirstCallsReadTheFileOnce)
{
    fGlobals->writeApp("BusesLayout.lua", "return { { ['in'] = { { 'Main', 'stereo', true, false } }, out = {} } }");
    // A slow read keeps the first caller inside the load while the others arrive.
    fGlobals->fReadDelay = std::chrono::milliseconds(50);
    std::vector<pBusLayouts> seen(8);
    std::latch start(static_cast<std::ptrdiff_t>(seen.size()));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, &start, i] {
            start.arrive_and_wait();
            seen[i] = getBusLayouts();
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(1, fGlobals->reads("BusesLayout.lua"));
    ASSERT_NE(nullptr, seen[0]);
    for (const pBusLayouts& layouts : seen)
        EXPECT_EQ(seen[0], layouts);
    EXPECT_EQ(2, seen[0]->at(0).fTotalInputChannels);
}

} // namespace

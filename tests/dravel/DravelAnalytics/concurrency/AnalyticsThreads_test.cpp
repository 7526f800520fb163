// The message thread tracks while the emitter's thread sends to a loopback collector: every event arrives once,
// and destruction in the middle of sending is clean.

#include "tests/dravel/DravelAnalytics/AnalyticsFixture.h"
#include "tests/support/Deadline.h"

#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using DravelTest::cAnalyticsTest;
using DravelTest::cTrackedEvent;

using AnalyticsThreads = cAnalyticsTest;

TEST_F(AnalyticsThreads, EventsTrackedWhileSendingArriveOnce)
{
    constexpr int kEvents = 10000;
    trustTestCA();
    auto server = DravelTest::collector();
    setCollector(server->url("/collect"));
    iAnalytics::Context context;
    context.productName = "Product";
    DravelTest::withinDeadline(300s, [&] {
        auto analytics = createAnalytics(fStorePath, context);
        for (int i = 0; i < kEvents; ++i)
            analytics->trackParameterChanged("p", static_cast<double>(i));
        ASSERT_TRUE(DravelTest::waitForEvents(*server, kEvents + 1, 280s));
    });

    std::set<std::string> eventIds;
    std::set<double> values;
    size_t parameterEvents = 0;
    for (const cTrackedEvent& e : DravelTest::receivedEvents(*server)) {
        eventIds.insert(e.eventId);
        if (e.name() == "parameter_change") {
            ++parameterEvents;
            values.insert(e.data["parameterValue"].get<double>());
        }
    }
    EXPECT_EQ(parameterEvents, static_cast<size_t>(kEvents));
    EXPECT_EQ(values.size(), static_cast<size_t>(kEvents));
    EXPECT_EQ(eventIds.size(), DravelTest::receivedEvents(*server).size()) << "no event twice";
    EXPECT_LE(storedEvents().size(), 1u) << "at most the session's end is left";
}

TEST_F(AnalyticsThreads, DestructionWhileSendingKeepsWhatWasNotDelivered)
{
    trustTestCA();
    auto server = DravelTest::collector();
    setCollector(server->url("/collect"));
    for (int round = 0; round < 5; ++round) {
        auto analytics = createAnalytics(fStorePath, iAnalytics::Context{});
        for (int i = 0; i < 300; ++i)
            analytics->trackParameterChanged("p", i % 2 == 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 7));
    }
    const size_t received = DravelTest::receivedEvents(*server).size();
    EXPECT_EQ(received + storedEvents().size(), 5u * 302u);
}

} // namespace

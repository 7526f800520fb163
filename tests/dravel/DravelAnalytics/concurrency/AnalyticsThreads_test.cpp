// The message thread tracks while the emitter's thread sends to a loopback collector: every event arrives once,
// and destruction in the middle of sending loses nothing.

#include "tests/dravel/DravelAnalytics/AnalyticsFixture.h"
#include "tests/support/Deadline.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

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
    // Destruction cuts a send short at once, so a batch the collector took before its answer was read stays stored
    // too and goes again later: no event is lost, and only such a batch is counted twice.
    const std::vector<cTrackedEvent> received = DravelTest::receivedEvents(*server);
    const std::vector<cTrackedEvent> stored = storedEvents();
    std::set<std::string> ids;
    for (const std::vector<cTrackedEvent>* events : {&received, &stored}) {
        for (const cTrackedEvent& e : *events)
            ids.insert(e.eventId);
    }
    EXPECT_EQ(ids.size(), 5u * 302u);
    EXPECT_LE(received.size() + stored.size() - ids.size(), 5u * 200u) << "at most one batch per round twice";
}

} // namespace

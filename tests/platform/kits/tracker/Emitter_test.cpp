// The emitter's sending thread over a scripted transport: batches, deletion of what was delivered, the retry
// pause, and stopping.

#include "platform/kits/tracker/Emitter.h"

#include "tests/platform/kits/tracker/RecordingTransport.h"
#include "tests/platform/kits/tracker/TrackerLogCapture.h"
#include "tests/support/Deadline.h"
#include "tests/support/TempDir.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using DravelTest::cRecordingTransport;
using DravelTest::cTempDir;
using DravelTest::cTrackerLogCapture;
using json = nlohmann::json;

// An Emitter runs here with its real sending thread, but over a transport that only records and
// answers as scripted. Added events go into the emitter's store; once started, the thread hands
// them over in batches, deletes a batch when the transport returns true, and keeps it for a later
// try on false or a throw. The transport is set before start(), and the tests wait on the recorder
// instead of sleeping. A send is recorded before it is answered, so the store's size is checked
// only after stop().
Emitter makeEmitter(const std::string& uri, const std::string& db = "")
{
    return Emitter(uri, Emitter::Method::POST, Emitter::Protocol::HTTPS, 200, 50000, 1000, db);
}

size_t eventsIn(const std::string& body)
{
    return json::parse(body)["data"].size();
}

TEST(Emitter, SendsStoredEventsInBatchesAndDeletesWhatWasDelivered)
{
    // Declared before the emitter so that it is destroyed after it: the transport holds a pointer
    // to the recorder, and the sending thread calls through it.
    cRecordingTransport recorder;
    Emitter emitter = makeEmitter("collector.test/events");
    emitter.set_transport(recorder.transport());
    for (int i = 0; i < 450; ++i)
        emitter.add(json{{"n", i}});
    emitter.start();
    ASSERT_TRUE(recorder.waitFor(3));
    // The third send is recorded before its rows are deleted, so the empty store below depends on
    // stop() letting that send finish.
    emitter.stop();
    const auto sends = recorder.sends();
    ASSERT_EQ(sends.size(), 3u);
    EXPECT_EQ(sends[0].url, "https://collector.test/events");
    EXPECT_EQ(eventsIn(sends[0].body), 200u);
    EXPECT_EQ(eventsIn(sends[1].body), 200u);
    EXPECT_EQ(eventsIn(sends[2].body), 50u);
    // The first two batches took events 0 to 399, so index 49 of the third is event 449.
    EXPECT_EQ(json::parse(sends[2].body)["data"][49]["n"], 449);
    EXPECT_EQ(emitter.store().size(), 0u);
}

TEST(Emitter, KeepsWhatFailedAndRetriesAfterAPause)
{
    cRecordingTransport recorder;
    // Send 0 is refused, send 1 throws, and later ones succeed. A throw must count as a failed
    // send and not end the thread.
    recorder.fAnswer = [](size_t n) {
        if (n == 1)
            throw std::runtime_error("transport broke");
        return n >= 2;
    };
    cTrackerLogCapture log;
    Emitter emitter = makeEmitter("collector.test");
    emitter.set_transport(recorder.transport());
    emitter.add(json{{"n", 1}});
    emitter.start();
    ASSERT_TRUE(recorder.waitFor(1));
    emitter.add(json{{"n", 2}}); // a new event does not cut the pause short
    ASSERT_TRUE(recorder.waitFor(3, 10s));
    emitter.stop();
    const auto sends = recorder.sends();
    EXPECT_GE(sends[1].at - sends[0].at, 1s);
    // The pause grows from at least 1 s to at least 2 s, which the 10 s wait above has to cover.
    EXPECT_GE(sends[2].at - sends[1].at, 2s);
    EXPECT_EQ(eventsIn(sends[2].body), 2u);
    EXPECT_EQ(emitter.store().size(), 0u);
    EXPECT_THAT(log.taken(), ::testing::ElementsAre("ERROR Analytics: sending stored events failed: transport broke"));
}

TEST(Emitter, StopEndsAPauseAndKeepsTheEventsForTheNextEmitter)
{
    cTempDir dir;
    const std::string db = (dir / "events.db").string();
    cRecordingTransport failing;
    failing.fAnswer = [](size_t) { return false; };
    {
        // The inner scope destroys this emitter, so the second one opens the database file after
        // the first has let go of it.
        Emitter emitter = makeEmitter("collector.test", db);
        emitter.set_transport(failing.transport());
        emitter.add(json{{"n", 1}});
        emitter.start();
        ASSERT_TRUE(failing.waitFor(1));
        DravelTest::withinDeadline(5s, [&] { emitter.stop(); });
    }
    cRecordingTransport delivering;
    Emitter next = makeEmitter("collector.test", db);
    next.set_transport(delivering.transport());
    next.start();
    ASSERT_TRUE(delivering.waitFor(1));
    next.stop();
    EXPECT_EQ(json::parse(delivering.sends()[0].body)["data"][0]["n"], 1);
}

TEST(Emitter, WithoutAnEndpointNothingIsSent)
{
    cRecordingTransport recorder;
    Emitter emitter = makeEmitter("");
    emitter.set_transport(recorder.transport());
    emitter.start();
    emitter.add(json{{"n", 1}});
    // This wait is meant to run out: the absence of a send can only be shown by giving it time.
    EXPECT_FALSE(recorder.waitFor(1, 200ms));
    EXPECT_EQ(emitter.store().size(), 1u);
}

TEST(Emitter, RefusesWhatItDoesNotOffer)
{
    // Takes a callable so that the constructor runs inside the try. An exception of another type
    // escapes and fails the test.
    const auto failure = [](auto make) {
        try {
            make();
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    using M = Emitter::Method;
    using P = Emitter::Protocol;
    EXPECT_EQ(failure([] { Emitter("c", M::GET, P::HTTPS, 200, 50000, 1000, ""); }),
              "Emitter: events are sent by POST only");
    EXPECT_EQ(failure([] { Emitter("c", M::POST, P::HTTP, 200, 50000, 1000, ""); }),
              "Emitter: events are sent over HTTPS only");
    EXPECT_EQ(failure([] { Emitter("c", M::POST, P::HTTPS, 0, 50000, 1000, ""); }),
              "Emitter: the send limit must be positive");
    EXPECT_EQ(failure([] { Emitter("c", M::POST, P::HTTPS, 200, -1, 1000, ""); }),
              "Emitter: the POST byte limit must be positive");
    // The scheme is put before the text ahead of parsing, so the message shows the full URL; 99999
    // is above the highest port, 65535.
    EXPECT_EQ(failure([] { Emitter("c:99999", M::POST, P::HTTPS, 200, 50000, 1000, ""); }),
              "Not a collector URL: https://c:99999");
}

} // namespace

// The websocket client against the loopback server: the connection's events for each way a connection goes, the
// handshake it sends, and the loop's teardown with connections at every stage.

#include "dravel/DravelWebsocket/cWebsocketEventLoop.h"
#include "platform/common/LogUtils.h"
#include "tests/dravel/DravelWebsocket/WebsocketEvents.h"
#include "tests/support/LoopbackWebsocketServer/LoopbackWebsocketServer.h"
#include "tests/support/TraceCapture.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {
namespace {

using eType = iWebsocket::cWebsocketEventType;

// The events of one kind, in order, and those of the others, in order: a reply may arrive before or after the
// MessageSent of a later send.
tEvents ofKind(const tEvents& events, const std::string& kind, bool keep)
{
    tEvents out;
    // One comparison serves both uses: with keep true it selects the kind, with false everything
    // else. The copy keeps the order of arrival, so the two halves can be compared exactly.
    std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                 [&](const tEvent& e) { return (e.first == kind) == keep; });
    return out;
}

const tEvent kOpen{"Open", "connection opened"};
const tEvent kClose{"Close", "connection closed"};
// The event does not say which message went out. The order of sends is checked through the echoes
// and the server's own record.
const tEvent kSent{"MessageSent", ""};
tEvent message(std::string payload)
{
    return {"Message", std::move(payload)};
}
// The context is the name of the asynchronous step that failed, so a case also pins down where a
// connection broke off.
tEvent error(const std::string& text, const std::string& context)
{
    return {"Error", "Boost Beast error " + text + " from context " + context};
}

// One connection with the events read from it so far. Polling takes an event off the connection,
// so a script and the final check must add to the same list or events would be lost between them.
class cSession
{
public:
    cSession(iWebsocketEventLoop& loop, const std::string& host, const std::string& port)
        : fConnection(loop.createConnection(host, port, "/"))
    {}
    // The count is the total since the start, not the number still to come: 1 waits for the first
    // event, 3 for two more after it. No quiet time follows, so a script goes on at once.
    void waitFor(size_t count) { collect(*fConnection, fEvents, count, std::chrono::milliseconds(0)); }

    std::shared_ptr<iWebsocket> fConnection;
    tEvents fEvents;
};

struct cCase
{
    const char* name;
    // How the server treats the upgrade request; anything but Accept keeps the connection from
    // opening.
    eUpgrade upgrade;
    std::string host; // empty: 127.0.0.1
    // Runs before the final collection and may itself wait for events.
    std::function<void(cSession&)> script;
    tEvents expected;
    // The messages the server has to have read, in order, which shows what really went over the
    // wire.
    std::vector<std::string> serverReceived;
};

std::function<void(cSession&)> sendAll(std::vector<std::string> messages, bool beforeOpen = false)
{
    // Captured by value, since the returned function is called long after the arguments are gone.
    return [messages, beforeOpen](cSession& s) {
        // Without the wait the sends may come before the handshake is done and have to be held
        // back until the connection opens.
        if (!beforeOpen)
            s.waitFor(1);
        for (const std::string& m : messages)
            s.fConnection->send(m);
    };
}

TEST(cWebsocket, EventsOfEachCourseOfAConnection)
{
    // Some texts steer the server: close, drop, ping, empty, binary: and big: followed by a size.
    // The others come back as they are. The binary text is given its length, 7 characters plus 3
    // bytes, because a plain literal would end at the zero byte. 16777216 is 16 times 1024 times
    // 1024, so the case with 16777217 passes the limit by a single byte.
    const std::vector<cCase> cases = {
        {"sends before open go out after it, in order",
         eUpgrade::Accept,
         "",
         sendAll({"a", "b"}, true),
         {kOpen, kSent, kSent, message("a"), message("b")},
         {"a", "b"}},
        {"two sends, two messages in order",
         eUpgrade::Accept,
         "",
         sendAll({"x", "y"}),
         {kOpen, kSent, kSent, message("x"), message("y")},
         {"x", "y"}},
        {"unresolvable host",
         eUpgrade::Accept,
         "nosuch.invalid",
         sendAll({}, true),
         {error("Host not found (authoritative)", "async_resolve")},
         {}},
        {"server closes", eUpgrade::Accept, "", sendAll({"close"}), {kOpen, kSent, kClose}, {"close"}},
        {"local close",
         eUpgrade::Accept,
         "",
         [](cSession& s) {
             // Waits for the opening, so that the close meets an open connection and not one still
             // being made.
             s.waitFor(1);
             s.fConnection->close();
         },
         {kOpen, kClose},
         {}},
        {"connection lost in mid-message",
         eUpgrade::Accept,
         "",
         sendAll({"drop"}),
         {kOpen, kSent, error("End of file", "async_read"), kClose},
         {"drop"}},
        {"binary message: its bytes",
         eUpgrade::Accept,
         "",
         sendAll({std::string("binary:\0\x01z", 10)}),
         {kOpen, kSent, message(std::string("\0\x01z", 3))},
         {std::string("binary:\0\x01z", 10)}},
        {"empty message", eUpgrade::Accept, "", sendAll({"empty"}), {kOpen, kSent, message("")}, {"empty"}},
        {"ping answered, no event", eUpgrade::Accept, "", sendAll({"ping"}), {kOpen, kSent, message("ping")}, {"ping"}},
        {"16 MiB message arrives",
         eUpgrade::Accept,
         "",
         sendAll({"big:16777216"}),
         {kOpen, kSent, message("<16777216 bytes>")},
         {"big:16777216"}},
        {"message over 16 MiB",
         eUpgrade::Accept,
         "",
         sendAll({"big:16777217"}),
         {kOpen, kSent, error("The WebSocket message exceeded the locally configured limit", "async_read"), kClose},
         {"big:16777217"}},
        {"send after close never written",
         eUpgrade::Accept,
         "",
         [](cSession& s) {
             s.waitFor(1);
             s.fConnection->send("close");
             // Open, MessageSent and Close have to be in before the late send; otherwise it could
             // slip out while the connection is still up. It must then leave neither a MessageSent
             // nor a message on the server.
             s.waitFor(3);
             s.fConnection->send("late");
         },
         {kOpen, kSent, kClose},
         {"close"}},
        {"upgrade refused",
         eUpgrade::Refuse400,
         "",
         sendAll({"never"}, true),
         {error("The WebSocket handshake was declined by the remote peer", "async_handshake")},
         {}},
        {"wrong Sec-WebSocket-Accept",
         eUpgrade::WrongAccept,
         "",
         sendAll({}, true),
         {error("The WebSocket handshake Sec-WebSocket-Accept field is invalid", "async_handshake")},
         {}},
        {"garbage upgrade reply",
         eUpgrade::Garbage,
         "",
         sendAll({}, true),
         {error("bad version", "async_handshake")},
         {}},
    };
    // All cases share one loop, so a connection that failed in one case must not disturb those
    // that follow.
    cWebsocketEventLoop loop;
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case keeps its record of messages apart. It is declared before the
        // session and so outlives it.
        cLoopbackWebsocketServer server(c.upgrade);
        cSession session(loop, c.host.empty() ? "127.0.0.1" : c.host, server.portText());
        c.script(session);
        // Events the script has already read count towards the total. The quiet time that follows
        // lets an unexpected extra event arrive and fail the comparison.
        collect(*session.fConnection, session.fEvents, c.expected.size());
        EXPECT_EQ(ofKind(session.fEvents, "Message", false), ofKind(c.expected, "Message", false));
        EXPECT_EQ(ofKind(session.fEvents, "Message", true), ofKind(c.expected, "Message", true));
        // The expected state is derived from the events: open if one Open came and no single
        // Close. A refused upgrade has no Open and a dropped connection has both, so both must
        // report closed, while the ping case stays open.
        const bool opened = std::count(session.fEvents.begin(), session.fEvents.end(), kOpen) == 1;
        const bool closed = std::count(session.fEvents.begin(), session.fEvents.end(), kClose) == 1;
        EXPECT_EQ(session.fConnection->isOpen(), opened && !closed);
        EXPECT_EQ(server.messages(), c.serverReceived);
    }
}

TEST(cWebsocket, PingIsAnswered)
{
    cWebsocketEventLoop loop;
    cLoopbackWebsocketServer server;
    cSession session(loop, "127.0.0.1", server.portText());
    // Both sends may come before the connection is open; they are kept and go out in this order.
    session.fConnection->send("ping");
    session.fConnection->send("after");
    // Five events are one Open, two MessageSent and two echoes. The ping and its answer add none.
    collect(*session.fConnection, session.fEvents, 5);
    EXPECT_EQ(server.messages(), (std::vector<std::string>{"ping", "after"}));
    // The pong may reach the server after "after", whose echo ended the wait above: the server counts it only on
    // its next read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.pongCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Exactly one, so a pong sent twice would fail too.
    EXPECT_EQ(server.pongCount(), 1u);
}

// The request carries exactly the upgrade's fields: no extension offer, no agent, the port always written.
TEST(cWebsocket, HandshakeRequest)
{
    struct cHost
    {
        std::string host;
        unsigned short port;
    };
    // Port 0 lets the system choose a free port. Port 80 is the default for this scheme, which a
    // client may leave out of the Host field; here it has to be written all the same.
    for (const cHost& h : {cHost{"127.0.0.1", 0}, cHost{"localhost", 80}}) {
        SCOPED_TRACE(h.host);
        std::unique_ptr<cLoopbackWebsocketServer> server;
        // Binding port 80 can fail for lack of rights or because it is in use. The skip ends the
        // whole test, but the case with the free port has run by then.
        try {
            server = std::make_unique<cLoopbackWebsocketServer>(eUpgrade::Accept, h.port);
        } catch (const std::exception& e) {
            GTEST_SKIP() << "port " << h.port << " not available: " << e.what();
        }
        cWebsocketEventLoop loop;
        auto connection = loop.createConnection(h.host, server->portText(), "/chat?room=1");
        tEvents events;
        collect(*connection, events, 1);
        ASSERT_EQ(events, tEvents{kOpen});
        const std::vector<cRecordedRequest> requests = server->handshakes();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].fMethod, "GET");
        EXPECT_EQ(requests[0].fTarget, "/chat?room=1");
        std::vector<std::string> names;
        for (const auto& [name, value] : requests[0].fHeaders)
            names.push_back(name);
        // Comparing the whole list checks the order as well and rules out any further field.
        EXPECT_EQ(names, (std::vector<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key",
                                                   "Sec-WebSocket-Version"}));
        // For the free port this is the number the system chose, not 0.
        EXPECT_EQ(requests[0].header("Host"), h.host + ":" + server->portText());
        EXPECT_EQ(requests[0].header("Upgrade"), "websocket");
        EXPECT_EQ(requests[0].header("Connection"), "upgrade");
        EXPECT_EQ(requests[0].header("Sec-WebSocket-Key").size(), 24u); // 16 bytes in Base64
        EXPECT_EQ(requests[0].header("Sec-WebSocket-Version"), "13");
    }
}

// Messages the scripts do not read count against the body limit: the message that would pass it ends the
// connection with an error event, after the ones queued before it. Read as they come, they never count.
TEST(cWebsocket, UnreadMessagesBeyondTheBodyLimitCloseTheConnection)
{
    cWebsocketEventLoop loop;
    // Five messages of 16 MiB asked for once the connection is open; 80 MiB take a while under the sanitizers.
    const auto flooded = [&loop](const cLoopbackWebsocketServer& server) {
        auto session = std::make_unique<cSession>(loop, "127.0.0.1", server.portText());
        // The requests wait for the opening, so the Open event is already read and is not among
        // the unread ones.
        session->waitFor(1);
        // Five times 16 MiB is 80 MiB, one message more than the limit of 67108864 bytes can hold.
        for (int k = 0; k < 5; ++k)
            session->fConnection->send("big:16777216");
        return session;
    };
    // A function and not a value, so that each part below gets its full two minutes from its own
    // start.
    const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(120); };
    {
        cLoopbackWebsocketServer server;
        const auto session = flooded(server);
        // Nothing is read until the connection has ended.
        const auto end = deadline();
        // Watches isOpen and does not poll, because reading events would empty the queue and the
        // limit would never be reached.
        while (session->fConnection->isOpen() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Twelve is the full count: Open, five MessageSent, four messages, the error and the
        // Close.
        collect(*session->fConnection, session->fEvents, 12);
        const tEvent huge = message("<16777216 bytes>");
        // Four fill the limit exactly; the fifth would pass it.
        EXPECT_EQ(ofKind(session->fEvents, "Message", true), (tEvents{huge, huge, huge, huge}));
        const tEvents others = ofKind(session->fEvents, "Message", false);
        // Keeps the index below from wrapping round on a list that is too short.
        ASSERT_GE(others.size(), 3u);
        // The error has to come directly before the Close, so a reader learns the reason before
        // the end.
        EXPECT_EQ(others[others.size() - 2], (tEvent{"Error", "unread events larger than 67108864 bytes"}));
        EXPECT_EQ(others.back(), kClose);
        EXPECT_FALSE(session->fConnection->isOpen());
    }
    {
        cLoopbackWebsocketServer server;
        const auto session = flooded(server);
        const auto end = deadline();
        // One collection gives up after 20 s, which may be too short for 80 MiB, so it is repeated
        // until the fifth message or the deadline. Eleven events are Open, five MessageSent and
        // five messages.
        while (ofKind(session->fEvents, "Message", true).size() < 5 && std::chrono::steady_clock::now() < end)
            collect(*session->fConnection, session->fEvents, 11, std::chrono::milliseconds(0));
        EXPECT_EQ(ofKind(session->fEvents, "Message", true).size(), 5u);
        EXPECT_EQ(ofKind(session->fEvents, "Error", true), tEvents{});
        // The same 80 MiB passed through as in the first part, so the limit concerns what lies
        // unread and not the total received.
        EXPECT_TRUE(session->fConnection->isOpen());
    }
}

TEST(cWebsocket, EventNames)
{
    // Pins the numbers as well as the names. 5 has a name of its own, Unknown, while 6 and -1 show
    // the answer for values without one.
    const std::vector<std::pair<int, std::string>> names = {{0, "Open"},
                                                            {1, "Close"},
                                                            {2, "Error"},
                                                            {3, "Message"},
                                                            {4, "MessageSent"},
                                                            {5, "Unknown"},
                                                            {6, "Unknown event type"},
                                                            {-1, "Unknown event type"}};
    for (const auto& [value, name] : names)
        EXPECT_EQ(iWebsocket::getWebsocketEventString(static_cast<eType>(value)), name) << value;
}

TEST(cWebsocket, PeerThatNeverAnswersWaitsUntilTheLoopEnds)
{
    cLoopbackWebsocketServer server(eUpgrade::NeverAnswer);
    // Held by pointer so that the loop can be ended in the middle of the test while the connection
    // lives on.
    auto loop = std::make_unique<cWebsocketEventLoop>();
    auto connection = loop->createConnection("127.0.0.1", server.portText(), "/");
    tEvents events;
    // A count of 0 skips the wait for events and leaves only the quiet time, in which nothing may
    // arrive.
    collect(*connection, events, 0, std::chrono::milliseconds(500));
    EXPECT_EQ(events, tEvents{});
    loop.reset();
    // Ending the loop must not add an Error or a Close for a connection that never opened, and
    // polling it must still work without the loop.
    collect(*connection, events, 0, std::chrono::milliseconds(100));
    EXPECT_EQ(events, tEvents{});
    EXPECT_FALSE(connection->isOpen());
}

// Connections resolving, connecting, handshaking and reading when the loop goes; they outlive it, and using them
// afterwards does nothing.
TEST(cWebsocketEventLoop, DestroyedWithConnectionsAtEveryStage)
{
    cLoopbackWebsocketServer server;
    cLoopbackWebsocketServer silent(eUpgrade::NeverAnswer);
    auto loop = std::make_unique<cWebsocketEventLoop>();
    auto reading = loop->createConnection("127.0.0.1", server.portText(), "/");
    tEvents readingEvents;
    // Once Open has been read, this connection is past its handshake and waits for data.
    collect(*reading, readingEvents, 1, std::chrono::milliseconds(0));
    ASSERT_EQ(readingEvents, tEvents{kOpen});
    // The other three are made just before the teardown, so each is caught at whatever stage it
    // has reached. The shared pointers keep all of them alive beyond the loop.
    std::vector<std::shared_ptr<iWebsocket>> held = {
        reading,
        loop->createConnection("nosuch.invalid", "80", "/"),
        loop->createConnection("127.0.0.1", server.portText(), "/"),
        loop->createConnection("127.0.0.1", silent.portText(), "/"),
    };
    // Sent to the server that never answers, so the message is still waiting when the loop goes.
    held.back()->send("queued");
    loop.reset();
    for (const auto& connection : held) {
        connection->send("after");
        connection->close();
        // A new list for each connection; the Open of the reading one was taken out earlier and
        // does not show up here.
        tEvents events;
        collect(*connection, events, 0, std::chrono::milliseconds(50));
        // A connection made in the same instant as the teardown may have opened; nothing follows the teardown.
        for (const tEvent& e : events)
            EXPECT_TRUE(e == kOpen || e.first == "Error") << e.first << " " << e.second;
    }
    // Had a send after the teardown gone out on a connection to this server, it would be recorded
    // here.
    EXPECT_TRUE(server.messages().empty());
}

// With verbose tracing the chain of a failed resolution is written, the loop's start and end included.
TEST(cWebsocketEventLoop, TracesTheChainWhenVerbose)
{
    cTraceCapture capture;
    // The switch applies to the whole process and is turned off again below, so that later tests
    // do not trace verbosely.
    QIM::verboseTracing(true, false);
    {
        cWebsocketEventLoop loop;
        auto connection = loop.createConnection("nosuch.invalid", "80", "/");
        tEvents events;
        // Waits for the error event, so that the resolution has failed before the loop is torn
        // down. Without it the teardown could cut the chain short.
        collect(*connection, events, 1, std::chrono::milliseconds(0));
    }
    QIM::verboseTracing(false, false);
    // Read after the block has ended, because the lines of both destructors and of the loop's
    // finish are among those expected.
    const std::vector<std::string> texts = capture.texts();
    // Neighbouring literals without a comma between them form one entry, so a long signature split
    // over two rows is still searched for as a single line.
    const std::vector<std::string> expected = {
        "cWebsocketEventLoop::cWebsocketEventLoop()",
        "Starting WebSocket event loop",
        "virtual std::shared_ptr<iWebsocket> cWebsocketEventLoop::createConnection(std::string, std::string, "
        "std::string)",
        "cWebsocket::cWebsocket(cWebsocketEventLoop &)",
        "async_resolve callback",
        "bool cWebsocket::handleError(beast::error_code, std::string_view)",
        "handleError context is async_resolve",
        "WebSocket error",
        "Pushing websocket event Error with payload Boost Beast error Host not found (authoritative) from context "
        "async_resolve",
        "void cWebsocket::setClosed()",
        "virtual cWebsocket::~cWebsocket()",
        "virtual cWebsocketEventLoop::~cWebsocketEventLoop()",
        "WebSocket event loop has finished ",
    };
    // The loop thread and the caller's thread write at the same time: each line is looked for, not their order.
    for (const std::string& line : expected) {
        // A part of the line is enough, so indentation or other text around it does not matter,
        // and further lines in the trace are ignored.
        const bool found = std::any_of(texts.begin(), texts.end(),
                                       [&](const std::string& t) { return t.find(line) != std::string::npos; });
        EXPECT_TRUE(found) << "missing: " << line;
    }
}

} // namespace
} // namespace DravelTest

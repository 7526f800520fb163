// The websocket client against an independent peer, Debian's python3-websockets echo server (started by ctest,
// whose folder DRAVEL_WS_PEER_DIR names): the echo cases of the loopback tests.

#include "dravel/DravelWebsocket/cWebsocketEventLoop.h"
#include "tests/dravel/DravelWebsocket/WebsocketEvents.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {
namespace {

// Connects the websocket client to a separate peer process and compares the events it reports, in
// order, with fixed lists. SetUp reads the peer's port before each test body; the tests then open
// connections through an event loop of their own and gather type and payload pairs with collect.
// Open is gathered before a message is sent or the connection closed, so each list starts with the
// same event.
class cPythonPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* dir = std::getenv("DRAVEL_WS_PEER_DIR");
        // A skip in SetUp also keeps the test body from running, so no connection is tried without
        // a port.
        if (dir == nullptr)
            GTEST_SKIP() << "DRAVEL_WS_PEER_DIR is not set: run through ctest, which starts the peer";
        // The port stays text because createConnection takes it that way. A missing or empty file
        // leaves fPort empty, and the assertion below then ends the test before its body.
        std::ifstream(std::string(dir) + "/port") >> fPort;
        ASSERT_FALSE(fPort.empty());
    }

    std::string fPort;
};

TEST_F(cPythonPeer, EchoCases)
{
    const tEvent open{"Open", "connection opened"};
    const tEvent sent{"MessageSent", ""};
    struct cCase
    {
        const char* name;
        std::vector<std::string> sends;
        tEvents expected;
    };
    // The strings with a zero byte carry an explicit length of 4, as a plain literal would end at
    // that first byte. For the large message, 16u << 20 is 16777216, and the expected payload is a
    // text with that size instead of the content.
    const std::vector<cCase> cases = {
        {"two messages in order", {"a", "b"}, {open, sent, {"Message", "a"}, sent, {"Message", "b"}}},
        {"empty message", {""}, {open, sent, {"Message", ""}}},
        {"bytes kept", {std::string("\0\x01\xc3\xa9", 4)}, {open, sent, {"Message", std::string("\0\x01\xc3\xa9", 4)}}},
        // Messages go out as text: the peer refuses one that is not UTF-8 by closing.
        {"not UTF-8", {"\xff"}, {open, sent, {"Close", "connection closed"}}},
        {"peer closes", {"close"}, {open, sent, {"Close", "connection closed"}}},
        {"16 MiB message", {std::string(16u << 20, 'x')}, {open, sent, {"Message", "<16777216 bytes>"}}},
    };
    cWebsocketEventLoop loop;
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = loop.createConnection("127.0.0.1", fPort, "/");
        tEvents events;
        collect(*connection, events, 1, std::chrono::milliseconds(0));
        for (const std::string& m : c.sends) {
            connection->send(m);
            // Each message brings two events, MessageSent and then the echo or the Close, and both
            // are awaited before the next send. For "a" and "b" the targets are 3 and 5, which
            // gives the interleaved order the list expects.
            collect(*connection, events, events.size() + 2, std::chrono::milliseconds(0));
        }
        collect(*connection, events, c.expected.size());
        EXPECT_EQ(events, c.expected);
    }
}

TEST_F(cPythonPeer, LocalClose)
{
    cWebsocketEventLoop loop;
    auto connection = loop.createConnection("localhost", fPort, "/");
    tEvents events;
    collect(*connection, events, 1, std::chrono::milliseconds(0));
    connection->close();
    collect(*connection, events, 2);
    EXPECT_EQ(events, (tEvents{{"Open", "connection opened"}, {"Close", "connection closed"}}));
}

} // namespace
} // namespace DravelTest

// A script thread sending and polling on four connections while the loop thread reads and writes them, and
// connections closed by the script thread while the loop thread opens them.

#include "dravel/DravelWebsocket/cWebsocketEventLoop.h"
#include "tests/support/LoopbackWebsocketServer/LoopbackWebsocketServer.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {
namespace {

TEST(WebsocketConcurrency, ScriptThreadSendsAndPollsWhileTheLoopWorks)
{
    constexpr int kConnections = 4;
    constexpr int kMessages = 200;
    cLoopbackWebsocketServer server;
    cWebsocketEventLoop loop;
    std::vector<std::shared_ptr<iWebsocket>> connections;
    for (int i = 0; i < kConnections; ++i)
        connections.push_back(loop.createConnection("127.0.0.1", server.portText(), "/"));

    std::vector<std::vector<std::string>> received(kConnections);
    std::vector<int> sent(kConnections, 0);
    std::thread script([&] {
        // Sends go out before and after Open, interleaved with polls of every connection.
        for (int m = 0; m < kMessages; ++m) {
            for (int i = 0; i < kConnections; ++i) {
                connections[i]->send(std::to_string(i) + ":" + std::to_string(m));
                while (auto event = connections[i]->pollEvent()) {
                    if (event->fType == iWebsocket::cWebsocketEventType::Message)
                        received[i].push_back(event->fPayload);
                    else if (event->fType == iWebsocket::cWebsocketEventType::MessageSent)
                        ++sent[i];
                }
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0; i < kConnections; ++i) {
            while (received[i].size() < kMessages && std::chrono::steady_clock::now() < deadline) {
                auto event = connections[i]->pollEvent();
                if (!event)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                else if (event->fType == iWebsocket::cWebsocketEventType::Message)
                    received[i].push_back(event->fPayload);
                else if (event->fType == iWebsocket::cWebsocketEventType::MessageSent)
                    ++sent[i];
            }
        }
    });
    script.join();
    for (int i = 0; i < kConnections; ++i) {
        std::vector<std::string> expected;
        for (int m = 0; m < kMessages; ++m)
            expected.push_back(std::to_string(i) + ":" + std::to_string(m));
        EXPECT_EQ(received[i], expected) << i;
        EXPECT_EQ(sent[i], kMessages) << i;
        EXPECT_TRUE(connections[i]->isOpen()) << i;
    }
}

// A disconnect at any point of the opening (resolving, connecting, handshaking) ends the connection: the server
// sees no handshake or sees the connection go, and nothing keeps the object.
TEST(cWebsocket, CloseWhileOpeningEndsTheConnection)
{
    cWebsocketEventLoop loop;
    for (const eUpgrade upgrade : {eUpgrade::Accept, eUpgrade::NeverAnswer}) {
        for (const int delayMs : {0, 1, 3, 10}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(upgrade)) + " after " + std::to_string(delayMs) + " ms");
            cLoopbackWebsocketServer server(upgrade);
            std::shared_ptr<iWebsocket> connection = loop.createConnection("127.0.0.1", server.portText(), "/");
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            connection->close();
            const std::weak_ptr<iWebsocket> weak = connection;
            connection.reset();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while ((!weak.expired() || server.openConnectionCount() != 0) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(weak.expired());
            EXPECT_EQ(server.openConnectionCount(), 0u);
            EXPECT_TRUE(server.messages().empty());
        }
    }
}

} // namespace
} // namespace DravelTest

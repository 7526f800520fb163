#pragma once
// A websocket server for the client's tests on 127.0.0.1 (a free port unless told one), on Beast's synchronous
// stream, one thread per connection. It records each handshake request and the messages it receives, and answers
// a message by its text:
//   "close"        closes from its side (code 1000)
//   "binary:<x>"   sends <x> as a binary message
//   "empty"        sends an empty message
//   "big:<n>"      sends a text message of n bytes 'x'
//   "drop"         sends the first bytes of a frame, then drops the TCP connection
//   "ping"         pings, then echoes
//   anything else  echoes it as text
// The upgrade itself can be refused, broken or never answered. The destructor ends every connection.

#include "tests/support/LoopbackHttpServer/LoopbackHttpServer.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace DravelTest {

enum class eUpgrade
{
    Accept,
    Refuse400,   // "HTTP/1.1 400 Bad Request"
    WrongAccept, // 101 with a Sec-WebSocket-Accept that does not match the key
    Garbage,     // bytes that are no HTTP response, then the connection closes
    NeverAnswer  // reads the request and then waits until the server stops
};

class cLoopbackWebsocketServer
{
public:
    explicit cLoopbackWebsocketServer(eUpgrade upgrade = eUpgrade::Accept, unsigned short port = 0);
    ~cLoopbackWebsocketServer();
    cLoopbackWebsocketServer(const cLoopbackWebsocketServer&) = delete;
    cLoopbackWebsocketServer& operator=(const cLoopbackWebsocketServer&) = delete;

    unsigned short port() const;
    std::string portText() const { return std::to_string(port()); }

    std::vector<cRecordedRequest> handshakes() const;
    // Every message received, in order, across connections.
    std::vector<std::string> messages() const;
    size_t pongCount() const;
    // Connections accepted and not yet over on the server's side.
    size_t openConnectionCount() const;

private:
    class cImpl;
    std::unique_ptr<cImpl> fImpl;
};

} // namespace DravelTest

#pragma once
// A websocket event loop that connects nowhere and counts: how many loops were made and how many connections
// the live ones handed out. Registered as the process's loop factory while an object of cCountingWebsocketLoops
// lives.

#include "dravel/globals/api/DravelWebsocket.h"

#include <atomic>

namespace DravelTest {

// A connection that never opens: sends are dropped and no event ever comes.
class cIdleWebsocket : public iWebsocket
{
public:
    void send(std::string) override {}
    void close() override {}
    bool isOpen() override { return false; }
    std::optional<cWebsocketEvent> pollEvent() override { return std::nullopt; }
};

class cCountingWebsocketLoops
{
public:
    cCountingWebsocketLoops();
    ~cCountingWebsocketLoops();
    cCountingWebsocketLoops(const cCountingWebsocketLoops&) = delete;
    cCountingWebsocketLoops& operator=(const cCountingWebsocketLoops&) = delete;

    int loopsCreated() const { return fLoops.load(); }
    int connectionsCreated() const { return fConnections.load(); }

private:
    std::atomic<int> fLoops{0};
    std::atomic<int> fConnections{0};
};

} // namespace DravelTest

#pragma once
// A websocket event loop that connects nowhere and counts: how many loops were made and how many connections
// the live ones handed out. Registered as the process's loop factory while an object of cCountingWebsocketLoops
// lives.

#include "dravel/globals/DravelWebsocket.h"

#include <atomic>

namespace DravelTest {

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

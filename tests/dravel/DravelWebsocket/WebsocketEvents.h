#pragma once
// Events of a connection as the tests compare them: (kind name, payload), long messages shown by their size.

#include "dravel/globals/api/DravelWebsocket.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace DravelTest {

using tEvent = std::pair<std::string, std::string>;
using tEvents = std::vector<tEvent>;

inline tEvent shown(const iWebsocket::cWebsocketEvent& event)
{
    const std::string& payload = event.fPayload;
    const bool longMessage = event.fType == iWebsocket::cWebsocketEventType::Message && payload.size() > 64;
    return {iWebsocket::getWebsocketEventString(event.fType),
            longMessage ? "<" + std::to_string(payload.size()) + " bytes>" : payload};
}

// Polls into events until it holds count of them or 20 s passed, then for a quiet while in which none may follow.
inline void collect(iWebsocket& connection, tEvents& events, size_t count,
                    std::chrono::milliseconds quiet = std::chrono::milliseconds(150))
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (auto event = connection.pollEvent())
            events.push_back(shown(*event));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto quietEnd = std::chrono::steady_clock::now() + quiet;
    while (std::chrono::steady_clock::now() < quietEnd) {
        if (auto event = connection.pollEvent())
            events.push_back(shown(*event));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace DravelTest

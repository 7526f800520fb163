#pragma once
// Runs the JUCE message loop of a display test until a condition holds.

#include <chrono>
#include <functional>

#include <juce_events/juce_events.h>

namespace DravelTest {

// False when the condition still fails after timeout.
inline bool pumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

} // namespace DravelTest

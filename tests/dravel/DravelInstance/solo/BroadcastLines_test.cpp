// Broadcast messages reach every live instance through JUCE's message loop and become command lines; the
// message manager makes this its own executable.

#include "dravel/DravelInstance/CommandLines.h"
#include "tests/support/instance/InstanceFixture.h"

#include <cstdlib>

#include <juce_events/juce_events.h>

namespace DravelTest {
namespace {

using cBroadcastLines = cInstanceTest;

TEST_F(cBroadcastLines, OneLinePerInstanceAndNoneAfterDeletion)
{
    unsetenv("DISPLAY");
    juce::ScopedJuceInitialiser_GUI messageManager;
    gCommandLines.clear();
    auto first = boot();
    auto second = boot();
    juce::MessageManager::getInstance()->deliverBroadcastMessage("abc");
    for (int i = 0; i < 100 && gCommandLines.size() < 2; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    EXPECT_EQ(gCommandLines, (std::deque<std::string>{"abc", "abc"}));

    second.reset();
    first.reset();
    juce::MessageManager::getInstance()->deliverBroadcastMessage("after");
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(gCommandLines.size(), 2u);
    gCommandLines.clear();
}

} // namespace
} // namespace DravelTest

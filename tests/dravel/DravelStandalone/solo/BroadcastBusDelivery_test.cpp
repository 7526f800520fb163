// The bus seen from JUCE: messages reach the broadcast listeners and forwarded launches the launch handler, both on
// the message thread. The message manager makes this its own executable.
#include "dravel/DravelStandalone/BroadcastBusDelivery.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceCapture.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace {

// Starts the bus in this process and follows a text from the sending call to a JUCE listener or to
// the launch callback. Delivery is asynchronous, so after each send the test runs the message loop
// until something has arrived. Sending reports false before the bus is started, after it is
// dropped and when it could not be joined.
class cListener : public juce::ActionListener
{
public:
    void actionListenerCallback(const juce::String& message) override
    {
        // Once false it stays false, so one call on a wrong thread is not hidden by later correct
        // ones.
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        messages.push_back(message.toStdString());
    }
    std::vector<std::string> messages;
    bool onMessageThread = true;
};

template <typename tDone> bool dispatchUntil(tDone done)
{
    // Gives up after 1000 rounds of 10 ms, about ten seconds, so a lost message fails the test
    // instead of hanging it.
    for (int i = 0; i < 1000 && !done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    return done();
}

TEST(BroadcastBusDelivery, MessagesReachTheListenersAndLaunchesTheHandler)
{
    // Removed before JUCE starts, so that it finds no display to connect to.
    unsetenv("DISPLAY");
    DravelTest::cTempDir dir;
    DravelTest::cScopedEnv runtime("XDG_RUNTIME_DIR", dir.str().c_str());
    juce::ScopedJuceInitialiser_GUI messageManager;
    cListener listener;
    juce::MessageManager::getInstance()->registerBroadcastListener(&listener);

    EXPECT_FALSE(cBroadcastBusDelivery::broadcastMessage("before"));
    std::vector<std::string> launches;
    auto delivery = cBroadcastBusDelivery::start("", true, [&](const juce::String& line) {
        EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
        launches.push_back(line.toStdString());
    });
    ASSERT_TRUE(delivery);
    // The two bytes C3 A9 are one accented letter in UTF-8; comparing bytes afterwards shows that
    // the text was not re-encoded on its way.
    const std::string text = "caf\xC3\xA9 message";
    EXPECT_TRUE(cBroadcastBusDelivery::broadcastMessage(juce::String::fromUTF8(text.c_str())));
    EXPECT_TRUE(dispatchUntil([&] { return !listener.messages.empty(); }));
    EXPECT_EQ(listener.messages, std::vector<std::string>{text});
    EXPECT_TRUE(listener.onMessageThread);

    const std::string line = "\"QIM Tandrel\" qimtandrel://open";
    EXPECT_TRUE(QIM::forwardLaunchToMainCopy(QIM::broadcastBusOfCurrentUser(), line, "qimtandrel://"));
    EXPECT_TRUE(dispatchUntil([&] { return !launches.empty(); }));
    EXPECT_EQ(launches, std::vector<std::string>{line});
    // Still one: neither the refused "before" nor the forwarded launch came through as a message.
    EXPECT_EQ(listener.messages.size(), 1u);

    delivery.reset();
    EXPECT_FALSE(cBroadcastBusDelivery::broadcastMessage("after"));
    juce::MessageManager::getInstance()->deregisterBroadcastListener(&listener);
}

// The root helper copy names its "user" folder; a folder that cannot serve leaves the process without a bus.
TEST(BroadcastBusDelivery, UnusableOwnerFolderJoinsNothing)
{
    DravelTest::cTempDir dir;
    juce::ScopedJuceInitialiser_GUI messageManager;
    DravelTest::cTraceCapture traces;
    // The folder is never created, so the start fails on reading it and returns nothing.
    EXPECT_FALSE(cBroadcastBusDelivery::start((dir / "missing").string(), false, {}));
    // Counted with the short text first, so that a second, differently worded line about the bus
    // would fail too.
    EXPECT_EQ(traces.linesContaining("broadcast bus").size(), 1u);
    EXPECT_EQ(traces
                  .linesContaining("broadcast bus not joined: cannot read " + (dir / "missing").string() +
                                   ": No such file or directory")
                  .size(),
              1u);
    EXPECT_FALSE(cBroadcastBusDelivery::broadcastMessage("x"));
}

} // namespace

// A window manager's close that an Xlib round trip has already moved into Xlib's queue: JUCE reads the display
// only when its socket turns readable, so on a quiet display the close waits for ever; with the waker it comes
// through.

#include "dravel/DravelStandalone/Application/QueuedXEvents.h"

#include "tests/dravel/DravelStandalone/Application/gui/DisplayConnection.h"
#include "tests/support/MessagePump.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

namespace {

using DravelTest::pumpUntil;

class cClosingWindow : public juce::DocumentWindow
{
public:
    cClosingWindow() : DocumentWindow("queued close", juce::Colours::black, juce::DocumentWindow::closeButton, true)
    {
        setSize(120, 80);
        setVisible(true);
    }
    void closeButtonPressed() override { ++fCloses; }

    int fCloses = 0;
};

TEST(QueuedXEvents, ACloseHeldInXlibsQueueComesThroughWithTheWaker)
{
    const cWindowManagerAtoms atoms;
    ASSERT_TRUE(atoms.made()) << "runs on a (virtual) display";
    juce::ScopedJuceInitialiser_GUI juceLife;
    for (const bool withWaker : {false, true}) {
        SCOPED_TRACE(withWaker ? "with the waker" : "without");
        cClosingWindow window;
        // Let mapping and the first paint settle, so that no later event drains the queue by chance.
        pumpUntil([] { return false; }, std::chrono::milliseconds(500));
        ASSERT_TRUE(holdACloseInXlibsQueue(window));
        std::unique_ptr<cQueuedXEventsWaker> waker;
        if (withWaker)
            waker = std::make_unique<cQueuedXEventsWaker>(window);
        pumpUntil([&] { return window.fCloses > 0; }, std::chrono::seconds(2));
        EXPECT_EQ(window.fCloses, withWaker ? 1 : 0);
        waker.reset();
        // Drains what is left before the next case.
        wakeQueuedXEvents(window);
        pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    }
}

} // namespace

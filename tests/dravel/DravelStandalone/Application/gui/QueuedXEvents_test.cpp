// A window manager's close that an Xlib round trip has already moved into Xlib's queue: JUCE reads the display
// only when its socket turns readable, so on a quiet display the close waits for ever; with the waker it comes
// through.

// The test framework before Xlib's macros (None, Bool ...), which clash with it.
#include <gtest/gtest.h>

// JUCE's X11 declarations, for the display JUCE reads.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "dravel/DravelStandalone/Application/QueuedXEvents.h"
#include "tests/support/MessagePump.h"

#include <chrono>
#include <memory>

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
    auto* x11 = juce::X11Symbols::getInstance();
    ASSERT_TRUE(x11->loadAllSymbols());
    // JUCE offers the close protocol only when its atoms exist as it starts; a window manager would have made them.
    ::Display* own = x11->xOpenDisplay(nullptr);
    ASSERT_NE(own, nullptr) << "runs on a (virtual) display";
    x11->xInternAtom(own, "WM_PROTOCOLS", False);
    x11->xInternAtom(own, "WM_DELETE_WINDOW", False);
    x11->xSync(own, False);
    {
        juce::ScopedJuceInitialiser_GUI juceLife;
        for (const bool withWaker : {false, true}) {
            SCOPED_TRACE(withWaker ? "with the waker" : "without");
            cClosingWindow window;
            // Let mapping and the first paint settle, so that no later event drains the queue by chance.
            pumpUntil([] { return false; }, std::chrono::milliseconds(500));
            ::Display* display = juce::XWindowSystem::getInstance()->getDisplay();
            const auto handle = reinterpret_cast<::Window>(window.getPeer()->getNativeHandle());
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = handle;
            event.xclient.format = 32;
            {
                const juce::XWindowSystemUtilities::ScopedXLock lock;
                event.xclient.message_type = x11->xInternAtom(display, "WM_PROTOCOLS", False);
                event.xclient.data.l[0] = static_cast<long>(x11->xInternAtom(display, "WM_DELETE_WINDOW", False));
                x11->xSendEvent(display, handle, False, NoEventMask, &event);
                // The round trip a paint makes: the close lands in Xlib's queue and the socket is left empty.
                x11->xSync(display, False);
            }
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
        // Before JUCE's shutdown, which unloads the X11 functions.
        x11->xCloseDisplay(own);
    }
}

} // namespace

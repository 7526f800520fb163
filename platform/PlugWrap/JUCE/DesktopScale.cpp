/*
 * Caches the desktop scale in an atomic that starts at -1: the first call asks JUCE and stores the
 * answer, and later calls return it without seeing a changed scale.
 */
#include "platform/PlugWrap/JUCE/DesktopScale.h"

#include <atomic>

#include <juce_gui_basics/juce_gui_basics.h>

namespace PlugWrap {

namespace {
// -1 until the first read.
std::atomic<float> gDesktopScale{-1.0f};
} // namespace

float getDesktopScale()
{
    float scale = gDesktopScale.load(std::memory_order_relaxed);
    if (scale < 0.0f) {
        scale = juce::Desktop::getInstance().getGlobalScaleFactor();
        gDesktopScale.store(scale, std::memory_order_relaxed);
    }
    return scale;
}

bool hasRetina()
{
    return getDesktopScale() > 1.0f;
}

} // namespace PlugWrap

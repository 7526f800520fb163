#pragma once
// Include in one test file of a display test program: JUCE then runs as in an application (an application factory
// is set), installs its X error handlers, so that X errors (a window manager's atoms missing on the virtual
// display) are not fatal, and accepts an application object made by a test.

#include <juce_events/juce_events.h>

namespace DravelTest {

inline juce::JUCEApplicationBase* noJuceApplication()
{
    return nullptr;
}

inline const bool gJuceAsApplication = (juce::JUCEApplicationBase::createInstance = &noJuceApplication, true);

} // namespace DravelTest

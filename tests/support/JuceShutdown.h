#pragma once
// JUCE keeps singletons (the typeface cache of its software renderer, which image conversions use) until the
// application's shutdown deletes them; test programs have no such shutdown, so this environment does it.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace DravelTest {

class cJuceShutdown : public testing::Environment
{
public:
    void TearDown() override { juce::DeletedAtShutdown::deleteAll(); }
};

// Include in one test file of the program.
inline testing::Environment* const gJuceShutdown = testing::AddGlobalTestEnvironment(new cJuceShutdown);

} // namespace DravelTest

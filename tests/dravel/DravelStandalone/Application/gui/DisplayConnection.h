#pragma once
// Whether JUCE has opened its connection to the display, asked apart from the tests: JUCE's X11 declarations
// clash with the test framework's names.

bool displayConnectionOpened();

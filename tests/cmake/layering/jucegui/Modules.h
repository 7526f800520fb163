#pragma once
// Stands for the GUI-side JUCE modules.

#pragma once
// The desktop's global scale factor, read from JUCE once per process (message thread) and kept; the editor and
// the GUI window size their back buffers from it.

namespace PlugWrap {

float getDesktopScale();
// True when the desktop scale is above 1: back buffers are then drawn at double resolution.
bool hasRetina();

} // namespace PlugWrap

#pragma once
// Whether the window's software-drawn images are shown in the device RGB colour space rather than the main
// display's. The window keeps it current for the presentation layer; on Linux images are shown in one colour
// space, so nothing reads it yet. Message thread only.

extern bool gUseStandardRGBColorSpace;

#pragma once
// The styles of waveform pictures: which model arrays a waveform reads and how drawWaveform paints them.

#include <stdexcept>

namespace WaveformDrawing {

enum eWaveformStyle : int
{
    eWaveformStyle_mix = 0,
    eWaveformStyle_left = 1,
    eWaveformStyle_right = 2,
    eWaveformStyle_separate = 3,
    eWaveformStyle_transient = 4,
    eWaveformStyle_gaincurve = 5,
    eWaveformStyle_halfwave = 6,
    eWaveformStyle_markselection = 7,
    eWaveformStyle_twolfos = 8,
    eWaveformStyle_twogaincurves = 9,
    eWaveformStyle_overview = 10, // evenly spaced bars of a whole sample; it has no text name
};

// Throws std::runtime_error "eWaveformStyle: No such style value!" outside 0 .. 10.
eWaveformStyle toWaveformStyle(int value);
// The name of the style for messages; "unkown eWaveformStyle" (as scripts have always seen it) for any other.
const char* waveformStyleToString(eWaveformStyle style);

} // namespace WaveformDrawing

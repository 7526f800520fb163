#pragma once
// "loadWavFile", "getWavLength", "getWavRate", "swapWavData", "getWaveFileInfo", "compareWavFiles", "trimWavFile",
// "mixWavFiles", "getWavPeaks" and "getSampleParent": scripts load audio resources into the window's list of loaded
// files, read their format, trim, mix and compare them, reduce them to peaks for drawing, find the library of a
// factory sample and hand a loaded sample to a sample-playing block. Message thread only.

#include "platform/kits/Diluculum/LuaValue.h"

#include <cstddef>
#include <string>
#include <vector>

class cLuaGGUIWindow;
namespace QIM {
class cAudioSample;
}

// The peak list of the frames of sample (exactly 2 channels: the larger of both, else the first channel) for
// points values; the sample may be null for a source without frames.
std::vector<float> wavPeaks(const QIM::cAudioSample* sample, int points);

// Gives the window's drawer of the value id the frames of planar (channel after channel) and rebuilds its pyramid,
// under the window's waveform lock; a drawer the value has not had yet starts with the audio procs' look.
void setAudioProcsWaveform(cLuaGGUIWindow& window, int id, int channels, size_t frames, const float* planar);

void registerWavResourceProcs();

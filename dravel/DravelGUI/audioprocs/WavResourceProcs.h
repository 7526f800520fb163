#pragma once
// "loadWavFile", "getWavLength", "getWavRate", "swapWavData", "getWaveFileInfo", "compareWavFiles", "trimWavFile",
// "mixWavFiles", "getWavPeaks" and "getSampleParent": scripts load audio resources into the window's list of loaded
// files, read their format, trim, mix and compare them, reduce them to peaks for drawing, find the library of a
// factory sample and hand a loaded sample to a sample-playing block. Message thread only.

#include "platform/kits/Diluculum/LuaValue.h"

#include <string>
#include <vector>

namespace QIM {
class cAudioSample;
}

// The peak list of the frames of sample (exactly 2 channels: the larger of both, else the first channel) for
// points values; the sample may be null for a source without frames.
std::vector<float> wavPeaks(const QIM::cAudioSample* sample, int points);

void registerWavResourceProcs();

#pragma once

// A frequency-weighted loudness in dB of a multichannel buffer: per channel a 50 Hz high-pass and a 1500 Hz high
// shelf, then the largest exponentially weighted mean square, summed over the channels. The analyzer measures each
// sample with it and the loop slicer each slice. A pure function: one buffer allocated per call, no locks.

// channels: channelCount pointers to frameCount floats each. Above 8 channels it throws std::invalid_argument; no
// channels or no frames give -300 without reading. timeWindow in seconds, shelfGainDb the shelf's gain.
float computeLoudness(const float* const* channels, int channelCount, int frameCount, float sampleRate,
                      float timeWindow, float shelfGainDb);

#pragma once
// Samples loaded from the resources of the framework globals: an audio file decoded whole, or a range of raw
// interleaved floats. The qvac decoder belongs to the sampler, which this build does not have yet.

#include "platform/audio/api/cAudioSample.h"

#include <cstdint>
#include <string>
#include <vector>

// sampleRate -1: the whole file decoded (the other numbers unused); a ".qvac" name (any case) fails with
// qvacNotAvailable. Otherwise the resource holds raw floats: numFrames x numChannels of them from frame
// startFrame, taken in the order they are stored; a range the resource does not hold is refused with
// std::runtime_error.
QIM::cAudioSample getAudioSampleFromDravelResource(const std::string& domain, const std::string& name, bool flat,
                                                   int startFrame, int numFrames, int numChannels, int sampleRate);

// Decodes audio-file bytes, or fails with qvacNotAvailable for a ".qvac" name: what the loaders of sample
// resources and the function above share.
QIM::cAudioSample decodeAudioSampleFile(const std::string& name, const std::vector<uint8_t>& bytes);

// The error of every qvac decoding until the sampler arrives.
[[noreturn]] void throwQvacNotAvailable(const std::string& name);

#pragma once
// Samples loaded from the resources of the framework globals: an audio file decoded whole, or a range of raw
// interleaved floats, and the format of an audio file without its audio. The qvac decoder belongs to the
// sampler, which this build does not have yet.

#include "platform/audio/api/cAudioSample.h"

#include <cstdint>
#include <string>
#include <vector>

// A ".qvac" name (any case) fails with qvacNotAvailable. sampleRate -1: the whole file decoded (the other numbers
// unused). Otherwise the resource holds raw interleaved floats: numFrames frames of numChannels channels from
// frame startFrame. A range outside the resource, or numChannels outside 1 .. 64, is refused with
// std::runtime_error before anything is read; so is a resource that is not there.
QIM::cAudioSample getAudioSampleFromDravelResource(const std::string& domain, const std::string& name, bool flat,
                                                   int startFrame, int numFrames, int numChannels, int sampleRate);

// Frames, channels and rate of a ".wav" resource (any case) from its header; ".qvac" fails with qvacNotAvailable;
// any other name with std::runtime_error "getAudioSampleInfoFromDravelResource: not a .qvac or .wav file: " +
// name.
QIM::cAudioSampleInfo getAudioSampleInfoFromDravelResource(const std::string& domain, const std::string& name,
                                                           bool flat);

// Decodes audio-file bytes, or fails with qvacNotAvailable for a ".qvac" name: what the loaders of sample
// resources and the function above share.
QIM::cAudioSample decodeAudioSampleFile(const std::string& name, const std::vector<uint8_t>& bytes);

// The error of every qvac decoding until the sampler arrives.
[[noreturn]] void throwQvacNotAvailable(const std::string& name);

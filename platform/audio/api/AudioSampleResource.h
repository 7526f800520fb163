#pragma once
// Samples loaded from the resources of the framework globals: an audio file (WAV and the other formats JUCE reads,
// or qvac) decoded whole, or a range of raw interleaved floats, and the format of an audio file without its audio.

#include "platform/audio/api/cAudioSample.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class iZVResourceInputStream;

// A ".qvac" name (any case) is decoded whole, whatever the numbers. sampleRate -1: the whole file decoded (the other
// numbers unused). Otherwise the resource holds raw interleaved floats: numFrames frames of numChannels channels from
// frame startFrame. A range outside the resource, or numChannels outside 1 .. 64, is refused with
// std::runtime_error before anything is read; so is a resource that is not there.
QIM::cAudioSample getAudioSampleFromDravelResource(const std::string& domain, const std::string& name, bool flat,
                                                   int startFrame, int numFrames, int numChannels, int sampleRate);

// Frames, channels and rate of a ".wav" or ".qvac" resource (any case) from its header; any other name with
// std::runtime_error "getAudioSampleInfoFromDravelResource: not a .qvac or .wav file: " + name.
QIM::cAudioSampleInfo getAudioSampleInfoFromDravelResource(const std::string& domain, const std::string& name,
                                                           bool flat);

// Decodes audio-file bytes (qvac for a ".qvac" name): what the loaders of sample resources and the function above
// share.
QIM::cAudioSample decodeAudioSampleFile(const std::string& name, const std::vector<uint8_t>& bytes);

// Decodes a whole qvac sample: one channel when it is mono, two otherwise, the first frame-count frames of each (the
// header's frame count, so that sample and info agree), the rate truncated. The reader's exceptions pass.
QIM::cAudioSample decodeQvacSample(const std::shared_ptr<iZVResourceInputStream>& stream);

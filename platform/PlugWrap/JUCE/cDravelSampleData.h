#pragma once
// A decoded audio sample held by the user-resource cache, and the seam through which the sampler, which is
// registered at start-up rather than linked, decodes it.

#include "dravel/globals/api/iSharedUserResource.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class iZVResourceInputStream;

namespace QIM {
class cAudioSample; // the sampler's decoded sample: planar floats, channels, sample rate
}

class cDravelSampleData : public iUserResourceBase
{
public:
    cDravelSampleData(std::shared_ptr<QIM::cAudioSample> sample, int32_t frames, int32_t channels)
        : fSample(std::move(sample)), fFrames(frames), fChannels(channels)
    {}

    const std::shared_ptr<QIM::cAudioSample> fSample;
    const int32_t fFrames;
    const int32_t fChannels;
};

// What the sampler's decoders make of a file.
struct cDecodedSample
{
    std::shared_ptr<QIM::cAudioSample> sample;
    int32_t frames = 0;
    int32_t channels = 0;
};

class iDravelSampleLoader
{
public:
    virtual ~iDravelSampleLoader() = default;
    // A ".qvac" stream: decoded and rendered whole, one channel when the sample is mono, two otherwise.
    virtual cDecodedSample decodeQVAC(const std::shared_ptr<iZVResourceInputStream>& stream) = 0;
    // The bytes of any other file, recognised by the audio-file readers.
    virtual cDecodedSample decodeAudioFile(const std::vector<uint8_t>& bytes) = 0;
};

// Null removes it; without one, loading a sample throws std::runtime_error.
void setDravelSampleLoader(std::shared_ptr<iDravelSampleLoader> loader);
std::shared_ptr<iDravelSampleLoader> getDravelSampleLoader();

// The loader over QIM::cAudioSample's readers that the application registers: audio files decode as
// getAudioSampleFromDravelResource decodes them, qvac streams fail as it fails.
std::shared_ptr<iDravelSampleLoader> createAudioSampleLoader();

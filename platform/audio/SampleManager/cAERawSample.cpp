/*
 * Turns a one- or two-channel audio reader into whole channels of floats and serves stereo reads
 * from them. LoadWithAudioReader checks the channel count, reads in blocks, splits two-channel
 * data and hands the finished vectors to the constructor. ReadStereo then only copies, and accepts
 * positions outside the stored frames by filling them with silence.
 */
#include "platform/audio/SampleManager/cAERawSample.h"

#include "platform/common/ZVExceptions.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

cAERawSample::cAERawSample(float sampleRate, pChannel left, pChannel right)
    : fSampleRate(sampleRate), fLeft(std::move(left)), fRight(std::move(right))
{
    char name[64];
    std::snprintf(name, sizeof name, "cAERawSample%016" PRIxPTR, reinterpret_cast<uintptr_t>(this));
    fName = name;
}

cAERawSample* cAERawSample::LoadWithAudioReader(VemiAudioFiles::AudioReader& reader)
{
    constexpr int kChunk = 2048;
    // A negative count becomes 0; cast to size_t it would ask for a huge vector.
    const int frames = std::max(reader.getFrameCount(), 0);
    const int channels = reader.getChannelCount();
    const auto rate = static_cast<float>(reader.getSampleRate());
    if (channels != 1 && channels != 2)
        throw xZVException("More than two channels in wav file");
    auto left = std::make_shared<std::vector<float>>(static_cast<size_t>(frames));
    // The one vector is passed for both channels, which is how IsMono recognises the sample: it
    // compares the pointers, not the contents.
    if (channels == 1) {
        for (int at = 0; at < frames; at += kChunk)
            reader.readInterleavedFloatAudio(at, std::min(kChunk, frames - at), left->data() + at);
        return new cAERawSample(rate, left, left);
    }
    auto right = std::make_shared<std::vector<float>>(static_cast<size_t>(frames));
    std::vector<float> interleaved(2 * kChunk);
    for (int at = 0; at < frames; at += kChunk) {
        const int n = std::min(kChunk, frames - at);
        reader.readInterleavedFloatAudio(at, n, interleaved.data());
        for (int i = 0; i < n; ++i) {
            (*left)[size_t(at + i)] = interleaved[2 * size_t(i)];
            (*right)[size_t(at + i)] = interleaved[2 * size_t(i) + 1];
        }
    }
    return new cAERawSample(rate, left, right);
}

int cAERawSample::ReadStereo(int start, int count, float* left, float* right)
{
    if (count <= 0)
        return 0;
    // Zeros before the first frame and from the end on, the stored frames between.
    const int64_t frames = static_cast<int64_t>(fLeft->size());
    const int64_t begin = std::clamp<int64_t>(-int64_t(start), 0, count);
    // With start -3, count 10 and 5 stored frames, begin is 3 and end is 8: three zeros, frames 0
    // to 4, two zeros. The lower bound keeps end from going negative when start lies past the last
    // frame.
    const int64_t end = std::clamp<int64_t>(frames - start, begin, count);
    std::fill(left, left + begin, 0.0f);
    std::fill(right, right + begin, 0.0f);
    if (end > begin) {
        const size_t from = static_cast<size_t>(start + begin);
        std::copy_n(fLeft->data() + from, end - begin, left + begin);
        std::copy_n(fRight->data() + from, end - begin, right + begin);
    }
    std::fill(left + end, left + count, 0.0f);
    std::fill(right + end, right + count, 0.0f);
    return count;
}

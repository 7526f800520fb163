#pragma once
// A whole sound held in memory as 32-bit floats, channel after channel: decoded from the bytes of an audio file
// or built from a float vector. A value object owned by its user (the user-resource cache, the waveform data, the
// sample procs); reading from several threads at once is safe, gain needs exclusive access.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace QIM {

// The format of audio-file bytes without their audio.
struct cAudioSampleInfo
{
    // WAV and AIFF bytes are read through the chunk walk readAudioFileHeader makes, other formats through JUCE's
    // readers. Throws std::runtime_error "juce AudioFormatReader UNKNOWN FORMAT" when no reader accepts the bytes (so
    // for a WAV or AIFF file without a whole format chunk), "Cannot read audio file (more than two channels)" for more
    // than two channels, "audio file header: ..." naming what is wrong with a WAV or AIFF file no reader should
    // take (sound data out of reach, a format that contradicts itself or is not PCM or float, no channel, a rate
    // below 1 Hz).
    cAudioSampleInfo(int size, const unsigned char* bytes);
    cAudioSampleInfo(int length, int channelCount, int sampleRate)
        : fLength(length), fChannelCount(channelCount), fSampleRate(sampleRate)
    {}

    int fLength = 0; // frames per channel
    int fChannelCount = 0;
    int fSampleRate = 0;
    std::vector<uint64_t> fChannelTable; // addresses into fSamples
};

// Reads count bytes at offset of a file into to; throws when it cannot.
using tAudioFileReadAt = std::function<void(int64_t offset, int64_t count, unsigned char* to)>;

// The header of an audio file of fileSize bytes, read through readAt without holding the file, as the byte readers
// read it: the chunks of a WAV or AIFF file are walked to its sound data (every chunk header before it within the
// file and its form's size, at most one read per 8 bytes of the file besides the few chunks kept) and on past it to
// a format chunk that follows it (256 chunk headers at most), and only the format chunk and the sound data's
// position are read, however large the other chunks are. The frames are the whole frames the file holds, at most
// those its header claims. A walk stopped short throws std::runtime_error "audio file header: ..." (no format chunk
// within 256 chunks after the sound data, a format, version or size chunk of more than 64 KiB, or more than 16 of
// them), as do the files cAudioSampleInfo refuses with that text. A rate below 1 Hz or a channel count other than 1
// or 2 comes back as the header states it (length 0), where the byte readers throw. Other formats are read from
// their first 64 KiB.
cAudioSampleInfo readAudioFileHeader(int64_t fileSize, const tAudioFileReadAt& readAt);

class cAudioSample
{
public:
    // Silent, of info's format.
    explicit cAudioSample(const cAudioSampleInfo& info);
    // Decodes audio-file bytes, read as cAudioSampleInfo reads them and with its exceptions.
    cAudioSample(int size, const unsigned char* bytes);
    // The same, decoding into storage's memory: callers that decode many files keep one buffer (see releaseSamples).
    cAudioSample(int size, const unsigned char* bytes, std::vector<float>&& storage);
    // Interleaved frames when interleaved and channels > 1, else planar; frames = data size / channels. Values
    // that are not finite or subnormal become 0, the rest are limited to -16 .. 16.
    cAudioSample(std::vector<float>&& data, int channels, int sampleRate, bool interleaved);

    int getFrameCount() const { return fFrameCount; }
    int getChannelCount() const { return fChannelCount; }
    int getSampleRate() const { return fSampleRate; }
    // The frames of channel c (0 .. channel count - 1), getFrameCount() values.
    const float* getChannelData(int c) const { return fSamples.data() + size_t(c) * size_t(fFrameCount); }

    // count frames from frame start (count < 0: to the end); a range outside the frames throws
    // std::runtime_error before anything is read.
    std::vector<float> GetMonoData(int start, int count) const;         // the average of the channels
    std::vector<float> GetMultiChannelData(int start, int count) const; // planar
    std::vector<float> GetAudioData(bool mono, int start, int count) const;
    // The bytes of a WAV file of the range at the sample's rate; empty when the writer refuses the depth (it
    // takes 8, 16, 24 and 32, the last as floats).
    std::vector<unsigned char> GetWavData(int start, int count, int bitsPerSample) const;

    // The planar values, leaving the sample empty; for reuse as another decoding's storage.
    std::vector<float> releaseSamples();

    void gain(float factor);
    // Position by position over the values both samples hold: a shorter other adds what it has.
    cAudioSample& operator+=(const cAudioSample& other);
    // a's format and values less b's where b has them.
    friend cAudioSample operator-(const cAudioSample& a, const cAudioSample& b);

    // The channel table the audio side reads a sample by: two addresses per channel, in channel order, of the
    // channel's first float and one past its last; getChannelCount() * 16 bytes. Valid while the sample lives;
    // a moved sample keeps its floats and so its table.
    const uint64_t* getChannelTable() const { return fChannelTable.data(); }
    cAudioSample(const cAudioSample& other);
    cAudioSample& operator=(const cAudioSample& other);
    cAudioSample(cAudioSample&&) noexcept = default;
    cAudioSample& operator=(cAudioSample&&) noexcept = default;

private:
    void fillChannelTable();

    // The frame count of the range start, count, checked against the sample.
    int checkedRange(int start, int count) const;

    std::vector<float> fSamples; // planar: channel 0's frames, then channel 1's ...
    int fFrameCount = 0;
    int fChannelCount = 0;
    int fSampleRate = 0;
    std::vector<uint64_t> fChannelTable; // addresses into fSamples
};

cAudioSample operator-(const cAudioSample& a, const cAudioSample& b);

} // namespace QIM

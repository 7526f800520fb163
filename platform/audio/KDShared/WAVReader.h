#pragma once
// The sampler's own small audio-file library: a byte source, an audio reader with the format fields and sample
// conversion every format shares, and the RIFF/WAVE parser. A reader keeps no audio: it reads from its byte source
// on demand, borrowing the source (which must outlive it); one thread uses a reader at a time.

#include <cstdint>
#include <exception>
#include <string>

namespace VemiAudioFiles {

// Where a reader's bytes come from.
class ByteReader
{
public:
    // Fills buffer with size bytes from byte offset of the source, or throws; never reads fewer.
    virtual void read(int offset, int size, void* buffer) = 0;
    virtual ~ByteReader() = default;
};

class AudioReader
{
public:
    virtual int getFrameCount() = 0;
    virtual int getChannelCount() = 0;
    virtual double getSampleRate() = 0;
    virtual bool areSamplesFloat() = 0;
    virtual int getBitResolution() = 0;
    // frameCount x channel count values from startFrame, channels interleaved within a frame; the range must lie
    // within the frames (not checked: a read past the source's end fails in the source).
    virtual void readInterleavedFloatAudio(int startFrame, int frameCount, float* out) = 0;
    virtual void readInterleavedIntAudio(int startFrame, int frameCount, int* out) = 0;
    virtual ~AudioReader() = default;
};

// The reads over the fields a format's constructor fills. Integers keep the file's scale; floats map full scale
// of any integer width to +-1; floats read as integers are on the 24-bit scale.
class AudioReaderCommon : public AudioReader
{
public:
    int getFrameCount() override { return fFrameCount; }
    int getChannelCount() override { return fChannelCount; }
    double getSampleRate() override { return fSampleRate; }
    bool areSamplesFloat() override { return fSamplesAreFloat; }
    int getBitResolution() override { return fBitResolution; }
    void readInterleavedFloatAudio(int startFrame, int frameCount, float* out) override;
    void readInterleavedIntAudio(int startFrame, int frameCount, int* out) override;

protected:
    explicit AudioReaderCommon(ByteReader& source) : fSource(source) {}

    ByteReader& fSource;
    int32_t fSampleRate = 0;
    int32_t fFrameCount = 0;
    bool fSamplesAreFloat = false;
    bool fBigEndian = false;
    bool fEightBitUnsigned = true;
    int16_t fBitResolution = 0;
    int16_t fChannelCount = 0;
    int16_t fBlockAlign = 0; // bytes per frame, 1 .. 8192
    int32_t fDataOffset = 0;

private:
    template <typename T, typename Convert> void readSteps(int startFrame, int frameCount, T* out, Convert convert);
};

class WAVReader : public AudioReaderCommon
{
public:
    // Parses the header; throws Exception on any defect, and passes the source's own failures through.
    explicit WAVReader(ByteReader& source);
};

class Exception : public std::exception
{
public:
    explicit Exception(std::string message) : fMessage(std::move(message)) {}
    const char* what() const noexcept override { return fMessage.c_str(); }

private:
    std::string fMessage;
};

} // namespace VemiAudioFiles

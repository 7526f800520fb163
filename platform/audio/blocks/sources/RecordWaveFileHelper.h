#pragma once
// What the recorder blocks share to hand recordings to the window: the in-memory WAV image (44-byte header, 24-bit
// little-endian PCM packed in place over a float copy), its lending, the registration of a scratch pad under the
// block name, and RecordWaveFileHelper, the scratch pad over a user's stereo ring. Export spans, counts, fades and
// gains come from scripts: every span is held to the recorded frames.

#include "platform/common/model/AudioScratchPad.h"
#include "platform/common/model/ModelStore.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Block {

inline constexpr int kWaveHeaderBytes = 44;
// -96 dB: quieter samples count as silence.
inline constexpr float kRecorderSilenceThreshold = 1.5848926e-5f;

// The whole header for 24-bit PCM; the RIFF size is dataBytes + 36.
void writeWaveHeader(unsigned char* header, int channels, int sampleRate, uint32_t dataBytes);
// The image's length as its header gives it: the RIFF size + 8.
uint32_t waveImageBytes(const unsigned char* header);

// Packs samples first .. first + n - 1 (n <= kWavePackChunk) of an image of `count` samples, given in `samples`,
// to 24 bits at to + 3 x first. The last fadeSamples samples of the image fade out to 0; q = floor(sample x gain x
// 8388607.5) held to the 24-bit range, NaN giving 0. A store may reach one byte into the next sample: a caller
// packing in place hands over a chunk's floats before it is packed.
inline constexpr int64_t kWavePackChunk = 512;
void packWave24Chunk(unsigned char* to, const float* samples, int64_t first, int64_t n, int64_t count,
                     int64_t fadeSamples, float gain);

// Packs `count` samples in output order, in chunks that source(first, n, out) delivers; the last 2 x fadeFrames
// samples fade out. Allocates nothing.
template <typename tSource>
void packWave24(unsigned char* to, int64_t count, int32_t fadeFrames, float gain, tSource source)
{
    float samples[kWavePackChunk];
    for (int64_t first = 0; first < count; first += kWavePackChunk) {
        const int64_t n = count - first < kWavePackChunk ? count - first : kWavePackChunk;
        source(first, n, samples);
        packWave24Chunk(to, samples, first, n, count, 2 * int64_t(fadeFrames), gain);
    }
}

// A frame or batch count from settings, truncated: 0 for NaN or below, saturated past int32.
inline int32_t recorderCount(double value)
{
    if (!(value > 0.0))
        return 0;
    return value >= double(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(value);
}

inline float loadWaveFloat(const unsigned char* floats, int64_t index)
{
    float value;
    std::memcpy(&value, floats + 4 * index, sizeof value);
    return value;
}

// What a peak list ends with: the points appended and the peak of the frames after the last point.
struct cPeakListEnd
{
    int64_t fAppended;
    float fPeak;
};

// Appends the peaks of `frames` frames spaced as both recorders space them: framesPerPoint = frames / count as
// floats; keep(peak, k) gives the peak after frame k; each point appended starts the next from 0.
template <typename tKeep> cPeakListEnd appendPeaks(int64_t frames, int count, std::vector<float>& points, tKeep keep)
{
    const float framesPerPoint = float(frames) / float(count);
    float accumulated = 0.0f;
    float peak = 0.0f;
    int64_t appended = 0;
    for (int64_t k = 0; k < frames; ++k) {
        peak = keep(peak, k);
        accumulated += 1.0f;
        if (accumulated >= framesPerPoint) {
            points.push_back(peak);
            ++appended;
            accumulated -= framesPerPoint;
            peak = 0.0f;
        }
    }
    return {appended, peak};
}

// A recorder's image. An image that is out (handed to a reader, not yet returned) when the recorder needs room is
// kept aside until it comes back, so that no reader's bytes are freed or rewritten under it. The owner's lock
// guards it.
class cWaveImage
{
public:
    unsigned char* bytes() const { return fImage.get(); }
    // At least `size` bytes afterwards: a new image when there is none, it is smaller, or it is out.
    void reserve(size_t size);
    void lend() { fCurrentOut = true; }
    // Whether any image is out.
    bool isOut() const { return fCurrentOut || !fKept.empty(); }
    // Takes an image back (the current one, or one kept aside, which goes); false for any other pointer.
    bool giveBack(const unsigned char* image);

private:
    std::unique_ptr<unsigned char[]> fImage;
    size_t fCapacity = 0;
    bool fCurrentOut = false;
    std::vector<std::unique_ptr<unsigned char[]>> fKept;
};

// Registers pad under name; a later registration under the name replaces it.
void registerScratchPad(const Model::pStore& store, const std::string& name, Model::iAudioScratchPad* pad);
// For a pad's destructor: empties the entry when it still points at pad.
void unregisterScratchPad(const Model::pStore& store, const std::string& name, Model::iAudioScratchPad* pad);

// The scratch pad over a user's two float rings of ringLength frames (the user owns them and keeps them in place
// between two initWaveHandling calls). The user's render thread writes the rings and the write position without a
// lock; readers may see the batch being written at the write head. Exports, peak reads and the image's
// reallocation take fLock, never on the render path.
class RecordWaveFileHelper : public Model::iAudioScratchPad
{
public:
    RecordWaveFileHelper() = default;
    RecordWaveFileHelper(const RecordWaveFileHelper&) = delete;
    RecordWaveFileHelper& operator=(const RecordWaveFileHelper&) = delete;
    // The store's entry for the name goes null, so that the window finds no recording. Virtual: the helper is
    // a base of its user and also owned on its own.
    virtual ~RecordWaveFileHelper();

    // At every prepare of the user. channels: 1 reads only the left ring, anything else both. A null right ring
    // reads as the left one.
    void initWaveHandling(int channels, int sampleRate, int ringLength, const float** left, const float** right,
                          int* writePosition, std::string name);

    bool haveRecording() const override { return true; }
    unsigned char* createWaveFile(unsigned& size, float fadeSeconds, float gain, unsigned start, unsigned end,
                                  bool absolute, bool trimSilence) override;
    void freeWaveFile(unsigned char* image) override;
    int getRecordingLength() override;
    void getWavePoints(int start, int end, bool absolute, int count, std::vector<float>& points) override;

    // Set by the user from its creation arguments before the first initWaveHandling.
    Model::pStore fStore;

private:
    // A run of ring frames: the relative start (frames after the oldest) and the count, held to the ring.
    struct cSpan
    {
        int64_t fStart;
        int64_t fCount;
    };
    cSpan resolveSpan(int32_t start, int32_t end, bool absolute) const;
    // The ring index of relative frame k.
    int64_t ringIndexOf(int64_t k) const;
    bool silentAt(int64_t k) const;

    // Under fLock: everything below.
    cWaveImage fImage;
    unsigned char* fHeader = nullptr;
    unsigned char* fData = nullptr;
    const float* fLeft = nullptr;
    const float* fRight = nullptr;
    const int* fWritePosition = nullptr;
    int32_t fRingLength = 0;
    float fSampleRate = 0.0f;
    // Never set by createWaveFile: the readers return every image before they ask for the next.
    bool fLent = false;
    int fChannels = 2;
    std::string fPadName;
    mutable std::mutex fLock;
};

} // namespace Block

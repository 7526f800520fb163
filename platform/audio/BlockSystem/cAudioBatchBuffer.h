#pragma once
// The two batch records that travel through the block graph: 64 frames of multichannel audio, and the MIDI events
// of one batch. A batch owns one C-allocated memory block (16-byte aligned channels, then the channel table), so
// two batches can hand their memory over to each other instead of copying samples.

#include "platform/PlugWrap/PlugWrapTypes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace Block {

inline constexpr int32_t kFramesPerBatch = 64;

class cAudioBatchBuffer
{
public:
    cAudioBatchBuffer() = default;
    cAudioBatchBuffer(const cAudioBatchBuffer&) = delete;
    cAudioBatchBuffer& operator=(const cAudioBatchBuffer&) = delete;
    cAudioBatchBuffer(cAudioBatchBuffer&& other) noexcept { *this = std::move(other); }
    cAudioBatchBuffer& operator=(cAudioBatchBuffer&& other) noexcept
    {
        exchangeMemory(other);
        fGain = other.fGain;
        fTimeStamp = other.fTimeStamp;
        fNoData = other.fNoData;
        return *this;
    }
    ~cAudioBatchBuffer() { std::free(fMemory); }

    // Grows the memory block when it holds fewer than n channels (never shrinks it), then clears every channel in
    // use and marks the batch silent. A negative count is taken as 0.
    void setNumChannels(int32_t n)
    {
        n = std::max<int32_t>(n, 0);
        if (fCapacity < n) {
            const size_t data = static_cast<size_t>(n) * kFramesPerBatch * sizeof(float);
            const size_t bytes = (data + static_cast<size_t>(n) * sizeof(float*) + 15) & ~static_cast<size_t>(15);
            void* memory = std::aligned_alloc(16, bytes);
            if (memory == nullptr)
                throw std::bad_alloc();
            std::free(fMemory);
            fMemory = memory;
            fCapacity = n;
            float* samples = static_cast<float*>(memory);
            fChannels = reinterpret_cast<float**>(static_cast<char*>(memory) + data);
            for (int32_t i = 0; i < n; ++i)
                fChannels[i] = samples + static_cast<size_t>(i) * kFramesPerBatch;
        }
        fNumChannels = n;
        clear();
        fGain = 0.0f;
    }

    void clear() { clearFrom(0); }

    // Clears the channels in use from channel `first` upward.
    void clearFrom(int32_t first)
    {
        for (int32_t c = std::max<int32_t>(first, 0); c < fNumChannels; ++c)
            std::memset(fChannels[c], 0, kFramesPerBatch * sizeof(float));
    }

    // Zero-copy hand-over: each batch takes the other's memory block, channel table and counts.
    void exchangeMemory(cAudioBatchBuffer& other) noexcept
    {
        std::swap(fMemory, other.fMemory);
        std::swap(fChannels, other.fChannels);
        std::swap(fNumChannels, other.fNumChannels);
        std::swap(fCapacity, other.fCapacity);
    }

    // Takes src's batch: its samples over the channels both have (own further channels cleared) and its gain; a
    // silent src only makes this batch silent, its samples untouched.
    void copyFrom(const cAudioBatchBuffer& src)
    {
        fNoData = src.fNoData;
        if (src.fGain == 0.0f) {
            fGain = 0.0f;
            return;
        }
        const int32_t n = std::min(fNumChannels, src.fNumChannels);
        for (int32_t c = 0; c < n; ++c)
            std::memcpy(fChannels[c], src.fChannels[c], kFramesPerBatch * sizeof(float));
        clearFrom(n);
        fGain = src.fGain;
    }

    // Adds src's audible values to this batch over the channels both have. Equal gains add raw samples; different
    // gains are baked in and the result has gain 1. Gains are compared exactly.
    void mixIn(const cAudioBatchBuffer& src)
    {
        if (src.fGain == 0.0f)
            return;
        const int32_t n = std::min(fNumChannels, src.fNumChannels);
        if (fGain == 0.0f) {
            fNoData = src.fNoData;
            for (int32_t c = 0; c < n; ++c)
                std::memcpy(fChannels[c], src.fChannels[c], kFramesPerBatch * sizeof(float));
            clearFrom(n);
            fGain = src.fGain;
            return;
        }
        fNoData = fNoData && src.fNoData;
        if (fGain == src.fGain) {
            for (int32_t c = 0; c < n; ++c) {
                float* own = fChannels[c];
                const float* in = src.fChannels[c];
                for (int32_t i = 0; i < kFramesPerBatch; ++i)
                    own[i] += in[i];
            }
            return;
        }
        const float g1 = fGain;
        const float g2 = src.fGain;
        for (int32_t c = 0; c < n; ++c) {
            float* own = fChannels[c];
            const float* in = src.fChannels[c];
            for (int32_t i = 0; i < kFramesPerBatch; ++i)
                own[i] = own[i] * g1 + in[i] * g2;
        }
        for (int32_t c = n; c < fNumChannels; ++c) {
            float* own = fChannels[c];
            for (int32_t i = 0; i < kFramesPerBatch; ++i)
                own[i] *= g1;
        }
        fGain = 1.0f;
    }

    // The memory block this batch frees when it goes; null until the first setNumChannels that allocates.
    void* fMemory = nullptr;
    float** fChannels = nullptr;
    int32_t fNumChannels = 0;
    int32_t fCapacity = 0;
    // Audible value = sample x fGain; 0 means silent, and then the samples are neither read nor cleared.
    float fGain = 0.0f;
    int32_t fTimeStamp = -1;
    // A placeholder without real samples, which stream consumers skip.
    bool fNoData = false;
};

// The events of one batch. They belong to the processor that produced them and stay valid until its next batch.
struct cMidiBatchBuffer
{
    const PlugWrap::cMidiEvent* fEvents = nullptr;
    int32_t fNumEvents = 0;
    int32_t fTimeStamp = -1;
};

// Bakes gain into the samples of the channels in use; fGain is neither read nor changed.
inline void applyGainToBatch(cAudioBatchBuffer& batch, float gain)
{
    for (int32_t c = 0; c < batch.fNumChannels; ++c) {
        float* samples = batch.fChannels[c];
        for (int32_t i = 0; i < kFramesPerBatch; ++i)
            samples[i] *= gain;
    }
}

// A gain other than 0 (silence) and 1 goes into the samples, and the batch then carries gain 1.
inline void bakeGainIntoBatch(cAudioBatchBuffer& batch)
{
    if (batch.fGain != 0.0f && batch.fGain != 1.0f) {
        applyGainToBatch(batch, batch.fGain);
        batch.fGain = 1.0f;
    }
}

} // namespace Block

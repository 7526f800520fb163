#pragma once
// The GUI side of a sample hand-over, for the tests and fuzz targets of the sample-playing blocks: it owns samples
// whose float channels are stored apart, publishes a sample's channel table (start and end address of each
// channel) in the live value registry as the window's hand-over does, writes it into the block's list value, and
// keeps the data of the list in use alive until the block acknowledges a newer list by counting the Count value
// up. From that moment the older data is poisoned (AddressSanitizer), so that any later read of it is reported:
// the lifetime oracle. Poisoned channels stay allocated until the hand-over goes. Header-only, so that
// fuzz/sample_handover.cpp shares it; message-thread side, one thread.

#include "platform/common/model/ModelStore.h"
#include "platform/common/model/cLiveValueRegistry.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define DRAVEL_TEST_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define DRAVEL_TEST_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define DRAVEL_TEST_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define DRAVEL_TEST_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#endif
#endif
#ifndef DRAVEL_TEST_POISON
#define DRAVEL_TEST_POISON(address, size) ((void)(address), (void)(size))
#define DRAVEL_TEST_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace DravelTest {

class cSampleHandOver
{
public:
    // listId: the block's "...SampleSourcePtr" value; countId: its Count companion.
    cSampleHandOver(Model::pStore store, int listId, int countId)
        : fStore(std::move(store)), fListId(listId), fCountId(countId)
    {}
    ~cSampleHandOver()
    {
        for (cSample& sample : fSamples) {
            sample.fPublication.withdraw();
            for (std::vector<float>& channel : sample.fChannels)
                DRAVEL_TEST_UNPOISON(channel.data(), channel.size() * sizeof(float));
        }
    }
    cSampleHandOver(const cSampleHandOver&) = delete;
    cSampleHandOver& operator=(const cSampleHandOver&) = delete;

    // A sample of channels x frames floats, value(channel, frame) each; its index.
    int makeSample(int channels, int frames, const std::function<float(int, int)>& value)
    {
        cSample& sample = fSamples.emplace_back();
        for (int c = 0; c < channels; ++c) {
            std::vector<float>& channel = sample.fChannels.emplace_back(size_t(frames));
            for (int i = 0; i < frames; ++i)
                channel[size_t(i)] = value(c, i);
            sample.fTable.push_back(reinterpret_cast<uintptr_t>(channel.data()));
            sample.fTable.push_back(reinterpret_cast<uintptr_t>(channel.data() + frames));
        }
        return int(fSamples.size()) - 1;
    }

    // Publishes sample k's table (or words of the caller's choosing, which the registry must accept: whole
    // channel entries) and writes it into the list value. The data in use stays alive until the next
    // acknowledgement.
    void handOver(int k) { publishAndWrite(k, fSamples[size_t(k)].fTable); }
    void handOverWords(int k, std::vector<uint64_t> words) { publishAndWrite(k, std::move(words)); }
    // Writes bytes no hand-over published.
    void writeUnpublished(const void* bytes, int size)
    {
        fStore->setData(fListId, bytes, size);
        wrote(-1);
    }
    // Empties the list value, as a closing window does.
    void clear()
    {
        fStore->setData(fListId, nullptr, 0);
        wrote(-1);
    }

    // After the block ran: when the count moved since the last write, the data written last is the data in use,
    // and the data used before is poisoned and withdrawn. True when the count moved.
    bool collect()
    {
        const float count = fStore->getFloat(fCountId);
        if (count == fCountAtWrite)
            return false;
        fCountAtWrite = count;
        if (fWritten != fInUse) {
            if (fInUse >= 0)
                release(fInUse);
            fInUse = fWritten;
        }
        return true;
    }

    // Withdraws and poisons sample k while the value may still name it, as a publisher that tears down early.
    void withdraw(int k) { release(k); }

    float count() const { return fStore->getFloat(fCountId); }
    const float* channel(int k, int c) const { return fSamples[size_t(k)].fChannels[size_t(c)].data(); }
    int channels(int k) const { return int(fSamples[size_t(k)].fChannels.size()); }
    int frames(int k) const { return int(fSamples[size_t(k)].fChannels[0].size()); }
    bool released(int k) const { return fSamples[size_t(k)].fReleased; }
    // Whether [start, start + frames) lies inside one channel of a sample still alive.
    bool insideLiveData(const float* start, int64_t frames) const
    {
        for (const cSample& sample : fSamples) {
            if (sample.fReleased)
                continue;
            for (const std::vector<float>& channel : sample.fChannels)
                if (start >= channel.data() && frames >= 0 && frames <= channel.data() + channel.size() - start)
                    return true;
        }
        return false;
    }

private:
    struct cSample
    {
        std::vector<std::vector<float>> fChannels;
        std::vector<uint64_t> fTable;
        std::vector<uint64_t> fPublishedWords;
        Model::cLiveValueRegistry::cPublication fPublication;
        bool fReleased = false;
    };

    void publishAndWrite(int k, std::vector<uint64_t> words)
    {
        cSample& sample = fSamples[size_t(k)];
        if (sample.fReleased) {
            // Handed over again after its release: alive again.
            sample.fReleased = false;
            for (std::vector<float>& channel : sample.fChannels)
                DRAVEL_TEST_UNPOISON(channel.data(), channel.size() * sizeof(float));
        }
        // A sample written again while its earlier table is still published keeps that table's entry live too.
        if (!sample.fPublication.isPublished() || words != sample.fPublishedWords) {
            sample.fPublishedWords = std::move(words);
            sample.fPublication = Model::liveValueRegistry().publishChannelTable(
                sample.fPublishedWords.data(), sample.fPublishedWords.size() * sizeof(uint64_t));
        }
        fStore->setData(fListId, sample.fPublishedWords.data(), int(sample.fPublishedWords.size() * 8));
        wrote(k);
    }
    // k: the sample the value now names, -1 for none.
    void wrote(int k)
    {
        fCountAtWrite = fStore->getFloat(fCountId);
        fWritten = k;
    }

    void release(int k)
    {
        cSample& sample = fSamples[size_t(k)];
        sample.fReleased = true;
        sample.fPublication.withdraw();
        for (std::vector<float>& channel : sample.fChannels)
            DRAVEL_TEST_POISON(channel.data(), channel.size() * sizeof(float));
    }

    Model::pStore fStore;
    int fListId;
    int fCountId;
    // A deque's elements never move, so published tables and channels stay where they are.
    std::deque<cSample> fSamples;
    int fInUse = -1;
    int fWritten = -1;
    float fCountAtWrite = 0.0f;
};

} // namespace DravelTest

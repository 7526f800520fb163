// Sample hand-overs under script control: the bytes make a few samples (1 to 3 channels, 0 to 2000 frames), then
// hand lists to a basic sampler slot between its validations: published tables of a whole sample or of a part of
// it (also with a pair reversed), bytes no hand-over published (any size), the emptied value, and writes of the
// region values, fades, play mode, rate, pitch and envelope values (NaN, infinities, +-1e30 and subnormal values
// among them). After each validation every frame of the slot's region is read. A voice is triggered (start frames
// -1 to 64, any velocity), released, stopped and rendered between them, also across region changes. No sanitizer
// may report (released data is poisoned: no read outside what is handed over), the region lies inside data still
// handed over, bytes no hand-over published read as no sample, the region's numbers stay in range, and every
// rendered sample is finite.

#include "fuzz/ByteReader.h"
#include "fuzz/HostileFloat.h"
#include "tests/support/audio/BasicSamplerDriver.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The values a script writes, after the slot prefix: the region, loop, fades, rate, pitch, spread and play mode,
// and envelope stages and times (whose levels may be any float: "used as they are", they may not sound finite).
const char* const kHandOverFuzzValues[] = {"SampleOffset",
                                           "SampleEndPos",
                                           "SampleLoopPos",
                                           "SampleFadeIn",
                                           "SampleFadeOut",
                                           "SampleRate",
                                           "PlayMode",
                                           "Pitch",
                                           "NoteNumber",
                                           "SpreadMode",
                                           "SpreadAmount",
                                           "SampleFadeLoopMs",
                                           "AmpEnvEnable",
                                           "AmpEnvAttackEnable",
                                           "AmpEnvDecayEnable",
                                           "AmpEnvAttack",
                                           "AmpEnvDecay",
                                           "AmpEnvDecayCurve",
                                           "AmpEnvTransientBoostTime",
                                           "AmpEnvTransientReduceCurve"};

void handOverFuzzCheck(bool condition)
{
    if (!condition)
        std::abort();
}

bool finiteEnvelope(const Block::cBasicSamplerEnvelope& env)
{
    if (!env.fActive)
        return true;
    if (env.fCount < 1 || env.fCount > 5 || env.fLoopStart != env.fCount - 1 || env.fLoopEnd != env.fCount - 1)
        return false;
    for (int p = 0; p + 1 < env.fCount; ++p)
        if (!(env.fRates[p] > 0.0f) || !std::isfinite(env.fRates[p]))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzByteReader in(data, size);
    DravelTest::cBasicSamplerDriver driver(in.byte() % 2 == 0 ? 44100.0f : 96000.0f, true);
    Block::cBasicSamplerSlot& slot = driver.slot;
    DravelTest::cSampleHandOver& handOver = *driver.handOver;
    Block::cBasicSamplerVoice voice;

    const int samples = 1 + in.byte() % 3;
    for (int k = 0; k < samples; ++k) {
        const int channels = 1 + in.byte() % 3;
        const int frames = int(in.word() % 2001);
        handOver.makeSample(channels, frames, [k](int c, int i) { return float(k * 3 + c) + float(i) * 1e-3f; });
    }

    double played = 0.0;
    bool unpublished = false;
    for (int op = 0; op < 64 && in.more(); ++op) {
        const int choice = in.byte() % 12;
        const int k = in.byte() % samples;
        if (choice == 0) {
            handOver.handOver(k);
            unpublished = false;
        } else if (choice == 1) {
            // A part of sample k, the same frames of each channel, as a table the GUI could publish.
            const int frames = handOver.frames(k);
            const int first = frames > 0 ? int(in.word() % uint32_t(frames + 1)) : 0;
            const int count = int(in.word() % uint32_t(frames - first + 1));
            std::vector<uint64_t> words;
            const int channels = 1 + in.byte() % 3;
            for (int c = 0; c < channels; ++c) {
                const float* start = handOver.channel(k, c % handOver.channels(k)) + first;
                words.push_back(uintptr_t(start));
                words.push_back(uintptr_t(start + count));
            }
            if (in.byte() % 4 == 0)
                std::swap(words[0], words[1]);
            handOver.handOverWords(k, words);
            unpublished = false;
        } else if (choice == 2) {
            std::vector<uint8_t> bytes(size_t(in.byte() % 48));
            for (uint8_t& b : bytes)
                b = uint8_t(in.byte());
            handOver.writeUnpublished(bytes.data(), int(bytes.size()));
            unpublished = true;
        } else if (choice == 3) {
            handOver.clear();
            unpublished = false;
        } else if (choice <= 5) {
            driver.set(kHandOverFuzzValues[size_t(in.byte()) % std::size(kHandOverFuzzValues)], hostileFloat(in));
        } else if (choice == 8) {
            voice.trigger(&slot, 0, in.byte() % 66 - 1, in.byte() % 128, 60);
            handOver.collect();
        } else if (choice == 9) {
            std::vector<float> left, right;
            driver.render(voice, 1 + in.byte() % 8, left, right);
            handOver.collect();
            for (size_t i = 0; i < left.size(); ++i)
                handOverFuzzCheck(std::isfinite(left[i]) && std::isfinite(right[i]));
        } else if (choice == 10) {
            if (in.byte() % 2 == 0)
                voice.startRelease();
            else
                voice.stop();
        } else {
            if (choice == 7)
                slot.startBatch();
            slot.invalidate();
            slot.validate(in.byte() % 2 == 0);
            handOver.collect();
            const int frames = slot.fFrameCount;
            handOverFuzzCheck(frames >= 0);
            handOverFuzzCheck((frames == 0) == (slot.fLeftStart == nullptr));
            handOverFuzzCheck(!unpublished || frames == 0);
            if (frames > 0) {
                handOverFuzzCheck(handOver.insideLiveData(slot.fLeftStart, frames));
                handOverFuzzCheck(handOver.insideLiveData(slot.fRightStart, frames));
            }
            for (int i = 0; i < frames; ++i)
                played += slot.fLeftStart[i] + slot.fRightStart[i];
            handOverFuzzCheck(slot.fLoopStart >= 0 && (frames < 4 || slot.fLoopStart <= frames - 4));
            handOverFuzzCheck(slot.fPlayMode >= 0 && slot.fPlayMode <= 3 && (frames >= 4 || slot.fPlayMode <= 1));
            handOverFuzzCheck(slot.fFadeInLength >= 0 && slot.fFadeInStep > 0.0f && slot.fFadeOutStep > 0.0f);
            handOverFuzzCheck(slot.fRateRatio > 0.0f && std::isfinite(slot.fRateRatio));
            handOverFuzzCheck(slot.fPitchedRate >= 0.0f); // no NaN; a hostile pitch may reach 0 or infinity
            handOverFuzzCheck(finiteEnvelope(slot.fAmpEnvelope) && finiteEnvelope(slot.fTransientEnvelope));
        }
    }
    volatile double sink = played;
    (void)sink;
    return 0;
}

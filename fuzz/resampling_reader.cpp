// The resampling reader over a source whose header comes from a downloaded file: the bytes choose the source's
// data length, its header frame count and rate, the output rate and looping, and then a run of reads (mono,
// stereo, or stereo into one buffer, of 0 to 300 frames or one batch), seeks, restarts and rate changes. No sanitizer
// may report (the source checks every frame it is asked for against its data, the outputs are vectors of exactly the
// size asked); a read returns at most the frames asked (1 for none), and every frame it did not produce is 0.

#include "fuzz/ByteReader.h"
#include "platform/audio/blocks/cResamplingAudioSupplier.h"
#include "tests/support/MemorySampleSupplier.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// A header rate: common ones, or any float (NaN, infinities, huge and tiny values among them).
float fuzzedRate(FuzzByteReader& in)
{
    static const float kRates[] = {44100.0f, 48000.0f, 22050.0f, 96000.0f, 8000.0f, 0.0f, -44100.0f};
    const int choice = in.byte();
    return choice < 200 ? kRates[choice % std::size(kRates)] : in.number();
}

void check(int got, int n, const std::vector<float>& left, const std::vector<float>* right)
{
    if (n == 0 ? got != 1 && got != 0 : got < 0 || got > n)
        std::abort();
    for (int i = std::max(got, 0); i < n; ++i)
        if (left[static_cast<size_t>(i)] != 0.0f || (right != nullptr && (*right)[static_cast<size_t>(i)] != 0.0f))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzByteReader in(data, size);
    const int frames = (in.byte() << 8 | in.byte()) % 5000;
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        left[static_cast<size_t>(i)] = static_cast<float>(i % 17) / 17.0f - 0.5f;
        right[static_cast<size_t>(i)] = static_cast<float>(i % 5) / 5.0f - 0.5f;
    }
    DravelTest::cMemorySampleSupplier source(left, right, fuzzedRate(in));
    // The header's length: the data's, a nearby count, or any word.
    switch (in.byte() % 3) {
    case 0:
        break;
    case 1:
        source.fFrameCount = static_cast<int>(frames + in.byte() - 128);
        break;
    default:
        source.fFrameCount = static_cast<int>(in.word());
        break;
    }
    source.fInMemory = in.byte() % 8 != 0;
    source.fDelivers = in.byte() % 16 != 0;

    Block::cResamplingAudioSupplier reader;
    reader.SetOutputRate(fuzzedRate(in));
    reader.SetLooping(in.byte() % 2 == 1);
    reader.Load(&source);
    for (int op = 0; op < 64 && in.more(); ++op) {
        const int kind = in.byte() % 8;
        if (kind <= 3) {
            // Whole batches take the direct path when the rates are equal.
            const int n = kind == 3 ? 64 : (in.byte() * 3) % 301;
            std::vector<float> l(static_cast<size_t>(n), 9.0f), r(static_cast<size_t>(n), 9.0f);
            if (kind == 0) {
                check(reader.ReadNextMono(n, l.data()), n, l, nullptr);
            } else if (kind == 1 || kind == 3) {
                check(reader.ReadNextStereo(n, l.data(), r.data()), n, l, &r);
            } else {
                check(reader.ReadNextStereo(n, l.data(), l.data()), n, l, nullptr);
            }
        } else if (kind == 4) {
            reader.SeekToPos(static_cast<int>(in.word()));
        } else if (kind == 5) {
            reader.SeekToPos(static_cast<int>(in.byte()) * 64);
        } else if (kind == 6) {
            reader.Restart();
        } else {
            reader.SetOutputRate(fuzzedRate(in));
        }
        reader.IsLoaded();
        reader.GetFrameCount();
    }
    reader.Unload();
    if (source.fUsage != 0)
        std::abort();
    return 0;
}

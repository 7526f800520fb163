// Reading 100 MB of 24-bit stereo WAV held in memory, in MB/s of file bytes: the sampler's WAV reader as
// interleaved floats against JUCE's WAV reader over the same bytes, and the in-memory sample's byte constructor
// against JUCE's reader alone (format manager, reader, one read into an AudioBuffer), in the same run.

#include "bench/BenchSize.h"
#include "platform/audio/KDShared/WAVReader.h"
#include "platform/audio/api/cAudioSample.h"
#include "tests/support/wav/MemoryByteReader.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace {

// A canonical header and noise below full scale (so that the sample's guard changes nothing).
const std::vector<unsigned char>& wavFile()
{
    // Built on the first call and kept. The benchmarks call it ahead of their timed loops, so
    // filling it costs no measured time.
    static const std::vector<unsigned char> file = [] {
        // A stereo frame of 24-bit samples takes 2 * 3 = 6 bytes, and the division drops a partial
        // frame: 100,000,000 / 6 gives 16,666,666 frames, so 99,999,996 data bytes.
        const uint32_t frames = uint32_t(benchSize<int64_t>(100'000'000, 60'000) / 6);
        const uint32_t dataBytes = frames * 6;
        std::vector<unsigned char> out(44 + size_t(dataBytes));
        // Writes the low bytes of v least significant first, as RIFF wants, whatever the host's
        // byte order: put(22, 2, 2) leaves 02 00.
        auto put = [&](size_t at, uint32_t v, int bytes) {
            for (int k = 0; k < bytes; ++k)
                out[at + size_t(k)] = static_cast<unsigned char>(v >> (8 * k));
        };
        std::memcpy(out.data(), "RIFF", 4);
        // The RIFF size leaves out the tag and this field: 44 - 8 = 36 header bytes plus the data.
        put(4, 36 + dataBytes, 4);
        std::memcpy(out.data() + 8, "WAVEfmt ", 8);
        put(16, 16, 4);
        put(20, 1, 2);
        put(22, 2, 2);
        put(24, 44100, 4);
        // The byte rate and block size above follow from the 6-byte frame, so a change of channels
        // or bit depth must reach them too.
        put(28, 44100 * 6, 4);
        put(32, 6, 2);
        put(34, 24, 2);
        std::memcpy(out.data() + 36, "data", 4);
        put(40, dataBytes, 4);
        std::mt19937 random(1);
        for (size_t at = 44; at < out.size(); at += 3)
            put(at, random() & 0xFFFFFF, 3);
        return out;
    }();
    return file;
}

void BM_WAVReaderFloats(benchmark::State& state)
{
    const std::vector<unsigned char>& file = wavFile();
    DravelTest::cMemoryByteReader source(file.data(), file.size());
    VemiAudioFiles::WAVReader reader(source);
    // Two floats per frame, allocated ahead of the loop so that only the read is timed.
    std::vector<float> out(size_t(reader.getFrameCount()) * 2);
    for (auto _ : state) {
        reader.readInterleavedFloatAudio(0, reader.getFrameCount(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // File bytes include the 44 of the header; the other benchmarks count the same way, so the
    // rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void BM_JuceWavReaderFloats(benchmark::State& state)
{
    const std::vector<unsigned char>& file = wavFile();
    juce::WavAudioFormat format;
    // The stream reads the shared bytes in place (false: no copy of its own). JUCE takes over the
    // raw stream pointer; true has it deleted if no reader can be opened.
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::MemoryInputStream(file.data(), file.size(), false), true));
    const int frames = int(reader->lengthInSamples);
    juce::AudioBuffer<float> out(2, frames);
    for (auto _ : state) {
        reader->read(&out, 0, frames, 0, true, true);
        benchmark::DoNotOptimize(out.getReadPointer(1));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void BM_AudioSampleFromBytes(benchmark::State& state)
{
    const std::vector<unsigned char>& file = wavFile();
    for (auto _ : state) {
        // Constructed and destroyed in each pass, so the sample's setup and release are in the
        // time.
        const QIM::cAudioSample sample(int(file.size()), file.data());
        benchmark::DoNotOptimize(sample.getChannelData(1));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void BM_JuceReaderIntoBuffer(benchmark::State& state)
{
    const std::vector<unsigned char>& file = wavFile();
    for (auto _ : state) {
        // Manager, reader and buffer are made anew in each pass, to match the sample constructor,
        // which also starts from bare bytes.
        juce::AudioFormatManager manager;
        manager.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(
            manager.createReaderFor(std::make_unique<juce::MemoryInputStream>(file.data(), file.size(), false)));
        juce::AudioBuffer<float> buffer(int(reader->numChannels), int(reader->lengthInSamples));
        reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
        benchmark::DoNotOptimize(buffer.getReadPointer(1));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

} // namespace

BENCHMARK(BM_WAVReaderFloats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JuceWavReaderFloats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AudioSampleFromBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JuceReaderIntoBuffer)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

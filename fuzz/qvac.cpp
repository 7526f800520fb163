// qvac samples come from downloads. Input: one control byte, then the bytes of a qvac file as the main stream; a
// control byte above 0 also gives a ".pre" companion of that many 255ths of the file. The reader is opened, every
// cluster requested and loaded, rendered whole with and without mixing and in block ranges chosen from the control
// byte: only the reader's own exceptions and the streams' may come out, the data buffer is never larger than the
// file, every cluster is in memory afterwards, and every value decoded is finite.

#include "platform/audio/KDShared/cQVACSample.h"
#include "platform/common/ZVExceptions.h"
#include "tests/support/qvac/QvacWriter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::vector<uint8_t> file(data + 1, data + size);
    std::shared_ptr<DravelTest::cMemoryStream> second;
    if (data[0] > 0)
        second = DravelTest::memoryStream(DravelTest::qvacPrefix(file, file.size() * data[0] / 255));
    std::unique_ptr<cQVACSample> sample;
    try {
        sample = std::make_unique<cQVACSample>(DravelTest::memoryStream(file), second);
    } catch (const xZVException&) {
        return 0;
    } catch (const std::length_error&) {
        return 0;
    } catch (const std::exception& e) {
        if (typeid(e) != typeid(std::exception))
            std::abort();
        return 0;
    }
    if (sample->GetDataSize() > static_cast<int64_t>(file.size()))
        std::abort();
    const int clusters = sample->GetClusterCount();
    int first = clusters / 2, count = INT_MAX, ahead = 3;
    sample->OptimizeLoadJob(kAELoadKitRemainder, first, count, ahead);
    first = 0, count = 1, ahead = clusters;
    sample->OptimizeLoadJob(kAELoadPlaying, first, count, ahead);
    // The first half one by one, the rest in runs.
    for (int i = 0; i < clusters / 2; ++i)
        sample->LoadCluster(i);
    if (sample->LoadClusters(0, clusters) != clusters - clusters / 2)
        std::abort();
    if (!sample->IsInMemory(0, clusters))
        std::abort();
    const auto finite = [](const float* values, size_t count) {
        if (!std::all_of(values, values + count, [](float v) { return std::isfinite(v); }))
            std::abort();
    };
    for (bool mix : {false, true}) {
        const std::vector<float> values = sample->RenderAll(mix);
        const size_t expected = size_t(clusters) * kQVACFramesPerCluster * (mix || sample->IsMono() ? 1 : 2);
        if (values.size() != expected)
            std::abort();
        finite(values.data(), values.size());
    }
    std::vector<float> left(kQVACFramesPerCluster), right(kQVACFramesPerCluster);
    for (int i = 0; i < clusters; ++i) {
        const int firstBlock = (data[0] + 7 * i) % kQVACBlocksPerCluster;
        const int blockCount = 1 + (data[0] + 13 * i) % 40;
        const int n = sample->RenderBlocks(i, firstBlock, blockCount, left.data(), right.data());
        if (n != std::min(kQVACBlocksPerCluster - firstBlock, blockCount))
            std::abort();
        finite(left.data(), size_t(n) * kQVACFramesPerBlock);
        finite(right.data(), size_t(n) * kQVACFramesPerBlock);
    }
    return 0;
}

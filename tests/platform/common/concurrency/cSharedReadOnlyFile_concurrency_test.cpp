// The shared read-only file read by several threads at interleaved offsets.

#include "platform/common/FileSystemUtils.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

TEST(SharedReadOnlyFileConcurrency, ThreadsReadingInterleavedOffsetsEachGetTheirOwnBytes)
{
    DravelTest::cTempDir dir;
    // 65536 bytes, or 1024 chunks of 64, so each of the four threads reads 256 chunks per round.
    constexpr size_t kSize = 1 << 16;
    {
        // The enclosing block closes the stream, so all bytes are written out before the file is
        // opened for reading.
        std::ofstream out(dir / "data", std::ios::binary);
        for (size_t i = 0; i < kSize; ++i)
            out.put(static_cast<char>(i * 31 + i / 256));
    }
    QIM::cSharedReadOnlyFile file((dir / "data").string());
    constexpr int kThreads = 4;
    constexpr size_t kChunk = 64;
    // One slot per thread, so the counts need no lock.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            uint8_t buffer[kChunk];
            for (int round = 0; round < 20; ++round)
                for (size_t at = t * kChunk; at + kChunk <= kSize; at += kThreads * kChunk) {
                    file.read(at, buffer, kChunk);
                    // Works the byte out again from its offset. i * 31 alone repeats every 256
                    // bytes, which is also a thread's step; the added i / 256 makes byte 0 give 0
                    // and byte 256 give 1, so a read from the wrong offset shows.
                    for (size_t i = 0; i < kChunk; ++i)
                        if (buffer[i] != static_cast<uint8_t>((at + i) * 31 + (at + i) / 256))
                            ++mismatches[t];
                }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

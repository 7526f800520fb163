// The count of decoded pixel bytes is added to by bitmap loads on proc-job threads while the window reads it on
// the message thread: no update may be lost, and reading it is no data race.

#include "platform/PlugWrap/JUCE/DravelUserResourceFuncs.h"
#include "tests/support/FolderGlobals.h"
#include "tests/support/PngWriter.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

TEST(PixelDataCounter, ConcurrentLoadsAddEveryBitmapWhileItIsRead)
{
    cPngImage png;
    png.w = 3;
    png.h = 2;
    png.samples.assign(3 * 2 * 4, 200);
    const std::vector<uint8_t> bytes = writePng(png);
    cFolderGlobals files;
    files.saveRawResource("app", "dot.png", false, reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size()),
                          false);

    constexpr int kThreads = 4, kLoads = 300;
    const int64_t before = s_info_pixeldata_loaded.load();
    std::atomic<int> running{kThreads};
    std::vector<std::thread> loaders;
    for (int t = 0; t < kThreads; ++t)
        loaders.emplace_back([&] {
            for (int i = 0; i < kLoads; ++i) {
                int usage = 0;
                dravelLoadBitmap(files.openResource("app", "dot.png", false), "dot.png", "", usage);
            }
            --running;
        });
    int64_t seen = before;
    while (running.load() > 0) {
        const int64_t now = s_info_pixeldata_loaded.load();
        EXPECT_GE(now, seen); // never decreased
        seen = now;
    }
    for (std::thread& t : loaders)
        t.join();
    EXPECT_EQ(s_info_pixeldata_loaded.load() - before, int64_t(kThreads) * kLoads * 3 * 2 * 4);
}

} // namespace

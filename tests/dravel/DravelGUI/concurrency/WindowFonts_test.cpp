// Text measured on a pool thread while the message thread loads fonts: both go through the window's font lock,
// so the font list may grow under a measurement without either seeing a half-made list.

#include "tests/dravel/DravelGUI/WindowFixture.h"

#include <atomic>
#include <string>
#include <thread>

namespace DravelTest {
namespace {

using cWindowFontsConcurrency = cWindowTest;

TEST_F(cWindowFontsConcurrency, TextExtentOnAJobThreadWhileFontsLoad)
{
    save("app", "GUIBoot.lua", "");
    constexpr int kFonts = 40;
    for (int i = 0; i < kFonts; ++i)
        save("app", ("concurrentFont" + std::to_string(i) + ".png").c_str(), "");
    auto window = makeWindow();

    std::atomic<bool> loading{true};
    std::atomic<int> measured{0};
    std::atomic<int> wrongResults{0};
    // The way a proc job calls the proc: through the registry, off the message thread.
    std::thread job([&] {
        while (loading.load() || measured.load() == 0) {
            Diluculum::LuaValueList results;
            window->proc("getTextExtent", {"getTextExtent", "measure me", 0}, results);
            if (results.size() != 2 || results[0].asInteger() <= 0)
                ++wrongResults;
            ++measured;
        }
    });
    for (int i = 0; i < kFonts; ++i) {
        Diluculum::LuaValueList results;
        window->proc("loadFont", {"loadFont", "app", "concurrentFont" + std::to_string(i), true}, results);
        EXPECT_EQ(results, (Diluculum::LuaValueList{2 + 2 * i}));
    }
    loading = false;
    job.join();
    EXPECT_GT(measured.load(), 0);
    EXPECT_EQ(wrongResults.load(), 0);
}

} // namespace
} // namespace DravelTest

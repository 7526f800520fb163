// The images part holds the lock of what it lends for as long as the borrower uses it: a buffer cannot be deleted,
// the font list grown nor the slice level lists replaced by another thread while a record draws with it, and the
// message thread's waveform procs wait while a record draws saved waveform data, a zoomable drawer or the graph.

#include "dravel/DravelGUI/cWindowImages.h"
#include "dravel/DravelGUIUtils/cDurvexGraphDrawing.h"
#include "dravel/WaveformDrawing/cZoomableWaveForm.h"
#include "platform/PlugWrap/JUCE/cDravelGUIFont.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

class cFontEntry : public iSharedUserResource
{
public:
    std::shared_ptr<iUserResourceBase> acquire(bool) override
    {
        auto font = std::make_shared<cDravelGUIFont>(5);
        font->fFont.CreateDefault();
        return font;
    }
    void release() override {}
    const char* getKey() override { return "font"; }
};

using tBorrow = std::function<bool(cWindowImages&, const std::function<void()>&)>;
using tChange = std::function<void(cWindowImages&)>;

// Borrows through borrow and, while borrowing, starts change on another thread: it must finish only afterwards.
void expectChangeWaitsForBorrower(cWindowImages& images, const tBorrow& borrow, const tChange& change)
{
    std::atomic<bool> changed{false};
    std::thread other;
    const bool borrowed = borrow(images, [&] {
        other = std::thread([&] {
            change(images);
            changed = true;
        });
        // Long enough for an unguarded change to finish even on a busy machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(changed.load());
    });
    EXPECT_TRUE(borrowed);
    ASSERT_TRUE(other.joinable());
    other.join();
    EXPECT_TRUE(changed.load());
}

TEST(WindowImagesLock, AnotherThreadWaitsUntilTheBorrowerIsDone)
{
    const int buffer = cWindowImages::kBitmapBufferIdBase;
    const auto entry = std::make_shared<cFontEntry>();
    struct
    {
        const char* name;
        tBorrow borrow;
        tChange change;
    } const kCases[] = {
        {"withBitmap",
         [&](cWindowImages& images, const std::function<void()>& use) {
             return images.withBitmap(buffer, [&](const DrawSpec::cBitmapView&) { use(); });
         },
         [&](cWindowImages& images) { images.deleteBuffer(buffer); }},
        {"withDravelBitmap",
         [&](cWindowImages& images, const std::function<void()>& use) {
             return images.withDravelBitmap(buffer, [&](cDravelGUIBitmap&) { use(); });
         },
         [&](cWindowImages& images) { images.createBuffer(1, 1, 1, -1); }},
        {"drawToBuffer",
         [&](cWindowImages& images, const std::function<void()>& use) {
             images.drawToBuffer(buffer, [&](cDravelGUIBitmap&) { use(); });
             return true;
         },
         [&](cWindowImages& images) { images.deleteBuffer(buffer); }},
        {"withFont",
         [&](cWindowImages& images, const std::function<void()>& use) {
             return images.withFont(0, [&](const DrawSpec::cFontView&) { use(); }) == DrawSpec::eFontLookup::kFound;
         },
         [&](cWindowImages& images) { images.addFontPair(entry); }},
        {"withFontEntry",
         [&](cWindowImages& images, const std::function<void()>& use) {
             return images.withFontEntry(1, [&](const DrawSpec::cFontView&) { use(); });
         },
         [&](cWindowImages& images) { images.textExtent("abc", 0, 0, false, -1); }},
        {"withSliceLevels",
         [&](cWindowImages& images, const std::function<void()>& use) {
             return images.withSliceLevels(0, [&](const std::vector<float>&) { use(); });
         },
         [&](cWindowImages& images) { images.setSliceLevels({}); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        DrawSpec::cClipStack clips;
        cWindowImages images(nullptr, clips);
        images.createBuffer(2, 2, 1, -1);
        images.addFontPair(entry);
        images.setSliceLevels({{0.5f, 1.0f}});
        expectChangeWaitsForBorrower(images, c.borrow, c.change);
    }
}

TEST(WindowImagesLock, WaveformChangesWaitUntilTheRecordIsDrawn)
{
    struct
    {
        const char* name;
        tBorrow borrow;
    } const kCases[] = {
        {"withSavedWaveformData",
         [](cWindowImages& images, const std::function<void()>& use) {
             return images.withSavedWaveformData(1, [&](const WaveformDrawing::cWaveformData&) { use(); });
         }},
        {"withWaveformDrawer",
         [](cWindowImages& images, const std::function<void()>& use) {
             return images.withWaveformDrawer(1, [&](cZoomableWaveForm&) { use(); });
         }},
        {"withDurvexGraph",
         [](cWindowImages& images, const std::function<void()>& use) {
             return images.withDurvexGraph([&](cDurvexGraphDrawing&) { use(); });
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        DrawSpec::cClipStack clips;
        tSavedWaveformData saved;
        tWaveformDrawers drawers;
        cDurvexGraphDrawing graph;
        saved[1];
        drawers[1];
        cWindowImages images(nullptr, clips, &saved, &drawers, &graph);
        // As the procs do: a rehash here moves what the record is drawing.
        expectChangeWaitsForBorrower(images, c.borrow, [&](cWindowImages& changing) {
            const auto lock = changing.lockWaveforms();
            for (int key = 2; key < 200; ++key) {
                saved[key];
                drawers[key];
            }
        });
    }
}

} // namespace

#pragma once
// The window's background drawing: its cAsyncDrawer, and the interpreter the drawer's thread calls, which draws
// with the window's images but a clip stack of its own, so that the message thread may interpret records (into
// bitmap buffers, for instance) while a cycle draws. Owned by the window; everything but the interpreter runs on
// the message thread. A cycle keeps the background bitmap and the font it queued alive until it ends.

#include "dravel/AsyncDrawer/cAsyncDrawer.h"
#include "dravel/DravelGUI/DrawSpec.h"
#include "dravel/DravelGUI/cWindowImages.h"

#include <memory>
#include <string>
#include <vector>

class cWindowAsyncDrawing final : public iDrawSpecInterpreter, private DrawSpec::iDrawSpecResources
{
public:
    explicit cWindowAsyncDrawing(cWindowImages& images) : fImages(images) {}

    cAsyncDrawer& drawer() { return fDrawer; }

    // One paint through the drawer: ends the cycle it started however the paint leaves; only finish rethrows
    // what the drawing thread met, a cycle ended by the destructor traces it.
    class cCycle
    {
    public:
        cCycle(cWindowAsyncDrawing& drawing, sdBitmap& target);
        ~cCycle();
        cCycle(const cCycle&) = delete;
        cCycle& operator=(const cCycle&) = delete;
        void finish();

    private:
        cWindowAsyncDrawing& fDrawing;
        bool fOpen = true;
    };

    // Queues the whole of the image id names stretched over dest; nothing when the id names no image.
    void drawBackground(int imageId, const sdRect& dest);
    // Queues text (which must outlive the cycle) in font list entry at x, y; nothing when the entry holds no font.
    void drawText(const char* text, int fontEntry, int x, int y, unsigned int colour, unsigned int flags);

    void drawFromFloatSpec(sdBitmap& target, int count, float* floats,
                           const std::vector<std::string>& strings) override;

private:
    // DrawSpec::iDrawSpecResources: the window's images, this thread's clips.
    bool hasRetina() override { return fImages.hasRetina(); }
    Model::iStore* store() override { return fImages.store(); }
    bool withBitmap(int id, DrawSpec::cCallRef<void(const DrawSpec::cBitmapView&)> use) override
    {
        return fImages.withBitmap(id, use);
    }
    DrawSpec::eFontLookup withFont(int fontId, DrawSpec::cCallRef<void(const DrawSpec::cFontView&)> use) override
    {
        return fImages.withFont(fontId, use);
    }
    void withPointMap(DrawSpec::cCallRef<void()> use) override { fImages.withPointMap(use); }
    bool withGridPoints(DrawSpec::cCallRef<void(cGridPointsState&)> use) override
    {
        return fImages.withGridPoints(use);
    }
    bool withWaveformDrawer(int key, DrawSpec::cCallRef<void(cZoomableWaveForm&)> use) override
    {
        return fImages.withWaveformDrawer(key, use);
    }
    bool withDurvexGraph(DrawSpec::cCallRef<void(cDurvexGraphDrawing&)> use) override
    {
        return fImages.withDurvexGraph(use);
    }
    bool withSavedWaveformData(int key, DrawSpec::cCallRef<void(const WaveformDrawing::cWaveformData&)> use) override
    {
        return fImages.withSavedWaveformData(key, use);
    }
    bool withSliceLevels(size_t slice, DrawSpec::cCallRef<void(const std::vector<float>&)> use) override
    {
        return fImages.withSliceLevels(slice, use);
    }
    void pushClip(const sdRect& clip) override { fClips.push(clip); }
    bool popClip(sdRect& clip) override { return fClips.pop(clip); }

    cWindowImages& fImages;
    // The drawing thread's.
    DrawSpec::cClipStack fClips;
    // What the queued commands point into, until the cycle ends; message thread.
    std::vector<std::shared_ptr<const void>> fKeptForCycle;
    // Last: its thread is joined before anything it may draw with goes.
    cAsyncDrawer fDrawer;
};

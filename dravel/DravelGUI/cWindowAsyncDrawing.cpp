/*
 * Feeds one paint at a time to the background drawer. Constructing a cCycle starts the drawer on
 * the target, drawBackground and drawText then queue commands and store an owner of what each one
 * points to, and finish ends the cycle before those owners are dropped.
 */
#include "dravel/DravelGUI/cWindowAsyncDrawing.h"

#include "platform/common/LogUtils.h"

#include <exception>

cWindowAsyncDrawing::cCycle::cCycle(cWindowAsyncDrawing& drawing, sdBitmap& target) : fDrawing(drawing)
{
    fDrawing.fDrawer.startDrawCycle(&fDrawing, &target);
}

cWindowAsyncDrawing::cCycle::~cCycle()
{
    if (!fOpen)
        return;
    // The paint is leaving by an exception: the thread must be done with the back buffer before anything else
    // touches it, and that exception is the one to report.
    try {
        finish();
    } catch (const std::exception& e) {
        QIM::trace(QIM::ERROR, "background drawer failed in a paint that failed: %s", e.what());
    } catch (...) {
        QIM::trace(QIM::ERROR, "%s", "background drawer failed in a paint that failed");
    }
}

void cWindowAsyncDrawing::cCycle::finish()
{
    // Cleared before the drawer is ended: if endDrawCycle throws, the destructor must not end the
    // same cycle again.
    fOpen = false;
    // Its destructor runs after endDrawCycle has returned or thrown, so the kept objects outlast
    // the drawing on both paths.
    struct cRelease
    {
        std::vector<std::shared_ptr<const void>>& kept;
        ~cRelease() { kept.clear(); }
    } release{fDrawing.fKeptForCycle};
    fDrawing.fDrawer.endDrawCycle();
}

void cWindowAsyncDrawing::drawBackground(int imageId, const sdRect& dest)
{
    cUseCachedResourceInScope<cDravelGUIBitmap> holder;
    const cDravelGUIBitmap* image = fImages.GetDravelBitmapFromId(imageId, holder);
    if (image == nullptr)
        return;
    // The holder dies with this function while the queued command keeps a bare pointer to the
    // bitmap, so ownership has to move to the cycle.
    fKeptForCycle.push_back(holder.shared());
    const sdBitmap& bitmap = image->fBitmap;
    fDrawer.drawBackground(&bitmap, dest, {0, 0, bitmap.GetDPIWidth(), bitmap.GetDPIHeight()});
}

void cWindowAsyncDrawing::drawText(const char* text, int fontEntry, int x, int y, unsigned int colour,
                                   unsigned int flags)
{
    fImages.withFontEntry(fontEntry, [&](const DrawSpec::cFontView& font) {
        fKeptForCycle.push_back(font.keepAlive);
        fDrawer.drawText(text, font.font, x, y, colour, flags);
    });
}

void cWindowAsyncDrawing::drawFromFloatSpec(sdBitmap& target, int count, float* floats,
                                            const std::vector<std::string>& strings)
{
    DrawSpec::drawFromFloatSpec(*this, target, count, floats, strings);
}

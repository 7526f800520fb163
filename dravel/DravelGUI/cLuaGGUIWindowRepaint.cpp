// Repaint requests: the scripts' rectangles go to the draw pass's queue, which is announced to the host on the
// next flush; the back buffer follows the window's size and retina mode.

#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "platform/PlugWrap/PlugWrap.h"

void cLuaGGUIWindow::wantRepaint(int x, int y, int width, int height)
{
    fDrawPass.queueRepaint(x, y, width, height);
}

void cLuaGGUIWindow::flushQueuedDraw()
{
    if (!fHostGUI)
        return;
    const float limit = fValues.fPublished ? static_cast<float>(fValues.fNumDrawingPasses) : 20.0f;
    for (const sdRect& pass : fDrawPass.announceQueued(limit))
        fHostGUI->invalidate(pass.x, pass.y, pass.w, pass.h);
}

void cLuaGGUIWindow::doInternalResizeIfNeeded(bool retina, bool force)
{
    if (fDrawPass.resizeIfNeeded(retina, force) && fValues.fPublished)
        fValues.fRetina = retina ? 1.0f : 0.0f;
}

// Repaint requests: the queue scripts fill, the passes announced to the host, and the back buffer that follows the
// window's size and retina mode. Repaints are coalesced twice, in the queue and again into the announced passes, so
// a burst of small requests costs the host few paints.

#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "platform/PlugWrap/PlugWrap.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

namespace {

// Touching edges do not count: two rectangles that only touch stay two passes.
bool overlaps(const sdRect& a, const sdRect& b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool contains(const sdRect& outer, const sdRect& inner)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

sdRect boundingBox(const sdRect& a, const sdRect& b)
{
    const int left = std::min(a.x, b.x);
    const int top = std::min(a.y, b.y);
    const int right = std::max(a.x + a.w, b.x + b.w);
    const int bottom = std::max(a.y + a.h, b.y + b.h);
    return {left, top, right - left, bottom - top};
}

} // namespace

void cLuaGGUIWindow::wantRepaint(int x, int y, int width, int height)
{
    const int64_t farX = int64_t(x) + width, farY = int64_t(y) + height;
    if (farX <= 0 || farY <= 0 || x >= fWindowWidth || y >= fWindowHeight)
        return;
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = static_cast<int>(std::min<int64_t>(farX, fWindowWidth));
    const int bottom = static_cast<int>(std::min<int64_t>(farY, fWindowHeight));
    sdRect request{left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
    // One walk: a rectangle that grew by a later entry is not compared with the entries already passed.
    for (auto queued = fQueuedRepaintRects.begin(); queued != fQueuedRepaintRects.end();) {
        if (overlaps(*queued, request)) {
            request = boundingBox(request, *queued);
            queued = fQueuedRepaintRects.erase(queued);
        } else {
            ++queued;
        }
    }
    fQueuedRepaintRects.push_back(request);
}

void cLuaGGUIWindow::flushQueuedDraw()
{
    if (!fHostGUI)
        return;
    const size_t announced = fDirtyRects.size();
    for (const sdRect& queued : fQueuedRepaintRects) {
        const auto first = fDirtyRects.begin();
        const auto last = first + static_cast<std::ptrdiff_t>(announced);
        if (std::any_of(first, last, [&](const sdRect& pass) { return contains(pass, queued); }))
            continue;
        const auto met = std::find_if(first, last, [&](const sdRect& pass) { return overlaps(pass, queued); });
        if (met != last)
            *met = boundingBox(*met, queued);
        else
            fDirtyRects.push_back(queued);
    }
    fQueuedRepaintRects.clear();
    const float limit = fValuesPublished ? static_cast<float>(fNumDrawingPasses) : 20.0f;
    if (!fDirtyRects.empty() && static_cast<float>(fDirtyRects.size()) > limit) {
        sdRect all = fDirtyRects.front();
        for (const sdRect& pass : fDirtyRects)
            all = boundingBox(all, pass);
        fDirtyRects.assign(1, all);
    }
    for (const sdRect& pass : fDirtyRects)
        fHostGUI->invalidate(pass.x, pass.y, pass.w, pass.h);
}

void cLuaGGUIWindow::doInternalResizeIfNeeded(bool retina, bool force)
{
    if (!fBackBufferFailed && retina == fRetinaBuffer && fRealizedWidth == fWindowWidth &&
        fRealizedHeight == fWindowHeight && !force)
        return;
    const int factor = retina ? 2 : 1;
    const int64_t width = int64_t(fRealizedWidth) * factor;
    const int64_t height = int64_t(fRealizedHeight) * factor;
    const char* failure = nullptr;
    try {
        if (width > INT_MAX || height > INT_MAX)
            failure = "too large";
        else
            fBackBuffer.Create(static_cast<int>(width), static_cast<int>(height), 0);
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
    }
    if (failure == nullptr && width > 0 && height > 0 && fBackBuffer._access_bits() == nullptr)
        failure = "too large";
    if (failure != nullptr) {
        // The window keeps its size and draws nothing until a size can be had; the host asks again on every paint.
        fBackBuffer.Free();
        if (!fBackBufferFailed)
            QIM::trace(QIM::ERROR, "cLuaGGUIWindow: no back buffer of %lld x %lld pixels (%s): not drawing",
                       static_cast<long long>(width), static_cast<long long>(height), failure);
        fBackBufferFailed = true;
        return;
    }
    fBackBufferFailed = false;
    fWindowWidth = fRealizedWidth;
    fWindowHeight = fRealizedHeight;
    fRetinaBuffer = retina;
    if (fValuesPublished)
        fRetina = retina ? 1.0f : 0.0f;
    fBackBuffer.SetDPIScaling(static_cast<float>(factor));
    fDirtyRects.clear();
    fQueuedRepaintRects.assign(1, sdRect{0, 0, fWindowWidth, fWindowHeight});
}

// The window's drawing state: back buffer, repaint queue and passes, draw rate. Repaints are coalesced twice, in
// the queue and again into the announced passes, so a burst of small requests costs the host few paints.

#include "dravel/DravelGUI/cWindowDrawPass.h"

#include "dravel/AsyncDrawer/cAsyncDrawer.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <stdexcept>

#include <juce_core/juce_core.h>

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
    // Works on edges, not sizes: {0,0,10,10} and {20,5,10,10} give {0,0,30,15}, which also covers
    // area that neither rectangle had.
    const int left = std::min(a.x, b.x);
    const int top = std::min(a.y, b.y);
    const int right = std::max(a.x + a.w, b.x + b.w);
    const int bottom = std::max(a.y + a.h, b.y + b.h);
    return {left, top, right - left, bottom - top};
}

sdRect intersection(const sdRect& a, const sdRect& b)
{
    const int left = std::max(a.x, b.x);
    const int top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.w, b.x + b.w);
    const int bottom = std::min(a.y + a.h, b.y + b.h);
    // Rectangles that do not meet give a zero size here, never a negative one.
    return {left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
}

} // namespace

bool cWindowDrawPass::resizeIfNeeded(bool retina, bool force)
{
    // After a failed attempt this shortcut is skipped, so an unchanged size is tried again. True
    // is returned only when a new buffer was made.
    if (!fBackBufferFailed && retina == fRetinaBuffer && fRealizedWidth == fWidth && fRealizedHeight == fHeight &&
        !force)
        return false;
    const int factor = retina ? 2 : 1;
    // Widened before doubling: a realized width of 1,500,000,000 at factor 2 would overflow an
    // int, and here it reaches the INT_MAX test intact.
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
    // Catches a Create that returned without throwing but left no pixels. A window of zero width
    // or height has none to expect and passes.
    if (failure == nullptr && width > 0 && height > 0 && fBackBuffer._access_bits() == nullptr)
        failure = "too large";
    if (failure != nullptr) {
        // The window keeps its size and draws nothing until a size can be had; the host asks again on every paint.
        fBackBuffer.Free();
        // Traced once for a run of failures; the flag is cleared by the next success.
        if (!fBackBufferFailed)
            QIM::trace(QIM::ERROR, "cLuaGGUIWindow: no back buffer of %lld x %lld pixels (%s): not drawing",
                       static_cast<long long>(width), static_cast<long long>(height), failure);
        fBackBufferFailed = true;
        return false;
    }
    fBackBufferFailed = false;
    fWidth = fRealizedWidth;
    fHeight = fRealizedHeight;
    fRetinaBuffer = retina;
    fBackBuffer.SetDPIScaling(static_cast<float>(factor));
    // Announced rectangles refer to the former size and the new buffer holds no earlier drawing,
    // so one whole-window entry replaces both lists.
    fAnnounced.clear();
    fQueued.assign(1, sdRect{0, 0, fWidth, fHeight});
    return true;
}

void cWindowDrawPass::release()
{
    fBackBuffer.Free();
    // With the size at zero, the next resizeIfNeeded for a realized window that is not empty sees
    // a difference and builds the buffer again.
    fWidth = 0;
    fHeight = 0;
}

void cWindowDrawPass::queueRepaint(int x, int y, int width, int height)
{
    // Summed in 64 bits so that a huge width cannot wrap round and make the request look as if it
    // ended left of the window.
    const int64_t farX = int64_t(x) + width, farY = int64_t(y) + height;
    if (farX <= 0 || farY <= 0 || x >= fWidth || y >= fHeight)
        return;
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = static_cast<int>(std::min<int64_t>(farX, fWidth));
    const int bottom = static_cast<int>(std::min<int64_t>(farY, fHeight));
    // Clipped to the window: x -10 with width 50 becomes 0 to 40. A negative width or height
    // becomes zero.
    sdRect request{left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
    // One walk: a rectangle that grew by a later entry is not compared with the entries already passed.
    for (auto queued = fQueued.begin(); queued != fQueued.end();) {
        // The request swallows what it overlaps and goes on with the larger box: {0,0,10,10}
        // meeting a queued {5,5,10,10} continues as {0,0,15,15}.
        if (overlaps(*queued, request)) {
            request = boundingBox(request, *queued);
            queued = fQueued.erase(queued);
        } else {
            ++queued;
        }
    }
    fQueued.push_back(request);
}

void cWindowDrawPass::repaintAll()
{
    fAnnounced.clear();
    fQueued.assign(1, sdRect{0, 0, fWidth, fHeight});
}

const std::vector<sdRect>& cWindowDrawPass::announceQueued(float limit)
{
    // Fixed before the loop, so queued rectangles are matched against passes from earlier calls
    // and not against those appended in this one. The iterators are taken afresh in each round
    // because push_back may move the storage.
    const size_t announced = fAnnounced.size();
    for (const sdRect& queued : fQueued) {
        const auto first = fAnnounced.begin();
        const auto last = first + static_cast<std::ptrdiff_t>(announced);
        if (std::any_of(first, last, [&](const sdRect& pass) { return contains(pass, queued); }))
            continue;
        const auto met = std::find_if(first, last, [&](const sdRect& pass) { return overlaps(pass, queued); });
        if (met != last)
            *met = boundingBox(*met, queued);
        else
            fAnnounced.push_back(queued);
    }
    fQueued.clear();
    // The limit itself is still allowed: with 4, four passes stay separate and a fifth merges them
    // all into one bounding box.
    if (!fAnnounced.empty() && static_cast<float>(fAnnounced.size()) > limit) {
        sdRect all = fAnnounced.front();
        for (const sdRect& pass : fAnnounced)
            all = boundingBox(all, pass);
        fAnnounced.assign(1, all);
    }
    return fAnnounced;
}

const std::vector<sdRect>& cWindowDrawPass::selectPasses(const sdRect& request, bool forceOsClip)
{
    // A request for the whole window makes the announced list obsolete; clearing it leads to the
    // single-pass branch below.
    if (request.x == 0 && request.y == 0 && request.w == fWidth && request.h == fHeight)
        fAnnounced.clear();
    bool listed = false;
    if (!forceOsClip && !fAnnounced.empty()) {
        int left = fAnnounced.front().x, top = fAnnounced.front().y;
        int right = left + fAnnounced.front().w, bottom = top + fAnnounced.front().h;
        for (const sdRect& pass : fAnnounced) {
            left = std::min(left, pass.x);
            top = std::min(top, pass.y);
            right = std::max(right, pass.x + pass.w);
            bottom = std::max(bottom, pass.y + pass.h);
        }
        // The request is compared with the bounding box of the passes, not with their union. With
        // {0,0,10,10} and {50,0,10,10} announced, a request {0,0,60,10} counts as listed and
        // yields those two passes, leaving the gap from 10 to 50 undrawn.
        listed =
            request.x >= left && request.y >= top && request.x + request.w <= right && request.y + request.h <= bottom;
    }
    fPasses.clear();
    if (listed) {
        // A pass that lies outside the request stays in the list with an empty width or height.
        for (const sdRect& pass : fAnnounced)
            fPasses.push_back(intersection(pass, request));
    } else {
        // Intersecting the request with itself keeps it as it is, except that a negative size
        // becomes zero.
        fPasses.push_back(intersection(request, request));
    }
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "passes: %d", static_cast<int>(fPasses.size()));
    return fPasses;
}

void cWindowDrawPass::checkPass(const sdRect& pass) const
{
    // Negative corners are refused too: the pixel rectangle handed to the host must start inside the buffer.
    if (pass.x < 0 || pass.y < 0 || pass.x + pass.w > fWidth || pass.y + pass.h > fHeight)
        QIM_THROW(std::runtime_error("draw() BAD CLIP COORDS!"));
}

void cWindowDrawPass::makeOpaque(const sdRect& pass)
{
    ::makeOpaque(fBackBuffer, pass, fRetinaBuffer ? 2 : 1);
}

void cWindowDrawPass::appendPixelRect(const sdRect& pass, std::vector<PlugWrap::cPixelDataRect>& rectangles) const
{
    // Passes are in window units and the buffer in pixels: at factor 2 a pass at 10, 20 starts at
    // pixel 20, 40.
    const int f = fRetinaBuffer ? 2 : 1;
    PlugWrap::cPixelDataRect rect;
    rect.fX = pass.x * f;
    rect.fY = pass.y * f;
    rect.fWidth = pass.w * f;
    rect.fHeight = pass.h * f;
    // The stride is that of the whole buffer, at 4 bytes a pixel, since the rectangle is a view
    // into it. The pointer below is valid only until the buffer is created anew or freed.
    rect.fRowBytes = fBackBuffer.GetWidth() * 4;
    rect.fPixels = reinterpret_cast<const uint8_t*>(fBackBuffer._access_bits() +
                                                    static_cast<size_t>(rect.fY) * fBackBuffer.GetWidth() + rect.fX);
    rectangles.push_back(rect);
}

void cWindowDrawPass::markPass(const sdRect& pass)
{
    const int f = fRetinaBuffer ? 2 : 1;
    // Three random bytes for the colour channels; the top byte is set to 0xFF when the pass's
    // first pixel is overwritten.
    const uint32_t colour = (fRandom() & 0xFF) << 16 | (fRandom() & 0xFF) << 8 | (fRandom() & 0xFF);
    fBackBuffer._access_bits()[static_cast<size_t>(pass.y * f) * fBackBuffer.GetWidth() + pass.x * f] =
        0xFF000000u | colour;
}

std::optional<float> cWindowDrawPass::measureDrawRate()
{
    const double now = fDrawClock ? fDrawClock() : juce::Time::getMillisecondCounterHiRes();
    // The first paint of a period only sets the starting time, so the count is of intervals
    // between paints.
    if (!fDrawRatePeriodOpen) {
        fDrawRatePeriodOpen = true;
        fPreviousPaintMs = now;
        return std::nullopt;
    }
    fAccumulatedPaintMs += now - fPreviousPaintMs;
    ++fPaintCount;
    if (fAccumulatedPaintMs > 1000.0) {
        // Milliseconds become seconds here: 60 intervals over 1020 ms give 60 / 1.02, about 58.8
        // paints a second.
        const float rate = static_cast<float>(fPaintCount / (fAccumulatedPaintMs * 0.001));
        restartDrawRate();
        return rate;
    }
    fPreviousPaintMs = now;
    return std::nullopt;
}

void cWindowDrawPass::restartDrawRate()
{
    // The previous paint time needs no reset: with the period closed, the next measurement
    // overwrites it before it is read, so the pause in between is not counted.
    fDrawRatePeriodOpen = false;
    fAccumulatedPaintMs = 0.0;
    fPaintCount = 0;
}

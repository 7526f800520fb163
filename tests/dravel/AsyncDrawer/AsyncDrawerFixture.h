#pragma once
// Interpreters for the background drawer's tests: one that records what it is asked to draw, and one that draws a
// tiny record language (x, y, w, h, colour, alpha per rectangle) so that drawing through the drawer and drawing
// the same records directly can be compared pixel for pixel.

#include "dravel/AsyncDrawer/iDrawSpecInterpreter.h"
#include "raster/Bitmap.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace DravelTest {

class cRecordingInterpreter : public iDrawSpecInterpreter
{
public:
    struct cCall
    {
        sdBitmap* target;
        sdRect clip;
        std::vector<float> floats;
        std::vector<std::string> strings;
        bool paddedWithZeros;
    };

    void drawFromFloatSpec(sdBitmap& target, int count, float* floats, const std::vector<std::string>& strings) override
    {
        cCall call{&target, {}, std::vector<float>(floats, floats + count), strings, true};
        target.GetClipRect(&call.clip);
        for (int i = 0; i < kFloatPadding; ++i)
            call.paddedWithZeros = call.paddedWithZeros && floats[count + i] == 0.0f;
        if (fDelay.count() > 0)
            std::this_thread::sleep_for(fDelay);
        std::lock_guard<std::mutex> lock(fMutex);
        fCalls.push_back(std::move(call));
        if (!fFailOn.empty() && strings == std::vector<std::string>{fFailOn})
            throw std::runtime_error("cannot draw " + fFailOn);
    }

    std::vector<cCall> calls() const
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fCalls;
    }

    // A batch whose strings are exactly {fFailOn} throws after it was recorded.
    std::string fFailOn;
    std::chrono::microseconds fDelay{0};

private:
    mutable std::mutex fMutex;
    std::vector<cCall> fCalls;
};

// Records of six floats: x, y, w, h, colour (0xRRGGBB), alpha; drawn as blended filled rectangles, so the
// order of the records shows in the pixels.
class cRectInterpreter : public iDrawSpecInterpreter
{
public:
    static constexpr int kRecord = 6;

    void drawFromFloatSpec(sdBitmap& target, int count, float* floats, const std::vector<std::string>&) override
    {
        draw(target, count, floats);
    }

    static void draw(sdBitmap& target, int count, const float* floats)
    {
        for (int i = 0; i + kRecord <= count; i += kRecord) {
            const float* f = floats + i;
            if (f[0] < 0.0f)
                throw std::runtime_error("negative record");
            // A NaN size draws nothing, as the window's interpreter treats it.
            if (!std::all_of(f, f + kRecord, [](float v) { return std::isfinite(v); }))
                continue;
            target.DrawFilledRect({int(f[0]), int(f[1]), int(f[2]), int(f[3])}, static_cast<unsigned int>(f[4]), 0,
                                  static_cast<unsigned char>(f[5]));
        }
    }
};

inline bool samePixels(const sdBitmap& a, const sdBitmap& b)
{
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
           std::memcmp(a._access_bits(), b._access_bits(), size_t(a.GetWidth()) * size_t(a.GetHeight()) * 4) == 0;
}

} // namespace DravelTest

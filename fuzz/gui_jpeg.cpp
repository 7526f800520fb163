// JPEG bytes of GUI images through cDravelGUIBitmap: either the refusal with its text or a bitmap of the size
// the file states whose every pixel is readable and opaque; never a read outside the bytes or of an invalid image.

#include "dravel/DravelGUIUtils/cDravelGUIBitmap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

namespace {

// JUCE's renderer keeps singletons until a shutdown that a fuzz run does not have. The conversion first makes
// them, so that their registry is made before this object and still there when it is destroyed.
struct cJuceSingletons
{
    cJuceSingletons() { juce::Image(juce::Image::RGB, 1, 1, true).convertedToFormat(juce::Image::ARGB); }
    ~cJuceSingletons() { juce::DeletedAtShutdown::deleteAll(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static cJuceSingletons singletons;
    uint32_t w = 0, h = 0;
    const bool stated = cDravelGUIBitmap::jpegFrameSize(data, size, w, h);
    // Pictures that large only measure the fuzzer's memory limit; the tests cover their refusal.
    if (stated && uint64_t(w) * h > (uint64_t(1) << 22))
        return 0;
    std::vector<uint8_t> copy(data, data + size); // exactly sized, so that any read past it is caught
    try {
        const cDravelGUIBitmap bitmap(int(copy.size()), copy.data(), 1, false, 0, SD_BLEND_AUTO, true);
        const int width = bitmap.fBitmap.GetWidth(), height = bitmap.fBitmap.GetHeight();
        if (!stated || width <= 0 || height <= 0 || uint32_t(width) != w || uint32_t(height) != h)
            std::abort();
        const uint32_t* bits = bitmap.fBitmap._access_bits();
        for (size_t i = 0; i < size_t(width) * size_t(height); ++i)
            if (bits[i] >> 24 != 0xFF)
                std::abort();
    } catch (const std::exception& e) {
        if (std::strcmp(e.what(), "cDravelGUIBitmap could not create bitmap from data") != 0)
            std::abort();
    }
    return 0;
}

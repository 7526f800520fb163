#pragma once
// A GUI image held by the user-resource cache: the decoded pixels and the drawing hints its file name carries
// (frames stacked in a strip, nine-slice resizing, overhang, blend mode). Shared through the cache's pointers;
// each object owns its bitmap.

#include "dravel/globals/api/iSharedUserResource.h"
#include "raster/Bitmap.h"
#include "raster/SpanBlend.h"

#include <cstddef>
#include <cstdint>

class cDravelGUIBitmap : public iUserResourceBase
{
public:
    // Empty: for calculated images and bitmap buffers, which fill fBitmap themselves.
    cDravelGUIBitmap() = default;
    // Decodes the file bytes: JPEG through JUCE, everything else through sdBitmap::Load. Bytes that give no
    // image throw std::runtime_error.
    cDravelGUIBitmap(int length, const uint8_t* data, int frameCount, bool tileResize, int extraPixels, SD_BLEND blend,
                     bool jpeg);

    // The frame size a JPEG states in its first start-of-frame segment, found as the decoder finds it; false when
    // there is none before the image data.
    static bool jpegFrameSize(const uint8_t* data, size_t length, uint32_t& width, uint32_t& height);

    sdBitmap fBitmap;
    int32_t fFrameCount = 1;
    bool fTileResize = false;
    int32_t fExtraPixels = 0;
    SD_BLEND fBlend = SD_BLEND_AUTO;

private:
    void decodeJPEG(int length, const uint8_t* data);
};

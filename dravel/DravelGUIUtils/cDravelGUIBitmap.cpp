#include "dravel/DravelGUIUtils/cDravelGUIBitmap.h"

#include "platform/common/LogUtils.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <jpeglib.h>
#include <juce_graphics/juce_graphics.h>

namespace {

[[noreturn]] void refuseData()
{
    QIM_THROW(std::runtime_error("cDravelGUIBitmap could not create bitmap from data"));
}

// What an sdBitmap surface can hold: w * h * 4 + 4 bytes within a signed 32-bit size.
bool surfaceCanHold(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width * height * 4 + 4 <= uint64_t(std::numeric_limits<int32_t>::max());
}

struct cJumpingErrors
{
    jpeg_error_mgr manager; // first: libjpeg hands this address back
    std::jmp_buf back;
};

void jumpBack(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<cJumpingErrors*>(info->err)->back, 1);
}

void stayQuiet(j_common_ptr) {}

void noSourceAction(j_decompress_ptr) {}

// JUCE's source holds all bytes and suspends the decoder at their end instead of inventing an end marker.
boolean suspendAtEnd(j_decompress_ptr)
{
    return FALSE;
}

void skipWithin(j_decompress_ptr info, long count)
{
    const size_t skipped = count > 0 ? std::min(size_t(count), info->src->bytes_in_buffer) : 0;
    info->src->next_input_byte += skipped;
    info->src->bytes_in_buffer -= skipped;
}

// JUCE's decoder returns from libjpeg's error exit, after which libjpeg reads through null pointers, and goes on
// after a suspended header read with an unset frame. So the bytes are decoded once here first, from the same kind
// of source and to the same RGB output, but with an exit that jumps out; only bytes that decode completely without
// an error reach JUCE. Plain C data only between setjmp and longjmp.
bool decodesWithoutError(const uint8_t* data, int length)
{
    jpeg_decompress_struct info;
    cJumpingErrors errors;
    jpeg_source_mgr source{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jumpBack;
    errors.manager.output_message = stayQuiet;
    if (setjmp(errors.back)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    source.init_source = noSourceAction;
    source.fill_input_buffer = suspendAtEnd;
    source.skip_input_data = skipWithin;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = noSourceAction;
    source.next_input_byte = data;
    source.bytes_in_buffer = size_t(length);
    info.src = &source;
    bool complete = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
    if (complete) {
        info.out_color_space = JCS_RGB;
        complete = jpeg_start_decompress(&info);
    }
    if (complete) {
        JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                   info.output_width * info.output_components, 1);
        while (complete && info.output_scanline < info.output_height)
            complete = jpeg_read_scanlines(&info, row, 1) == 1;
    }
    complete = complete && jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return complete;
}

} // namespace

cDravelGUIBitmap::cDravelGUIBitmap(int length, const uint8_t* data, int frameCount, bool tileResize, int extraPixels,
                                   SD_BLEND blend, bool jpeg)
    : fFrameCount(frameCount), fTileResize(tileResize), fExtraPixels(extraPixels), fBlend(blend)
{
    if (jpeg)
        decodeJPEG(length, data);
    else if (!fBitmap.Load(length, data))
        refuseData();
}

void cDravelGUIBitmap::decodeJPEG(int length, const uint8_t* data)
{
    if (!data || length <= 0)
        refuseData();
    // The decoder allocates whatever the header claims before it reads a pixel; a picture no bitmap can hold is
    // refused first.
    uint32_t statedWidth = 0, statedHeight = 0;
    if (jpegFrameSize(data, size_t(length), statedWidth, statedHeight) && !surfaceCanHold(statedWidth, statedHeight))
        refuseData();
    if (!decodesWithoutError(data, length))
        refuseData();
    juce::MemoryInputStream stream(data, size_t(length), false);
    juce::JPEGImageFormat format;
    const juce::Image decoded = format.decodeImage(stream);
    if (!decoded.isValid() || !surfaceCanHold(uint64_t(decoded.getWidth()), uint64_t(decoded.getHeight())))
        refuseData();
    const juce::Image argb = decoded.convertedToFormat(juce::Image::ARGB);
    const juce::Image::BitmapData pixels(argb, juce::Image::BitmapData::readOnly);
    fBitmap.Create(argb.getWidth(), argb.getHeight(), 0);
    if (!fBitmap.surface)
        refuseData();
    const size_t rowBytes = size_t(pixels.width) * 4;
    for (int y = 0; y < pixels.height; ++y)
        std::memcpy(fBitmap.surface->bits + size_t(y) * size_t(fBitmap.surface->w), pixels.getLinePointer(y), rowBytes);
}

bool cDravelGUIBitmap::jpegFrameSize(const uint8_t* data, size_t length, uint32_t& width, uint32_t& height)
{
    if (!data || length < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    size_t at = 2;
    while (at < length) {
        // Like the decoder: bytes before a marker are skipped, and so are fill bytes.
        while (at < length && data[at] != 0xFF)
            ++at;
        while (at < length && data[at] == 0xFF)
            ++at;
        if (at >= length)
            return false;
        const uint8_t marker = data[at++];
        // 0xFF 0x00 is no marker, and no segment follows the standalone ones.
        if (marker == 0x00 || marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0xD9 || marker == 0xDA)
            return false;
        if (at + 1 >= length)
            return false;
        const size_t segment = size_t(data[at]) << 8 | data[at + 1];
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 6 >= length)
                return false;
            height = uint32_t(data[at + 3]) << 8 | data[at + 4];
            width = uint32_t(data[at + 5]) << 8 | data[at + 6];
            return true;
        }
        at += segment;
    }
    return false;
}

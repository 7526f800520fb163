#pragma once
// Pictures compared pixel for pixel with a stored PNG of the test program's DRAVEL_DRAW_GOLDEN_DIR (the golden/
// folder beside its tests). The PNGs are written only by scripts/regenerate-draw-goldens.sh
// (DRAVEL_WRITE_GOLDEN=1); a test run never writes them.

#include "raster/Bitmap.h"
#include "raster/PngDecoder.h"
#include "tests/support/PngWriter.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {

// The PNG bytes of 32-bit pixels 0xAARRGGBB, row by row.
inline std::vector<uint8_t> pngOfPixels(const uint32_t* bits, int width, int height)
{
    cPngImage image;
    image.w = uint32_t(width);
    image.h = uint32_t(height);
    for (int k = 0; k < width * height; ++k) {
        const uint32_t p = bits[k];
        image.samples.insert(image.samples.end(), {uint16_t(p >> 16 & 0xFF), uint16_t(p >> 8 & 0xFF),
                                                   uint16_t(p & 0xFF), uint16_t(p >> 24)});
    }
    return writePng(image);
}

// Compares the picture with the stored PNG of the name, or stores it when the regeneration script runs.
inline void expectGoldenPicture(const sdBitmap& picture, const std::string& name)
{
    const std::filesystem::path path = std::filesystem::path(DRAVEL_DRAW_GOLDEN_DIR) / (name + ".png");
    if (std::getenv("DRAVEL_WRITE_GOLDEN") != nullptr) {
        const std::vector<uint8_t> bytes = pngOfPixels(picture._access_bits(), picture.GetWidth(), picture.GetHeight());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << "no picture " << path;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    _SGFX32_SURFACE* stored = sgfx32_png_decode(bytes.data(), int32_t(bytes.size()), nullptr);
    ASSERT_NE(stored, nullptr);
    const bool sameSize = stored->w == picture.GetWidth() && stored->h == picture.GetHeight();
    int differing = 0;
    for (int k = 0; sameSize && k < stored->w * stored->h; ++k)
        differing += stored->bits[k] != picture._access_bits()[k];
    sgfx32_surface_free(stored);
    EXPECT_TRUE(sameSize);
    EXPECT_EQ(differing, 0);
}

} // namespace DravelTest

// Random sequences of sdBitmap's vector shapes with extreme floats (NaN, infinities, 1e30, negative radii, widths
// and precisions), random clips and DPI scales, on bitmaps down to 0 x 0 and 1 x 1. Any access outside a pixel
// buffer or a circle mask is a sanitizer error; the capped point counts keep every input short.

#include "fuzz/ByteReader.h"
#include "raster/Bitmap.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

class Reader : public FuzzByteReader
{
public:
    using FuzzByteReader::FuzzByteReader;
    // Mostly ordinary coordinates, sometimes one of the values scripts must not be able to break things with.
    float number()
    {
        static const float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(),
                                         1e30f,
                                         -1e30f,
                                         3e38f,
                                         -0.0f,
                                         1e-30f,
                                         1.0f,
                                         1.01f,
                                         18.5f,
                                         18.75f,
                                         0.5f,
                                         -1.0f,
                                         32768.5f,
                                         -60.0f};
        const int b = byte();
        if (b < 16)
            return kSpecial[b];
        return float(int16_t(uint16_t(b << 8 | byte()))) / 512.0f;
    }
    sdRect rect() { return sdRect{byte() - 32, byte() - 32, byte() % 80 - 8, byte() % 80 - 8}; }
    sdFloatRect floatRect() { return sdFloatRect{number(), number(), number(), number()}; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    sdBitmap b;
    static const int kSizes[][2] = {{0, 0}, {1, 1}, {40, 30}, {7, 33}, {64, 2}, {2, 64}, {25, 25}, {1, 40}};
    const int* dims = kSizes[in.byte() % 8];
    b.Create(dims[0], dims[1], 1);
    static const float kScales[] = {1.0f, 2.0f, 1.5f, 0.5f, 0.0f, -1.0f, 3.0f, 1.25f};
    float values[64];
    for (float& v : values)
        v = in.number();
    for (int step = 0; step < 48 && in.more(); ++step) {
        const int op = in.byte();
        const uint32_t colour = uint32_t(in.byte()) * 0x01030507u;
        const int blend = in.byte() % 14;
        const unsigned char alpha = (unsigned char)in.byte();
        switch (op % 24) {
        case 0:
            b.SetDPIScaling(kScales[in.byte() % 8]);
            break;
        case 1:
            b.SetClipRect(in.rect());
            break;
        case 2:
            b.PolygonBegin();
            break;
        case 3:
            b.PolygonBegin(in.number(), in.number());
            break;
        case 4:
        case 5:
            b.PolygonLineTo(in.number(), in.number());
            break;
        case 6:
            b.PolygonArc(in.number(), in.number(), in.number(), in.number(), in.number(), in.byte() & 1, in.number());
            break;
        case 7:
            b.PolygonDraw(colour, blend, alpha);
            break;
        case 8:
            b.DrawFilledCircle(in.number(), in.number(), in.number(), colour, blend, alpha);
            break;
        case 9:
            // Up to 100,000 segments: circles wound over few pixels as well as long outlines.
            b.DrawPolyCircle(in.number(), in.number(), in.number(), in.number(), colour, blend, alpha, in.number(),
                             (in.byte() - 2) * (in.byte() % 2 ? 1 : 400));
            break;
        case 10:
            b.DrawPolyKnob(in.number(), in.number(), in.number(), in.number(), colour, blend, alpha, in.number(),
                           in.number(), in.number(), in.number());
            break;
        case 11:
            b.DrawPolyDial(in.number(), in.number(), in.number(), in.number(), in.number(), colour, blend, alpha,
                           in.number(), in.number());
            break;
        case 12:
            b.DrawRoundedRect(in.floatRect(), in.number(), in.number(), colour, blend, alpha, in.number());
            break;
        case 13:
            b.DrawPartiallyRoundedRect(in.floatRect(), in.number(), unsigned(in.byte()), colour, blend, alpha,
                                       in.number());
            break;
        case 14:
            b.LinesBegin(in.number());
            break;
        case 15:
            b.LinesBegin(in.number(), in.number(), in.number());
            break;
        case 16:
            b.LinesMoveTo(in.number(), in.number());
            break;
        case 17:
        case 18:
            b.LinesLineTo(in.number(), in.number());
            break;
        case 19:
            b.LinesDraw(colour, blend, alpha);
            break;
        case 20: {
            sdRect r = in.rect();
            r.w = in.byte() % 72 - 8; // values holds 64 samples: width up to 62
            if (r.w > 62)
                r.w = 62;
            b.DrawFormula(in.byte() & 1, r, 0, in.number(), 0, in.number(), values, colour, blend, alpha);
            break;
        }
        case 21:
            b.Process(in.number(), in.number(), in.number(), in.number(), in.number(), in.number(), in.number(),
                      in.number(), in.number());
            break;
        case 22:
            b.Half();
            break;
        default:
            b.Create(in.byte() % 50, in.byte() % 50, 1);
            break;
        }
    }
    return 0;
}

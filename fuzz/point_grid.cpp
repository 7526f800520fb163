// The point grid under a fuzzed sequence of calls: grid sizes (0, negative and changes between adds), points with
// non-number and infinite coordinates and opacities, clearing, setups, space rectangles, and paints of a 64 x 64
// bitmap with fuzzed clips, origins, scales and radii between picks. No read outside the tables or the bitmap; a
// paint without a space rectangle fails only with boost::bad_optional_access.

#include "dravel/DravelSoundAnalysis/PointGridState.h"
#include "fuzz/ByteReader.h"
#include "fuzz/HostileFloat.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr size_t kGridFuzzMaxPoints = 4000;

int32_t gridFuzzInt16(FuzzByteReader& in)
{
    const int low = in.byte();
    return int16_t(uint16_t(low | (in.byte() << 8)));
}

sdRect gridFuzzRect(FuzzByteReader& in)
{
    sdRect r;
    r.x = gridFuzzInt16(in);
    r.y = gridFuzzInt16(in);
    r.w = gridFuzzInt16(in);
    r.h = gridFuzzInt16(in);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzByteReader in(data, size);
    cGridPointsState grid;
    sdBitmap bitmap;
    bitmap.Create(64, 64, 1);
    while (in.more()) {
        switch (in.byte() % 7) {
        case 0: {
            // Grid sizes stay small enough for the tables to be made quickly; the proc refuses larger ones.
            const int32_t steps = int8_t(in.byte());
            grid.initialize(steps, int8_t(in.byte()));
            break;
        }
        case 1: {
            const uint32_t color = in.word();
            const float x = hostileFloat(in);
            const float y = hostileFloat(in);
            const float opacity = hostileFloat(in);
            if (grid.fPoints.size() < kGridFuzzMaxPoints)
                grid.addPoint(color, uint32_t(grid.fPoints.size()), x, y, opacity);
            break;
        }
        case 2:
            grid.clearPoints();
            break;
        case 3:
            grid.setupForDrawing();
            break;
        case 4: {
            const sdRect clip = gridFuzzRect(in);
            float v[7];
            for (float& f : v)
                f = hostileFloat(in);
            try {
                grid.draw(bitmap, clip, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
            } catch (const boost::bad_optional_access&) {
                if (grid.fSpaceRect || grid.fPoints.empty())
                    std::abort();
            }
            break;
        }
        case 5: {
            const float x = hostileFloat(in);
            const float y = hostileFloat(in);
            const uint32_t found = grid.getNearestStatePoint(x, y, hostileFloat(in));
            if (found != cGridPointsState::kNoPoint && found >= grid.fPoints.size())
                std::abort();
            break;
        }
        default:
            if ((in.byte() & 1) != 0)
                grid.fSpaceRect = gridFuzzRect(in);
            else
                grid.fSpaceRect = boost::none;
            break;
        }
    }
    return 0;
}

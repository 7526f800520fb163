/*
 * Records the shapes a drawing routine sends to its canvas, so that a test can check them without
 * looking at pixels. Each drawing method appends one record, a kind letter plus its arguments, to
 * a shared list that keeps the order of the calls. A test reads that list whole or asks for copies
 * of the records of one kind.
 */
#pragma once
// A canvas that records what drawWaveform draws, and the model values of tests/support/WaveformStore.h.

#include "dravel/WaveformDrawing/DrawWaveform.h"
#include "dravel/WaveformDrawing/cWaveformData.h"
#include "tests/support/WaveformStore.h"

#include <cstdint>
#include <vector>

namespace WaveformTest {

using DravelTest::cWaveformStore;

struct cDrawCall
{
    char kind = 0; // 'r' rectangle, 'g' gradient, 'l' poly-line, 't' triangle
    sdRect rect{};
    uint32_t colour = 0;
    int blend = 0;
    int alpha = 0, alpha2 = 0;
    float width = 0;
    std::vector<float> points;
};

class cRecordingCanvas final : public WaveformDrawing::iWaveformCanvas
{
public:
    void fillRect(const sdRect& r, uint32_t colour, int blend, unsigned char alpha) override
    {
        calls.push_back(cDrawCall{'r', r, colour, blend, alpha, alpha, 0, {}});
    }
    void fillGradient(const sdRect& r, uint32_t colour, int blend, unsigned char top, unsigned char bottom) override
    {
        calls.push_back(cDrawCall{'g', r, colour, blend, top, bottom, 0, {}});
    }
    void polyline(const float* p, size_t count, float width, uint32_t colour, unsigned char alpha) override
    {
        // count is in points of two floats each, so 3 points copy 6 floats. The call carries no
        // blend, so its record holds a fixed 5.
        calls.push_back(cDrawCall{'l', {}, colour, 5, alpha, alpha, width, std::vector<float>(p, p + 2 * count)});
    }
    void triangle(const float p[6], uint32_t colour, unsigned char alpha) override
    {
        calls.push_back(cDrawCall{'t', {}, colour, 5, alpha, alpha, 0, std::vector<float>(p, p + 6)});
    }
    std::vector<cDrawCall> of(char kind) const
    {
        std::vector<cDrawCall> out;
        for (const cDrawCall& c : calls)
            if (c.kind == kind)
                out.push_back(c);
        return out;
    }

    std::vector<cDrawCall> calls;
};

} // namespace WaveformTest

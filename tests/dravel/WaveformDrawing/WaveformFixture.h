#pragma once
// A model store with array descriptors as the engine writes them, and a canvas that records what drawWaveform
// draws.

#include "dravel/WaveformDrawing/DrawWaveform.h"
#include "dravel/WaveformDrawing/cWaveformData.h"
#include "platform/common/model/ModelStore.h"

#include <cstdint>
#include <string>
#include <vector>

namespace WaveformTest {

struct cWaveformStore
{
    int addFloat(float value)
    {
        const int id = store->create(("value" + std::to_string(fNext++)).c_str(), 0);
        store->setFloat(id, value);
        return id;
    }
    int addIds(const std::vector<int32_t>& ids)
    {
        const int id = store->create(("ids" + std::to_string(fNext++)).c_str(), 1);
        store->setData(id, ids.data(), int(ids.size() * 4));
        return id;
    }
    // Element 0 unused, 1 the point count, 2 the newest position, then one float per value.
    int addDescriptor(float count, float position, const std::vector<float>& values)
    {
        std::vector<int32_t> ids = {-1, addFloat(count), addFloat(position)};
        for (const float v : values)
            ids.push_back(addFloat(v));
        return addIds(ids);
    }

    Model::pStore store = ModelStore_createInstance(8192);

private:
    int fNext = 0;
};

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

#pragma once
// Model values as the audio engine leaves them for waveforms: floats, and array descriptors (id lists) naming
// them. For the waveform tests of the drawing library, the window and its procs.

#include "platform/common/model/ModelStore.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace DravelTest {

struct cWaveformStore
{
    cWaveformStore() = default;
    explicit cWaveformStore(Model::pStore other) : store(std::move(other)) {}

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

} // namespace DravelTest

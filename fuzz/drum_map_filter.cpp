// A drum mapping filter driven by outside data: a master-map text (from block arguments and scripts) through the
// CSV table into loadMasterMap, then parameter values from the model at any index. The input is a two-byte text
// length, the text, then records of a two-byte index (-5 .. 400), a kind byte and, for kind 5 and above, a float's
// four bytes; kinds 0 .. 4 are NaN, +inf, -inf, +1e30 and -1e30. Every index below getNumParams must then name a
// NUL-terminated text of at most 63 characters, or nothing.

#include "dravel/DravelMIDI/cZVMidiFilterEdrummingandCustomMapping.h"
#include "fuzz/ByteReader.h"
#include "platform/common/cCsvTable.h"
#include "platform/common/model/ModelStore.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

float drumFuzzValue(FuzzByteReader& in)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f};
    const int kind = in.byte();
    return kind < 5 ? specials[kind] : in.number();
}

void drumFuzzCheckNames(cZVMidiFilterEdrummingandCustomMapping& filter)
{
    if (filter.getNumParams() != 246 + static_cast<int>(filter.entries().size()))
        std::abort();
    for (int index = 0; index < filter.getNumParams(); ++index) {
        char buffer[64];
        std::memset(buffer, 0x55, sizeof(buffer));
        filter.getParamName(index, buffer);
        const void* end = std::memchr(buffer, '\0', sizeof(buffer));
        if (end == nullptr)
            std::abort();
        if ((index < 374) != (buffer[0] != '\0'))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzByteReader in(data, size);
    const size_t declared = static_cast<size_t>(in.byte()) | static_cast<size_t>(in.byte()) << 8;
    const size_t offset = std::min<size_t>(size, 2);
    const size_t textLength = std::min(declared, size - offset);
    for (size_t i = 0; i < textLength; ++i)
        in.byte();

    static const std::shared_ptr<Model::iStore> store = ModelStore_createInstance(4096);
    pZVMidiFilterEdrummingandCustomMapping filter(store, "Fuzz.");
    cCsvTable table;
    parseCsvTable(table, reinterpret_cast<const char*>(data) + offset, static_cast<int>(textLength), ',', '"', '\r',
                  '\n');
    const size_t before = filter->entries().size();
    const bool loaded = filter->loadMasterMap(table);
    if (table.rowCount() < 3 && (!loaded || filter->entries().size() != before))
        std::abort();
    if (filter->entries().size() > std::max<size_t>(table.rowCount(), 2) - 2)
        std::abort();
    drumFuzzCheckNames(*filter);

    while (in.more()) {
        const int index = static_cast<int>((static_cast<unsigned>(in.byte()) | unsigned(in.byte()) << 8) % 406) - 5;
        filter->setParam(index, drumFuzzValue(in));
    }
    drumFuzzCheckNames(*filter);
    return 0;
}

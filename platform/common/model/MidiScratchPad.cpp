#include "platform/common/model/MidiScratchPad.h"

#include <cstring>

namespace Model {

int cMidiScratchPad::clear()
{
    return fFifo.pop(fFifo.getCount(), nullptr);
}

int cMidiScratchPad::push(const void* item)
{
    uint64_t record;
    std::memcpy(&record, item, sizeof(record));
    return fFifo.push(1, &record);
}

bool cMidiScratchPad::pop(void* item)
{
    uint64_t record;
    if (fFifo.pop(1, &record) != 1)
        return false;
    std::memcpy(item, &record, sizeof(record));
    return true;
}

int cMidiScratchPad::getCount()
{
    return fFifo.getCount();
}

} // namespace Model

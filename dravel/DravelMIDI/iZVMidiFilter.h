#pragma once
// The interfaces of the note-mapping filters: numbered float parameters with names, event filtering in blocks of
// frames, and the e-drum mapping filter's own operations. Callers that hold several kinds of filter, or only the
// parameters (the model bindings), work through these.

#include "platform/PlugWrap/PlugWrapTypes.h"

#include <cstdint>
#include <vector>

template <typename tChar> class cBasicCsvTable;

// One item of the filter's monitor queue: the status and data bytes of a processed event at fixed byte positions;
// the other bytes carry nothing.
struct cZVMidiMonitorItem
{
    uint8_t fUnused[3];
    uint8_t fStatus;
    uint8_t fData1;
    uint8_t fData2;
    uint8_t fSpare[2];
};
static_assert(sizeof(cZVMidiMonitorItem) == 8, "monitor items are 8 bytes");

class iZVSlimSlaveParamInterface
{
public:
    virtual ~iZVSlimSlaveParamInterface() = default;
    virtual int getNumParams() = 0;
    // Writes the parameter's NUL-terminated name into a buffer of at least 64 bytes; an index without a name
    // gives the empty text.
    virtual void getParamName(int index, char* buffer) = 0;
    virtual void setParam(int index, float value) = 0;
};

class iZVMidiFilter : public iZVSlimSlaveParamInterface
{
public:
    virtual void beginBlock(int frames) = 0;
    virtual void endBlock() = 0;
    // Maps one event in place; false drops it. needsNoteOff asks the caller for a note-off one frame later.
    virtual bool processEvent(PlugWrap::cMidiEvent& event, bool& needsNoteOff, bool articulate) = 0;
    virtual bool unmapEvent(PlugWrap::cMidiEvent& event) = 0;
    virtual void processEvents(int frames, std::vector<PlugWrap::cMidiEvent>& events, bool reverse) = 0;
};

class iZVMidiFilterEdrummingandCustomMapping : public iZVMidiFilter
{
public:
    virtual void addMapEntry(int masterNote, int kitPieceSlot, int chokeNote) = 0;
    virtual int readMonitor(cZVMidiMonitorItem* buffer, int maxCount) = 0;
    virtual bool loadMasterMap(cBasicCsvTable<char>& table) = 0;
};

#pragma once
// The window's MIDI recording: once per idle pass it collects what the audio side's MIDI recorder pushed into the
// store's MIDI scratch pad while "RecordingMidi" is on, keeps it as a MIDI file at 1920 ticks per quarter note and
// publishes the file's hex text, the recorded events, the position and the length in beats. Owned by the window
// (cLuaGGUIWindow); message thread only.

#include "dravel/DravelGUI/cWindowValues.h"
#include "dravel/DravelMIDI/cMidiFile.h"
#include "platform/common/model/ModelStore.h"

#include <cstdint>
#include <vector>

class cWindowMidiRecording
{
public:
    // The file holds one empty track from the start.
    cWindowMidiRecording();

    // The recording step of one idle pass.
    void pass(const Model::pStore& store, const cWindowValues& values);

    const cMidiFile& file() const { return fRecordedMidi; }

private:
    // One popped scratch-pad record: the delta in ticks, then the MIDI bytes.
    struct cRecord
    {
        uint32_t fTime;
        uint8_t fStatus;
        uint8_t fData1;
        uint8_t fData2;
        uint8_t fSpare;
    };
    static_assert(sizeof(cRecord) == 8);

    void start(const Model::pStore& store, const cWindowValues& values);
    // Takes one record into the file; returns whether it was a note-off taken after the first event.
    bool take(const Model::pStore& store, const cWindowValues& values, cRecord record);
    void publishText(const Model::pStore& store, const cWindowValues& values, bool stopped);

    cMidiFile fRecordedMidi;
    std::vector<cRecord> fRecordedEvents;
    // Wide, so that no number of recorded deltas overflows it; the records keep its low 32 bits.
    int64_t fRecordedTicks = 0;
    float fRecordStartTimeStamp = 0.0f;
    float fRecordStartHostPosition = 0.0f;
    int fTrimTicks = 0;
    bool fWasRecording = false;
    bool fWaitingForFirstEvent = false;
};

#include "dravel/DravelGUI/cWindowMidiRecording.h"

#include "dravel/DravelMIDI/MidiParserStreams.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/MidiScratchPad.h"
#include "platform/kits/Diluculum/LuaValue.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

constexpr int kRecordingTicksPerQuarter = 1920;
constexpr float kTimeStampWrap = 16777216.0f;
constexpr int64_t kEndGrid = 480;
// The largest delta a MIDI file's four-byte variable-length number holds.
constexpr int64_t kMaxFileDelta = 0x0FFFFFFF;

// A tempo or rate that is 0 or not finite has no meaning as a divisor: the usual value stands in. A negative tempo
// is no tempo either.
float hostTempo(const Model::pStore& store, const cWindowValues& values)
{
    const float tempo = store->getFloat(values.fHostTempoId);
    return std::isfinite(tempo) && tempo > 0.0f ? tempo : 120.0f;
}

float hostSampleRate(const Model::pStore& store, const cWindowValues& values)
{
    const float rate = store->getFloat(values.fSampleRateId);
    return std::isfinite(rate) && rate != 0.0f ? rate : 44100.0f;
}

// Truncated toward zero (NaN 0) and held far beyond any recording, so that the grid sums cannot overflow:
// positions come from scripts.
int64_t truncatedPosition(double value)
{
    constexpr int64_t kLimit = int64_t{1} << 40;
    return std::clamp<int64_t>(Diluculum::truncateToInteger(value), -kLimit, kLimit);
}

} // namespace

cWindowMidiRecording::cWindowMidiRecording()
{
    fRecordedMidi.fTracks.emplace_back();
}

void cWindowMidiRecording::pass(const Model::pStore& store, const cWindowValues& values)
{
    const bool recording = store->getFloat(values.fRecordingMidiId) > 0.5f;
    const bool started = recording && !fWasRecording;
    const bool stopped = !recording && fWasRecording;
    fWasRecording = recording;

    bool sawNoteOff = false;
    if (recording) {
        const std::shared_ptr<Model::iMidiScratchPad> pad = store->getMidiScratchPad();
        if (started)
            start(store, values);
        if (!fWaitingForFirstEvent) {
            float elapsed = store->getFloat(values.fTimeStampId) - fRecordStartTimeStamp;
            if (elapsed < 0.0f)
                elapsed += kTimeStampWrap;
            store->setFloat(values.fRecordedMidiPositionId, elapsed / hostSampleRate(store, values) *
                                                                hostTempo(store, values) * 1920.0f * 0.016666668f);
            // The host jumped back.
            if (store->getFloat(values.fRecordingMidiStopOnRewindId) > 0.5f &&
                fRecordStartHostPosition > store->getFloat(values.fHostPositionId)) {
                store->setFloat(values.fRecordingMidiId, 0.0f);
                fRecordedEvents.clear();
            }
        }
        const size_t before = fRecordedEvents.size();
        cRecord record{};
        while (pad->pop(&record))
            sawNoteOff = take(store, values, record) || sawNoteOff;
        // Once per pass, not per event: a long recording would copy all its events for every new one.
        if (fRecordedEvents.size() != before)
            store->setData(values.fRecordedMidiEventsId, fRecordedEvents.empty() ? nullptr : fRecordedEvents.data(),
                           static_cast<int>(fRecordedEvents.size() * sizeof(cRecord)));
    }
    if (sawNoteOff || stopped)
        publishText(store, values, stopped);
}

void cWindowMidiRecording::start(const Model::pStore& store, const cWindowValues& values)
{
    fRecordedMidi.fDivision = kRecordingTicksPerQuarter;
    fRecordedMidi.fTempo = Diluculum::truncateToInt(60000000.0 / hostTempo(store, values));
    cMidiFileTrack& track = fRecordedMidi.fTracks.front();
    track.fEvents.clear();
    // The end delta of the last recording is no part of this one.
    track.endPadding = 0;
    fRecordedEvents.clear();
    store->setFloat(values.fRecordedMidiPositionId, 0.0f);
    fRecordedTicks = 0;
    fWaitingForFirstEvent = true;
    store->setData(values.fRecordedMidiTextId, "", -1);
}

bool cWindowMidiRecording::take(const Model::pStore& store, const cWindowValues& values, cRecord record)
{
    const int type = record.fStatus & 0xF0;
    bool noteOff = false;
    if (fWaitingForFirstEvent) {
        // The recording begins with the first event that is not a note-off.
        if (type == 0x80)
            return false;
        fWaitingForFirstEvent = false;
        fRecordStartTimeStamp = store->getFloat(values.fTimeStampId);
        fRecordStartHostPosition = store->getFloat(values.fHostPositionId);
        const float trim = store->getFloat(values.fRecordedMidiTrimBegSecsId);
        if (trim < 0.0f) {
            fTrimTicks = -1;
            record.fTime = 0;
        } else if (trim > 0.0f) {
            fTrimTicks =
                Diluculum::truncateToInt(double(trim) * 1920.0 * (double(hostTempo(store, values)) / 60.0) + 0.5);
        } else {
            fTrimTicks = 0;
        }
        if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "midi scratch pad trim: %d, %f, %d", fTrimTicks, double(trim),
                       static_cast<int>(record.fTime));
    } else {
        noteOff = type == 0x80;
    }

    if (fTrimTicks < 0) {
        record.fTime = 0;
        // The file starts at the first note-on.
        if (type == 0x90)
            fTrimTicks = 0;
    } else if (fTrimTicks > 0 && type != 0x80) {
        const auto trim = static_cast<uint32_t>(fTrimTicks);
        if (record.fTime >= trim) {
            record.fTime -= trim;
            fTrimTicks = 0;
        } else {
            fTrimTicks = static_cast<int>(trim - record.fTime);
            record.fTime = 0;
        }
    }

    fRecordedMidi.fTracks.front().fEvents.push_back(
        cMidiFileTrack::makeEvent(record.fTime, record.fStatus, record.fData1, record.fData2));
    fRecordedTicks += record.fTime;
    cRecord absolute = record;
    absolute.fTime = static_cast<uint32_t>(fRecordedTicks);
    fRecordedEvents.push_back(absolute);

    const float beatsPerBar = 4.0f * store->getFloat(values.fHostTimeSignRatioId);
    const float beats = std::trunc(static_cast<float>(fRecordedTicks) / 1920.0f + 1.0f);
    store->setFloat(values.fRecordedMidiBeatLengthId, std::trunc(beats / beatsPerBar + 1.0f) * beatsPerBar);
    return noteOff;
}

void cWindowMidiRecording::publishText(const Model::pStore& store, const cWindowValues& values, bool stopped)
{
    std::vector<char> text;
    if (!stopped || fRecordedMidi.containsAnyNoteOns()) {
        cMidiFileTrack& track = fRecordedMidi.fTracks.front();
        if (store->getFloat(values.fRecordedMidiTrimBegSecsId) < 0.0f && !track.fEvents.empty())
            track.fEvents.front() = cMidiFileTrack::withDelta(track.fEvents.front(), 0);
        if (stopped && store->getFloat(values.fRecordedMidiTrimEndId) <= 0.5f) {
            // The position counts 1920 ticks per quarter note as the recorded ticks do; it is scaled by a quarter
            // and put on a grid of 480 before the two are compared, so the end is only ever moved later.
            const int64_t position = truncatedPosition(double(store->getFloat(values.fRecordedMidiPositionId)) * 0.25);
            int64_t end = (position + kEndGrid / 2) / kEndGrid * kEndGrid;
            if (end < fRecordedTicks)
                end = (position + kEndGrid - 1) / kEndGrid * kEndGrid;
            if (end > fRecordedTicks)
                track.endPadding = static_cast<uint32_t>(std::min(end - fRecordedTicks, kMaxFileDelta));
        }
        cMidiParserWriteTextMem stream(text);
        fRecordedMidi.save(&stream);
    }
    text.push_back('\0');
    store->setData(values.fRecordedMidiTextId, "force notification", -1);
    store->setData(values.fRecordedMidiTextId, text.data(), -1);
}

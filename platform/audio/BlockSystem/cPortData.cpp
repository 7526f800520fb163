#include "platform/audio/BlockSystem/cPortData.h"

#include "platform/audio/BlockSystem/cConnectException.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace Block {

namespace {

// Merge order of events from several sources: by time; at one time control changes first, then by status kind,
// note-ons by velocity and then by note. Pairs this does not order keep their merged order.
bool playsBefore(const PlugWrap::cMidiEvent& a, const PlugWrap::cMidiEvent& b)
{
    if (a.fTime != b.fTime)
        return a.fTime < b.fTime;
    const int kindA = a.fStatus & 0xF0;
    const int kindB = b.fStatus & 0xF0;
    const bool controlA = kindA == 0xB0;
    const bool controlB = kindB == 0xB0;
    if (controlA || controlB)
        return controlA && !controlB;
    if (kindA != kindB)
        return kindA < kindB;
    if (kindA == 0x90) {
        if (a.fData2 != b.fData2)
            return a.fData2 < b.fData2;
        return a.fData1 < b.fData1;
    }
    return false;
}

// Up to this many events the merge is ordered in place: a stable sort would take a buffer from the heap while
// rendering.
constexpr size_t kInPlaceSortLimit = 128;

void sortStably(std::vector<PlugWrap::cMidiEvent>& events)
{
    if (events.size() > kInPlaceSortLimit) {
        std::stable_sort(events.begin(), events.end(), playsBefore);
        return;
    }
    for (size_t i = 1; i < events.size(); ++i) {
        const PlugWrap::cMidiEvent event = events[i];
        size_t j = i;
        while (j > 0 && playsBefore(event, events[j - 1])) {
            events[j] = events[j - 1];
            --j;
        }
        events[j] = event;
    }
}

} // namespace

cPortData::cPortData(std::string name, std::string fullName, int32_t numChannels, cPortManager* owner)
    : fName(std::move(name)), fFullName(std::move(fullName)), fNumChannels(numChannels), fOwner(owner)
{}

void cPortData::prepare(float)
{
    fMidiEvents.reserve(127);
    // Room for one reader more, and the cache's memory while it is not in use: a route the renderer adds (the
    // engine's debug monitor) then takes no memory.
    fReaders.reserve(fReaders.size() + 1);
    if (fCache.fCapacity < fNumChannels && fCache.fNumChannels == 0) {
        cAudioBatchBuffer memory;
        memory.setNumChannels(fNumChannels);
        fCache.exchangeMemory(memory);
        fCache.fNumChannels = 0;
    }
    sizeCache();
}

void cPortData::sizeCache()
{
    if (fSources.size() >= 2 || fReaders.size() >= 2)
        fCache.setNumChannels(fNumChannels);
}

void cPortData::process(int, cAudioBatchBuffer& batch)
{
    const int32_t t = batch.fTimeStamp;
    if (t == fLastTimeStamp) {
        if (fBusy) {
            // A cycle: zeros that count as sound, so that nobody goes to sleep on them.
            batch.clear();
            batch.fGain = 1.0f;
            return;
        }
        batch.copyFrom(fCache);
        return;
    }
    fLastTimeStamp = t;
    fBusy = true;
    batch.fGain = 0.0f;
    batch.fNoData = true;
    // Without a cache (a source was added after prepare) only the first sounding source is heard, until the
    // junction is prepared again.
    const bool mixable = hasCache();
    for (cConnection& source : fSources) {
        if (!source.fActive || source.fFrom == nullptr)
            continue;
        if (batch.fGain == 0.0f) {
            source.fFrom->process(source.fFromPort, batch);
            if (batch.fGain == 0.0f)
                source.fActive = false;
        } else if (mixable) {
            fCache.fGain = 0.0f;
            fCache.fNoData = true;
            fCache.fTimeStamp = t;
            source.fFrom->process(source.fFromPort, fCache);
            if (fCache.fGain == 0.0f)
                source.fActive = false;
            batch.mixIn(fCache);
        }
    }
    // A cache this port lacks has fewer channels than the batch: copyFrom covers only the channels both have.
    if (fReaders.size() >= 2)
        fCache.copyFrom(batch);
    fBusy = false;
}

void cPortData::appendEvents(const cMidiBatchBuffer& pulled)
{
    if (pulled.fEvents == nullptr || pulled.fNumEvents <= 0)
        return;
    const PlugWrap::cMidiEvent* own = fMidiEvents.data();
    const std::less<const PlugWrap::cMidiEvent*> below;
    if (!below(pulled.fEvents, own) && below(pulled.fEvents, own + fMidiEvents.size())) {
        // A cycle handed our own merge so far back to us; appending may move it, so copy element by element.
        const size_t offset = static_cast<size_t>(pulled.fEvents - own);
        const size_t count = std::min(static_cast<size_t>(pulled.fNumEvents), fMidiEvents.size() - offset);
        for (size_t i = 0; i < count; ++i) {
            const PlugWrap::cMidiEvent event = fMidiEvents[offset + i];
            fMidiEvents.push_back(event);
        }
        return;
    }
    fMidiEvents.insert(fMidiEvents.end(), pulled.fEvents, pulled.fEvents + pulled.fNumEvents);
}

void cPortData::processMidi(int, cMidiBatchBuffer& batch)
{
    const int32_t t = batch.fTimeStamp;
    if (t != fLastMidiTimeStamp) {
        fLastMidiTimeStamp = t;
        if (fSources.empty())
            QIM_THROW(cConnectException("Port not connected: ", fName));
        fMidiEvents.clear();
        for (cConnection& source : fSources) {
            if (!source.fActive || source.fFrom == nullptr)
                continue;
            cMidiBatchBuffer pulled;
            pulled.fTimeStamp = t;
            source.fFrom->processMidi(source.fFromPort, pulled);
            // MIDI sources are pulled once and then sleep until they wake us.
            source.fActive = false;
            appendEvents(pulled);
        }
        if (fSources.size() >= 2 && !fMidiEvents.empty())
            sortStably(fMidiEvents);
    }
    batch.fNumEvents = static_cast<int32_t>(fMidiEvents.size());
    batch.fEvents = fMidiEvents.empty() ? nullptr : fMidiEvents.data();
}

void cPortData::wakeUp(int, int timeStamp)
{
    for (cConnection* reader : fReaders)
        wakeUpConnection(reader, timeStamp);
}

} // namespace Block

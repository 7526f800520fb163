#include "platform/common/model/cStore.h"

#include "platform/common/LogUtils.h"
#include "platform/common/VemiThreads.h"
#include "platform/common/model/cObjectListeners.h"
#include "platform/common/model/cString.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Model {

cObjectData::~cObjectData()
{
    // By the time the store dies only the live slot holds a value.
    for (const cValue& v : fValues)
        if (v.isString)
            v.asString()->release();
    delete fListeners.load();
}

cStore::cStore(int maxObjects)
    : fObjects(new cObjectData[static_cast<size_t>(std::max(maxObjects, 0))]),
      fNames(new const char*[static_cast<size_t>(std::max(maxObjects, 0))]), fMaxObjects(std::max(maxObjects, 0))
{
    cString::sharedEmptyString();
    cString::sharedEmptyText();
    fMidiScratchPad = std::make_shared<cMidiScratchPad>();
    joinStoreInstances();
}

cStore::~cStore()
{
    leaveStoreInstances();
    publishInstanceCount();
}

// ---------------------------------------------------------------------------------------------------------------
// Values

void cStore::clearSlot(cObjectData& object, int slot)
{
    cValue& v = object.fValues[slot];
    if (v.isString)
        v.asString()->release();
    v = cValue();
    object.fPins[slot].store(0, std::memory_order_release);
}

int cStore::installValue(cObjectData& object, const cValue& value)
{
    int start = object.fLastClaimed.load(std::memory_order_relaxed) + 2;
    if (start >= cObjectData::fSlotCount)
        start = 0;
    int slot = start;
    for (;;) {
        int expected = 0;
        if (object.fPins[slot].compare_exchange_strong(expected, 1))
            break;
        slot = (slot + 1) % cObjectData::fSlotCount;
        if (slot == start)
            VemiThreads::Thread::yield();
    }
    // From here to the switch this thread is the object's only writer: the next free slot appears only once the
    // switch has let go of the old live one. So the hint, the count and the switch are plain stores, far cheaper
    // than exchanges on the render thread. The mirror keeps its total order: a cached float reader raises its flag
    // before it reads, and a change must then either be read or lower the flag after.
    object.fLastClaimed.store(static_cast<uint8_t>(slot), std::memory_order_relaxed);
    object.fValues[slot] = value;
    if (value.isString)
        value.asString()->addRef();
    // Before the slot can be pinned: a reader may pin it before the switch below, and must not then find an older
    // value in the mirror.
    object.fFloat.store(value.isString ? 0 : cObjectData::kFloatTag | static_cast<uint32_t>(value.value));
    object.fPins[slot].store(2, std::memory_order_release);
    const int old = object.fCurrent.load(std::memory_order_relaxed);
    object.fCurrent.store(slot, std::memory_order_release);
    return old;
}

namespace {

bool differs(const cValue& live, const cValue& value)
{
    if (live.isString != value.isString)
        return true;
    if (live.isString)
        return !live.asString()->isEqual(*value.asString());
    // Ordered comparison: NaN always differs, -0 equals 0.
    return !(live.asFloat() == value.asFloat());
}

} // namespace

// value's string, if any, carries a reference owned by the caller.
void cStore::writeValue(int id, const cValue& value)
{
    cObjectData& object = record(id);
    const int live = pin(object);
    const bool changed = differs(object.fValues[live], value);
    unpin(object, live);
    if (!changed) {
        if (isMonitored(id))
            monitorWrite(id, nullptr);
        return;
    }
    writeChange(id, value);
}

void cStore::writeChange(int id, const cValue& value)
{
    if (isMonitored(id))
        monitorWrite(id, &value);
    cObjectData& object = record(id);
    unpin(object, installValue(object, value));
    deliver(id);
}

void cStore::deliver(int id)
{
    if (cObjectListeners* listeners = getListeners(id))
        listeners->deliver(id);
}

cObjectListeners& cStore::listenersFor(int id)
{
    std::atomic<cObjectListeners*>& slot = record(id).fListeners;
    cObjectListeners* expected = slot.load();
    if (expected != nullptr)
        return *expected;
    // Two first registrations may race: the loser's record goes.
    auto made = std::make_unique<cObjectListeners>(*this);
    if (slot.compare_exchange_strong(expected, made.get()))
        return *made.release();
    return *expected;
}

void cStore::setFloat(int id, float value)
{
    // A float equal to the mirror's changes nothing: answered from the mirror, without pinning the live slot.
    cObjectData& object = record(id);
    const uint64_t mirror = object.fFloat.load();
    if (mirror & cObjectData::kFloatTag) {
        const uint32_t bits = static_cast<uint32_t>(mirror);
        float live;
        std::memcpy(&live, &bits, sizeof live);
        if (live == value) {
            if (fMonitorOn.load(std::memory_order_relaxed) && isMonitored(id))
                monitorWrite(id, nullptr);
            return;
        }
        // The mirror has already compared: pinning the live slot to compare again would only cost.
        writeChange(id, cValue::ofFloat(value));
        return;
    }
    writeValue(id, cValue::ofFloat(value));
}

float cStore::getFloat(int id)
{
    if (fMonitorOn.load(std::memory_order_relaxed))
        monitorRead(id);
    float result;
    readFloat(record(id), result);
    return result;
}

bool cStore::readFloat(cObjectData& object, float& value)
{
    const uint64_t mirror = object.fFloat.load();
    if (mirror & cObjectData::kFloatTag) {
        const uint32_t bits = static_cast<uint32_t>(mirror);
        std::memcpy(&value, &bits, sizeof value);
        return true;
    }
    const int slot = pin(object);
    const cValue& v = object.fValues[slot];
    const bool isFloat = !v.isString;
    value = isFloat ? v.asFloat() : 0.0f;
    unpin(object, slot);
    return isFloat;
}

int cStore::getTypeAndFloat(int id, float& value)
{
    const bool isString = !readFloat(record(id), value);
    // As getFloat would have: the monitor sees reads of floats only.
    if (!isString && fMonitorOn.load(std::memory_order_relaxed))
        monitorRead(id);
    return isString ? 1 : 0;
}

int cStore::getType(int id)
{
    cObjectData& object = record(id);
    const int slot = pin(object);
    const bool isString = object.fValues[slot].isString;
    unpin(object, slot);
    return isString ? 1 : 0;
}

void cStore::setData(int id, const void* data, int size)
{
    iString* s;
    if (size == 0) {
        s = &cString::sharedEmptyString();
    } else if (size < 0) {
        const size_t length = std::strlen(static_cast<const char*>(data));
        s = length == 0 ? static_cast<iString*>(&cString::sharedEmptyText())
                        : new cString(data, static_cast<int>(length + 1));
    } else if (size == 1 && *static_cast<const char*>(data) == 0) {
        s = &cString::sharedEmptyText();
    } else {
        s = new cString(data, size);
    }
    // A value that the write does not install dies with this reference.
    const cStringRef held(*s);
    writeValue(id, cValue::ofString(s));
}

int cStore::copyData(int id, void* destination, int maxBytes)
{
    cObjectData& object = record(id);
    const int slot = pin(object);
    const cValue& v = object.fValues[slot];
    const int n = v.isString ? v.asString()->copyTo(destination, maxBytes) : 0;
    unpin(object, slot);
    return n;
}

std::string& cStore::getString(int id, std::string& out)
{
    cObjectData& object = record(id);
    const int slot = pin(object);
    const cValue& v = object.fValues[slot];
    if (v.isString)
        v.asString()->assignTo(out);
    else
        out.clear();
    unpin(object, slot);
    return out;
}

int cStore::getDataSize(int id)
{
    cObjectData& object = record(id);
    const int slot = pin(object);
    const cValue& v = object.fValues[slot];
    const int n = v.isString ? v.asString()->size() : 0;
    unpin(object, slot);
    return n;
}

// ---------------------------------------------------------------------------------------------------------------
// Names

int cStore::create(const char* name, int type)
{
    int id = nameToId(name);
    if (id == -1) {
        const juce::ScopedWriteLock lock(fLock);
        const auto found = fNameToId.find(name);
        if (found != fNameToId.end()) {
            id = found->second;
        } else {
            if (fObjectCount.load() == fMaxObjects)
                QIM_THROW(std::runtime_error("Max nr of model objects exceeded"));
            id = fObjectCount.load();
            const auto inserted = fNameToId.emplace(name, id).first;
            fNames[static_cast<size_t>(id)] = inserted->first.c_str();
            // Counted once the name is in place, so that every id below the count has one.
            fObjectCount.fetch_add(1);
        }
    }
    if (type == 1) {
        iString& text = cString::sharedEmptyText();
        const cStringRef held(text);
        writeValue(id, cValue::ofString(&text));
    }
    return id;
}

int cStore::nameToId(const char* name)
{
    const juce::ScopedReadLock lock(fLock);
    const auto found = fNameToId.find(name);
    return found == fNameToId.end() ? -1 : found->second;
}

const char* cStore::getName(int id)
{
    // Without a lock: rendering threads name objects in their traces. A counted id's name is in place and never
    // changes.
    return id >= 0 && id < fObjectCount.load(std::memory_order_acquire) ? fNames[static_cast<size_t>(id)] : nullptr;
}

} // namespace Model

std::shared_ptr<Model::iStore> ModelStore_createInstance(int maxObjects)
{
    return std::make_shared<Model::cStore>(maxObjects);
}

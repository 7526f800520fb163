// The access monitor: a diagnostic that traces and counts reads, writes and listener changes of chosen objects.
// Its lines are written at ERROR level so that they appear whatever the trace switches say.

#include "platform/common/LogUtils.h"
#include "platform/common/model/cStore.h"

#include <cstdio>
#include <cstring>

namespace Model {

// Immutable but for the cache, whose entries are filled lazily by any thread. setMonitor replaces the whole filter.
struct cStore::cMonitorFilter
{
    cMonitorFilter(const std::vector<std::string>& fragments, int maxObjects)
        : fMonitorFragments(fragments), fMonitorCache(new std::atomic<signed char>[static_cast<size_t>(maxObjects)]()),
          fCacheSize(maxObjects)
    {}

    bool contains(const char* name) const
    {
        if (name == nullptr)
            return false;
        for (const std::string& fragment : fMonitorFragments)
            if (std::strstr(name, fragment.c_str()) != nullptr)
                return true;
        return false;
    }

    const std::vector<std::string> fMonitorFragments;
    const std::unique_ptr<std::atomic<signed char>[]> fMonitorCache; // per id: 0 not known yet, 1 no, 2 yes
    const int fCacheSize;
};

namespace {

// At most 63 characters: "%g" for a float; for a string its size, a blank and as many of its bytes as fit,
// ending at the first NUL among them.
void render(const cValue& value, char (&out)[64])
{
    if (!value.isString) {
        std::snprintf(out, sizeof out, "%g", static_cast<double>(value.asFloat()));
        return;
    }
    const iString& s = *value.asString();
    const int prefix = std::snprintf(out, sizeof out, "%d ", s.size());
    const int copied = s.copyTo(out + prefix, 63 - prefix);
    out[prefix + copied] = 0;
}

// What the lines show in place of a hidden object's value.
void renderHidden(char (&out)[64])
{
    std::snprintf(out, sizeof out, "%s", kHiddenValueText);
}

} // namespace

std::shared_ptr<cStore::cMonitorFilter> cStore::monitorFilter(bool& on)
{
    const juce::ScopedReadLock lock(fLock);
    on = fMonitorOn.load();
    return fMonitorFilter;
}

void cStore::setMonitor(bool on, const std::vector<std::string>* fragments)
{
    std::shared_ptr<cMonitorFilter> filter;
    if (on && fragments != nullptr)
        filter = std::make_shared<cMonitorFilter>(*fragments, fMaxObjects);
    const juce::ScopedWriteLock lock(fLock);
    fMonitorOn = on;
    fMonitorFilter.swap(filter);
}

bool cStore::setMonitorEnabled(bool on)
{
    const juce::ScopedWriteLock lock(fLock);
    return fMonitorOn.exchange(on);
}

bool cStore::isMonitored(int id)
{
    if (!fMonitorOn.load(std::memory_order_relaxed))
        return false;
    bool on;
    const auto filter = monitorFilter(on);
    if (!on)
        return false;
    if (!filter)
        return true;
    const bool cacheable = id >= 0 && id < filter->fCacheSize;
    if (cacheable) {
        const signed char known = filter->fMonitorCache[id].load(std::memory_order_relaxed);
        if (known != 0)
            return known == 2;
    }
    const bool hit = filter->contains(getName(id));
    if (cacheable)
        filter->fMonitorCache[id].store(hit ? 2 : 1, std::memory_order_relaxed);
    return hit;
}

const char* cStore::monitorName(int id)
{
    const char* name = getName(id);
    return name != nullptr ? name : "";
}

void cStore::renderLive(int id, char (&out)[64])
{
    cObjectData& object = record(id);
    if (object.fHidden.load()) {
        renderHidden(out);
        return;
    }
    // A float's slot holds only its type; its value is in the mirror.
    float value;
    if (readFloat(object, value)) {
        render(cValue::ofFloat(value), out);
        return;
    }
    const int slot = pin(object);
    render(object.fValues[slot], out);
    unpin(object, slot);
}

void cStore::monitorRead(int id)
{
    bool on;
    const auto filter = monitorFilter(on);
    if (!on)
        return;
    const char* name = monitorName(id);
    if (filter && !filter->contains(name))
        return;
    ++fMonitoredGetCount;
    QIM::trace(QIM::ERROR, "Model Monitor get:  %s", name);
}

void cStore::monitorWrite(int id, const cValue* newValue)
{
    ++fMonitoredSetCount;
    char live[64];
    renderLive(id, live);
    if (newValue == nullptr) {
        QIM::trace(QIM::ERROR, "Model Monitor set:  (no change) %s = %s", monitorName(id), live);
        return;
    }
    char rendered[64];
    if (record(id).fHidden.load())
        renderHidden(rendered);
    else
        render(*newValue, rendered);
    QIM::trace(QIM::ERROR, "Model Monitor set:  %s = %s (was %s)", monitorName(id), rendered, live);
}

void cStore::monitorAddListener(int id, const void* handle, int userId, bool direct)
{
    if (!isMonitored(id))
        return;
    char live[64];
    renderLive(id, live);
    QIM::trace(QIM::ERROR, "Model Monitor:  %s   addListener() h = %p  userId = %d (value : %s) %s", monitorName(id),
               handle, userId, live, direct ? "direct" : "queued");
}

void cStore::monitorRemoveListener(int id, const void* handle)
{
    if (!isMonitored(id))
        return;
    char live[64];
    renderLive(id, live);
    QIM::trace(QIM::ERROR, "Model Monitor:  %s   removeListener() h = %p (value : %s)", monitorName(id), handle, live);
}

void cStore::monitorEnableListener(int id, bool enable, const void* handle)
{
    if (!isMonitored(id))
        return;
    char live[64];
    renderLive(id, live);
    QIM::trace(QIM::ERROR, "Model Monitor:  %s   enableListener(%s) h = %p (value : %s)", monitorName(id),
               enable ? "true" : "false", handle, live);
}

} // namespace Model

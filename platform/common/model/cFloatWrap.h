#pragma once
// Bindings of one model object for native code: cFloatWrap caches a float until the store reports a change;
// cStringWrap reads and writes a text.

#include "platform/common/model/ModelStore.h"

#include <atomic>
#include <memory>
#include <string>

namespace Model {

// Read by one owning thread; change notifications may arrive on any thread and only lower fValid.
class cFloatWrap : public iObserver
{
public:
    cFloatWrap() = default;
    ~cFloatWrap() override;
    cFloatWrap(const cFloatWrap&) = delete;
    cFloatWrap& operator=(const cFloatWrap&) = delete;

    // With a handle the value is cached and re-read after each notification; without one every read goes to the
    // store.
    void init(const std::shared_ptr<iStore>& store, int id, const std::shared_ptr<iObserverHandle>& handle);

    cFloatWrap& operator=(float value);
    // Inline for the cached value: a parameter that did not change costs one load on the rendering thread.
    operator float() const { return fValid.load() ? fValue : readStore(); }
    // True when the next read goes to the store: the wrap has no handle, was never read, or a change arrived since
    // the last read.
    bool isStale() const { return !fHandle || !fValid.load(); }
    // False until init: an unbound wrap must not be read or written.
    bool isBound() const { return fStore != nullptr; }

    void objectChanged(int id, int userId) override;

private:
    void unbind();
    // Reads the store, caching the value when there is a handle.
    float readStore() const;

    std::shared_ptr<iObserverHandle> fHandle;
    std::shared_ptr<iStore> fStore;
    int fId = -1;
    // Raised by the reading thread before it reads the store, so that a change arriving during the read forces
    // another; lowered by notifications from any thread.
    mutable std::atomic<bool> fValid{false};
    mutable float fValue = 0.0f; // owned by the reading thread
};

// Fills its buffer on every read: one reading thread at a time.
class cStringWrap
{
public:
    cStringWrap() = default;

    // A missing name leaves the wrapper unbound (id -1); callers create string objects first.
    void init(const std::shared_ptr<iStore>& store, const char* name);
    void init(const std::shared_ptr<iStore>& store, int id);

    cStringWrap& operator=(const char* text);
    operator const std::string&() const;
    const char* c_str() const;

    int id() const { return fId; }

private:
    std::shared_ptr<iStore> fStore;
    int fId = -1;
    mutable std::string fText;
};

} // namespace Model

#pragma once
// The one implementation of Model::iString: an immutable byte string with an atomic reference count. A new value
// starts with no reference; whoever installs or holds it takes one. Two process-wide values stand for "no bytes"
// and for the empty C string (one NUL byte); each keeps a permanent reference, so releasing them never frees them.

#include "platform/common/model/ModelStore.h"

#include <vector>

namespace Model {

class cString final : public iString
{
public:
    cString(const void* bytes, int size);

    bool isEqual(const iString& other) const override;
    void addRef() override;
    void release() override;
    int size() const override { return static_cast<int>(fBytes.size()); }
    int copyTo(void* destination, int maxBytes) const override;
    std::string& assignTo(std::string& out) const override;

    static cString& sharedEmptyString();
    static cString& sharedEmptyText();

private:
    ~cString() override = default;

    volatile int fRefCount = 0; // VemiThreads::AtomicInt operations only
    const std::vector<unsigned char> fBytes;
};

// Holds one reference for the lifetime of a scope.
class cStringRef
{
public:
    explicit cStringRef(iString& s) : fString(s) { fString.addRef(); }
    ~cStringRef() { fString.release(); }
    cStringRef(const cStringRef&) = delete;
    cStringRef& operator=(const cStringRef&) = delete;
    iString& get() const { return fString; }

private:
    iString& fString;
};

} // namespace Model

#pragma once
// An entry of the user-resource cache. acquire and release of one entry are serialised by its own lock, so that
// concurrent first uses load the resource once and count its size once.

#include "dravel/globals/api/iSharedUserResource.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class cDravelGlobalsCachedUserResource : public iSharedUserResource
{
public:
    explicit cDravelGlobalsCachedUserResource(std::string key) : fKey(std::move(key)) {}
    ~cDravelGlobalsCachedUserResource() override;
    cDravelGlobalsCachedUserResource(const cDravelGlobalsCachedUserResource&) = delete;
    cDravelGlobalsCachedUserResource& operator=(const cDravelGlobalsCachedUserResource&) = delete;

    std::shared_ptr<iUserResourceBase> acquire(bool reload) override;
    void release() override;
    const char* getKey() override { return fKey.c_str(); }

    static constexpr int32_t kPurgedTick = 2147483647;
    int32_t lastTick() const { return fLastTick.load(); }
    int size() const { return fSize.load(); }
    // The purge's release: skipped (false) while another thread acquires or releases the entry, which is then in
    // use; waiting there could deadlock against a loader that asks the cache for its source.
    bool purgeIfIdle(int32_t currentTick);

private:
    void releaseLocked();

    std::mutex fMutex; // serialises acquire and release
    std::atomic<int32_t> fLastTick{0};
    std::atomic<int> fSize{0};
    const std::string fKey;
    std::shared_ptr<iUserResourceBase> fResource; // guarded by fMutex
    std::atomic<int> fUseCount{0};
};

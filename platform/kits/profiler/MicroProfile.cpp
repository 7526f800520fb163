#include "platform/kits/profiler/MicroProfile.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace {

struct cTokenRecord
{
    cTokenRecord(std::string_view group, std::string_view name) : fGroup(group), fName(name) {}
    const std::string fGroup;
    const std::string fName;
    std::atomic<uint64_t> fEnters{0};
    std::atomic<uint64_t> fLeaves{0};
    std::atomic<uint64_t> fTotalNanoseconds{0};
    std::atomic<uint64_t> fMaxNanoseconds{0};
};

// Records are never removed, so a token can simply be the address of its record.
struct cRegistry
{
    std::mutex fLock;
    std::deque<cTokenRecord> fRecords;                      // guarded by fLock for growth; addresses stable
    std::unordered_map<std::string, cTokenRecord*> fByName; // guarded by fLock; key: group, NUL, name
    std::atomic<uint64_t> fFrames{0};
};

// Never destroyed: threads may still leave scopes while the process exits.
cRegistry& registry()
{
    static cRegistry* sRegistry = new cRegistry;
    return *sRegistry;
}

struct cOpenScope
{
    cTokenRecord* fRecord;
    std::chrono::steady_clock::time_point fStart;
};

thread_local std::vector<cOpenScope> tOpenScopes;

} // namespace

MicroProfileToken MicroProfileGetToken(const char* group, const char* name, uint32_t, int)
{
    thread_local std::string key;
    key.assign(group);
    key.push_back('\0');
    key.append(name);
    cRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.fLock);
    auto found = r.fByName.find(key);
    if (found == r.fByName.end()) {
        cTokenRecord& record = r.fRecords.emplace_back(group, name);
        found = r.fByName.emplace(key, &record).first;
    }
    return reinterpret_cast<MicroProfileToken>(found->second);
}

void MicroProfileEnter(MicroProfileToken token)
{
    auto* record = reinterpret_cast<cTokenRecord*>(token);
    record->fEnters.fetch_add(1, std::memory_order_relaxed);
    tOpenScopes.push_back({record, std::chrono::steady_clock::now()});
}

void MicroProfileLeave()
{
    if (tOpenScopes.empty())
        return;
    const cOpenScope scope = tOpenScopes.back();
    tOpenScopes.pop_back();
    const auto elapsed = std::chrono::steady_clock::now() - scope.fStart;
    const uint64_t ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    cTokenRecord& record = *scope.fRecord;
    record.fTotalNanoseconds.fetch_add(ns, std::memory_order_relaxed);
    uint64_t max = record.fMaxNanoseconds.load(std::memory_order_relaxed);
    while (ns > max && !record.fMaxNanoseconds.compare_exchange_weak(max, ns, std::memory_order_relaxed)) {
    }
    record.fLeaves.fetch_add(1, std::memory_order_relaxed);
}

void MicroProfileFlip(void*)
{
    registry().fFrames.fetch_add(1, std::memory_order_relaxed);
}

cMicroProfileSnapshot MicroProfileGetSnapshot()
{
    cRegistry& r = registry();
    cMicroProfileSnapshot snapshot;
    snapshot.fFrames = r.fFrames.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(r.fLock);
    for (const cTokenRecord& record : r.fRecords)
        snapshot.fScopes.push_back({record.fGroup, record.fName, record.fEnters.load(std::memory_order_relaxed),
                                    record.fLeaves.load(std::memory_order_relaxed),
                                    record.fTotalNanoseconds.load(std::memory_order_relaxed),
                                    record.fMaxNanoseconds.load(std::memory_order_relaxed)});
    return snapshot;
}

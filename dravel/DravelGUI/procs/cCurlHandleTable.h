#pragma once
// The curl handles a window's scripts created and have not performed yet, by handle number. The message thread
// creates handles and sets their options; "curlPerform" takes a handle out on any thread and performs it
// outside the lock, so a long transfer never blocks the other curl procs.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class iCurlBridge;

class cCurlHandleTable
{
public:
    void add(int64_t number, std::shared_ptr<iCurlBridge> bridge);
    // Runs body on the handle under the table's lock; an unknown number throws std::out_of_range
    // "unordered_map::at: key not found".
    void withHandle(int64_t number, const std::function<void(iCurlBridge&)>& body);
    // Removes the handle and hands it over; an unknown number throws std::runtime_error "unknown curl handle".
    std::shared_ptr<iCurlBridge> take(int64_t number);
    size_t size() const;

private:
    mutable std::mutex fCurlHandleMutex;
    std::map<int64_t, std::shared_ptr<iCurlBridge>> fCurlHandles; // guarded by fCurlHandleMutex
};

#pragma once
// A transport for the emitter's tests: records every body it is handed, with its time, and answers as scripted
// (delivered or not, or a throw), so that a test can wait for the n-th send.

#include "platform/kits/tracker/Emitter.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace DravelTest {

class cRecordingTransport
{
public:
    struct Send
    {
        std::string url;
        std::string body;
        std::vector<int64_t> ids;
        std::chrono::steady_clock::time_point at;
    };

    // What the n-th send (from 0) answers; unset: delivered.
    std::function<bool(size_t n)> fAnswer;

    Emitter::Transport transport()
    {
        return [this](const std::string& url, const std::string& body, const std::vector<int64_t>& ids) {
            size_t n = 0;
            {
                std::lock_guard<std::mutex> lock(fMutex);
                n = fSends.size();
                fSends.push_back(Send{url, body, ids, std::chrono::steady_clock::now()});
            }
            fChanged.notify_all();
            return fAnswer ? fAnswer(n) : true;
        };
    }

    // Waits up to the timeout for count sends; false when they did not come.
    bool waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(fMutex);
        return fChanged.wait_for(lock, timeout, [&] { return fSends.size() >= count; });
    }
    std::vector<Send> sends()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fSends;
    }

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::vector<Send> fSends; // guarded by fMutex
};

} // namespace DravelTest

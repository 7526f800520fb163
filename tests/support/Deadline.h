#pragma once
// Runs a body on its own thread and ends the process when it has not finished in time: a hang must fail the test,
// not stall the suite.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace DravelTest {

inline void withinDeadline(std::chrono::seconds limit, const std::function<void()>& body)
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread runner([&] {
        body();
        const std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, limit, [&] { return finished; })) {
        std::fprintf(stderr, "Deadline of %lld s passed: the work did not end\n",
                     static_cast<long long>(limit.count()));
        std::_Exit(1);
    }
    lock.unlock();
    runner.join();
}

} // namespace DravelTest

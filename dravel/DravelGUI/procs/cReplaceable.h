#pragma once
// A process-wide service the procs use, made on first use from its default implementation unless something else
// was put in its place (tests put doubles there). Any thread.

#include <memory>
#include <mutex>
#include <utility>

template <typename tInterface, typename tDefault> class cReplaceable
{
public:
    std::shared_ptr<tInterface> get()
    {
        std::lock_guard<std::mutex> lock(fLock);
        if (!fService)
            fService = std::make_shared<tDefault>();
        return fService;
    }
    // Null brings the default back on the next use.
    void set(std::shared_ptr<tInterface> service)
    {
        std::lock_guard<std::mutex> lock(fLock);
        fService = std::move(service);
    }

private:
    std::mutex fLock;
    std::shared_ptr<tInterface> fService; // guarded by fLock
};

#pragma once
// Collects the tracker kit's trace lines while it lives (one capture at a time: the hook is process-wide).

#include "platform/kits/tracker/TrackerLog.h"

#include <mutex>
#include <string>
#include <vector>

namespace DravelTest {

class cTrackerLogCapture
{
public:
    cTrackerLogCapture() { set_tracker_log_hook(&hook); }
    ~cTrackerLogCapture()
    {
        set_tracker_log_hook(nullptr);
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }
    cTrackerLogCapture(const cTrackerLogCapture&) = delete;
    cTrackerLogCapture& operator=(const cTrackerLogCapture&) = delete;

    // "ERROR " or "INFO " and the text.
    std::vector<std::string> taken() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l; // guarded by mutex()
        return l;
    }
    static void hook(TrackerLogLevel level, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back((level == TrackerLogLevel::error ? "ERROR " : "INFO ") + text);
    }
};

} // namespace DravelTest

#pragma once
// Collects the trace lines written while it lives, with info tracing switched on; restores the switch and
// removes the hook when it goes. One at a time per process.

#include <mutex>
#include <string>
#include <vector>

namespace DravelTest {

class cTraceCapture
{
public:
    explicit cTraceCapture(bool infoTracing = true);
    ~cTraceCapture();
    cTraceCapture(const cTraceCapture&) = delete;
    cTraceCapture& operator=(const cTraceCapture&) = delete;

    std::vector<std::string> lines() const;
    // True when some line contains text.
    bool contains(const std::string& text) const;
    void clear();

private:
    static void collect(const char* line, void* self);

    bool fWasInfo;
    mutable std::mutex fMutex;
    std::vector<std::string> fLines; // guarded by fMutex
};

} // namespace DravelTest

#pragma once
// Collects the finished trace lines (CR LF included) through the trace hook while it lives; reading writes the
// queued lines out first.

#include <mutex>
#include <string>
#include <vector>

namespace DravelTest {

class cTraceCapture
{
public:
    cTraceCapture();
    ~cTraceCapture();
    cTraceCapture(const cTraceCapture&) = delete;
    cTraceCapture& operator=(const cTraceCapture&) = delete;

    std::vector<std::string> lines() const;
    // The lines with their time, thread and level parts removed: what follows "[LEVEL]", CR LF dropped.
    std::vector<std::string> texts() const;
    // The lines that hold part (so that the process's start message, written with its first line, drops out).
    std::vector<std::string> linesContaining(const std::string& part) const;
    void clear();

private:
    static void hook(const char* line, void* user);

    mutable std::mutex fMutex;
    std::vector<std::string> fLines; // guarded by fMutex
};

} // namespace DravelTest

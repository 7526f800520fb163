#pragma once
// The procs that tell the scripts about the program, the time and the machine, keep the machine awake, repair and
// measure texts, and hide the mouse's travel during drags. The clock and the machine facts come from a source
// tests replace.

#include <cstdint>
#include <memory>
#include <string>

// The machine facts "getSystemStats" publishes.
struct cSystemStatsValues
{
    std::string fComputerName, fFullUserName, fLogonName, fOperatingSystem, fCpuVendor, fCpuModel;
    bool fIs64Bit = true;
    int fNumCpus = 0, fNumPhysicalCpus = 0, fCpuSpeedMHz = 0, fMemoryMB = 0;
    bool fMMX = false, f3DNow = false, fSSE = false, fSSE2 = false, fSSE3 = false, fSSSE3 = false, fSSE41 = false,
         fSSE42 = false, fAVX = false, fAVX2 = false;
};

class iSystemInfoSource
{
public:
    virtual ~iSystemInfoSource() = default;
    // Milliseconds since 1970.
    virtual int64_t currentTimeMillis() = 0;
    virtual cSystemStatsValues stats() = 0;
};

// Null restores JUCE's clock and SystemStats.
void setSystemInfoSource(std::shared_ptr<iSystemInfoSource> source);

void registerSystemProcs();

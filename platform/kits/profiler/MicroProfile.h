#pragma once
// A small instrumenting profiler: named, timed scopes per thread, grouped into frames. Scopes are entered and left
// on the same thread, innermost first; every token keeps how often it was entered and left and the time spent
// inside. Nothing leaves the process.

#include <cstdint>
#include <string>
#include <vector>

using MicroProfileToken = uint64_t;
constexpr int kMicroProfileTokenTypeCpu = 0;

// The same token for the same (group, name) pair, for the life of the process.
MicroProfileToken MicroProfileGetToken(const char* group, const char* name, uint32_t color, int tokenType);
// Opens a timed scope of the token on the calling thread.
void MicroProfileEnter(MicroProfileToken token);
// Closes the calling thread's innermost open scope; without one it does nothing.
void MicroProfileLeave();
// Ends the current frame. The context is for GPU timing, which this profiler does not do.
void MicroProfileFlip(void* gpuContext);

struct cMicroProfileScopeStats
{
    std::string fGroup;
    std::string fName;
    uint64_t fEnters = 0;
    uint64_t fLeaves = 0;
    uint64_t fTotalNanoseconds = 0;
    uint64_t fMaxNanoseconds = 0;
};

struct cMicroProfileSnapshot
{
    uint64_t fFrames = 0;
    std::vector<cMicroProfileScopeStats> fScopes; // in token creation order
};

// What has been recorded so far, across all threads.
cMicroProfileSnapshot MicroProfileGetSnapshot();

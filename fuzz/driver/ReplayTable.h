// The entry points of the fuzz targets linked into one replay program, by target name.
#pragma once

#include <cstddef>
#include <cstdint>

struct cReplayTarget
{
    const char* fName;
    int (*fEntry)(const uint8_t* data, size_t size);
};

extern const cReplayTarget kReplayTargets[];
extern const size_t kReplayTargetCount;

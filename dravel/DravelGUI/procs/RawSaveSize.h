#pragma once
// The byte count a raw resource save takes, which is 32 bits wide: a larger count is refused, never cut.

#include "platform/common/LogUtils.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// Throws std::runtime_error what + ": larger than 4294967295 bytes" beyond UINT32_MAX.
inline uint32_t rawSaveSize(uint64_t size, const char* what)
{
    if (size > UINT32_MAX)
        QIM_THROW(std::runtime_error(std::string(what) + ": larger than 4294967295 bytes"));
    return static_cast<uint32_t>(size);
}

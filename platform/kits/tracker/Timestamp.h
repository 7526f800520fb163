#pragma once
// The kit's time stamps: milliseconds since the Unix epoch, as decimal text.

#include <chrono>
#include <string>

inline std::string milliseconds_since_epoch()
{
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

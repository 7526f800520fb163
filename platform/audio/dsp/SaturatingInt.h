#pragma once

// Float-to-int conversion for values that come from scripts: a plain cast of NaN or of a value outside the int
// range is undefined behaviour, so such values saturate (NaN gives the caller's fallback).

#include <climits>
#include <cmath>

inline int saturatingInt(float value, int fallback)
{
    if (std::isnan(value)) {
        return fallback;
    }
    // 2^31 is the first float above INT_MAX; -2^31 is INT_MIN itself.
    if (value >= 2147483648.0f) {
        return INT_MAX;
    }
    if (value <= -2147483648.0f) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

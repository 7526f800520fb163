#pragma once
// What the tape saturation unit shares between frames and units: the power-curve table its high path reads with
// linear interpolation, filled once per process, and the three-register dither that keeps its filters away from
// denormal numbers.

#include <array>
#include <cstdint>

namespace TapeSat {

inline constexpr int kPowarrRows = 17;
inline constexpr int kPowarrColumns = 4096;
using tPowarr = std::array<std::array<float, kPowarrColumns>, kPowarrRows>;

// Row j, entry k = (k / 64)^(0.5946^(j / 15)); filled by the first call, from any thread.
const tPowarr& powarr();

struct cDither
{
    uint32_t fS1 = 592;
    uint32_t fS2 = 153768;
    uint32_t fS3 = 1526;

    // The next noise value, of magnitude about 1e-17.
    float next();
};

} // namespace TapeSat

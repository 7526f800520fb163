#pragma once
// A stack layer's amplitude envelope evaluated the long way, as the multisample tests' reference and the
// benchmark's baseline.

#include "platform/audio/SampleManager/cAEStackLayer.h"

#include <cmath>
#include <vector>

namespace DravelTest {

// The level in dB of an envelope at t: a search from the first point, sqrt and pow on every call.
inline double naiveAmpEnvDb(const std::vector<cAEEnvPoint>& points, double t)
{
    constexpr double kFloorDb = -90.28511;
    if (t < 0 || points.empty())
        return kFloorDb;
    size_t k = 0;
    while (k + 1 < points.size() && points[k + 1].fTime <= t)
        ++k;
    double t0 = points[k].fTime, v0 = points[k].fValue, t1 = 2.0 * points[k].fTime, v1 = 0.0, c = 0.5;
    if (k == 0 && t < points[0].fTime) {
        t0 = 0.0;
        v0 = 0.0;
        t1 = points[0].fTime;
        v1 = points[0].fValue;
        c = points[0].fCurve * 0.001;
    } else if (k + 1 < points.size()) {
        t1 = points[k + 1].fTime;
        v1 = points[k + 1].fValue;
        c = points[k + 1].fCurve * 0.001;
    }
    const double frac = (t - t0) / (t1 - t0);
    double l = 1.0;
    if (c < 0.5) {
        const double m = 2.0 * (1.0 - std::sqrt(1.0 - 2.0 * c) - c);
        l = m * frac + 1.0 - std::pow(m, frac);
    } else if (c < 1.0) {
        const double m = 2.0 * (c - std::sqrt(2.0 * c - 1.0));
        l = m * (frac - 1.0 + std::pow(m, -frac));
    }
    return (v0 + (v1 - v0) * l) * 0.1 + kFloorDb;
}

} // namespace DravelTest

#pragma once
// The per-frame work of the drum voice's chains, written once for one lane (float) and for the four lanes of an
// overhead/room chain side by side in SSE (cAELanes4, the x86-64 baseline): the drive, the kit-piece filter kernels
// and the EQ's peaking sections. The four-lane forms perform the same float operations in the same order as the
// one-lane forms, so each lane of a chain matches a lane rendered alone. Reached through the chains' header by
// the chains, their tests and their benchmark.

#include "platform/audio/KDSampler/cAEKPFilter.h"
#include "platform/audio/dsp/BiQuadFilter.h"
#include "platform/audio/dsp/DenormalGuard.h"

#include <array>
#include <cmath>

#include <xmmintrin.h>

namespace Block {

struct cAELanes4
{
    __m128 v;

    cAELanes4() : v(_mm_setzero_ps()) {}
    explicit cAELanes4(__m128 value) : v(value) {}
    // Implicit, so that coefficients broadcast and the kernels read as their one-lane forms.
    cAELanes4(float value) : v(_mm_set1_ps(value)) {}
};

inline cAELanes4 operator+(cAELanes4 a, cAELanes4 b)
{
    return cAELanes4(_mm_add_ps(a.v, b.v));
}
inline cAELanes4 operator-(cAELanes4 a, cAELanes4 b)
{
    return cAELanes4(_mm_sub_ps(a.v, b.v));
}
inline cAELanes4 operator*(cAELanes4 a, cAELanes4 b)
{
    return cAELanes4(_mm_mul_ps(a.v, b.v));
}
inline cAELanes4 operator/(cAELanes4 a, cAELanes4 b)
{
    return cAELanes4(_mm_div_ps(a.v, b.v));
}
inline cAELanes4 laneAbs(cAELanes4 a)
{
    return cAELanes4(_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v));
}
inline float laneAbs(float a)
{
    return std::fabs(a);
}
// The one-lane guard beside the four-lane one, for the kernels' unqualified calls.
using ::denormalGuard;
inline cAELanes4 denormalGuard(cAELanes4 a)
{
    const __m128 flush = _mm_set1_ps(0.0001f);
    return cAELanes4(_mm_sub_ps(_mm_add_ps(a.v, flush), flush));
}

template <typename T> struct cAEFilterLaneState
{
    T fOnePole{};
    T fPrevious{}; // the one-pole high-pass's last input
    T fLow1{};
    T fBand1{};
    T fLow2{};
    T fBand2{};
};

// The four-lane history of one peaking section; one lane uses the section's own record.
struct cAEEQLanes4State
{
    cAELanes4 x1, x2, y1, y2;
};

inline float eqStep(const Filters::BiQuadFilter::Params& c, Filters::BiQuadFilter::cState& s, float x)
{
    return Filters::BiQuadFilter::step(c, s, x);
}
inline cAELanes4 eqStep(const Filters::BiQuadFilter::Params& c, cAEEQLanes4State& s, cAELanes4 x)
{
    const cAELanes4 y = denormalGuard(cAELanes4(c.b0) * x + cAELanes4(c.b1) * s.x1 + cAELanes4(c.b2) * s.x2 -
                                      cAELanes4(c.a1) * s.y1 - cAELanes4(c.a2) * s.y2);
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

template <typename T> inline void applyKPDrive(const cAEKPDrive& drive, T* x, int frames)
{
    if (!drive.fOn)
        return;
    const T gain(1.0f + drive.fK), k(drive.fK), makeup(drive.fMakeup), one(1.0f);
    for (int j = 0; j < frames; ++j)
        x[j] = gain * x[j] / (one + k * laneAbs(x[j])) * makeup;
}

template <typename T> struct cAESVFOutputs
{
    T fLow, fHigh, fBand, fNotch;
};

// Two steps per frame with the same input; only the states are stored, each through the guard.
template <typename T> inline cAESVFOutputs<T> svfTwiceStep(T& low, T& band, T x, T f, T d)
{
    const T low1 = denormalGuard(low + f * band);
    const T band1 = denormalGuard(band + f * (x - d * band - low1));
    low = denormalGuard(low1 + f * band1);
    const T high = x - d * band1 - low;
    band = denormalGuard(band1 + f * high);
    return {low, high, band, x - d * band1};
}

template <typename T> inline cAESVFOutputs<T> svfOnceStep(T& low, T& band, T x, T f, T d)
{
    const T before = band;
    low = denormalGuard(low + f * band);
    const T high = x - d * before - low;
    band = denormalGuard(band + f * high);
    return {low, high, band, x - d * before};
}

// Runs kernel(set, frames, count) over the spans of a batch that share one coefficient set.
template <typename T, typename Kernel> inline void forKPFilterSpans(int shift, int frames, T* x, Kernel&& kernel)
{
    const int span = shift < 0 ? frames : 1 << shift;
    for (int start = 0, set = 0; start < frames; start += span, ++set)
        kernel(set < cAEFilterParamBuffers::kSets ? set : cAEFilterParamBuffers::kSets - 1, x + start,
               start + span <= frames ? span : frames - start);
}

// The filter of the given type in place over frames (at most 64) with the sets of this batch; shift as
// cAEKPFilter::SubBlockShift. Types it does not know pass.
template <typename T>
inline void runKPFilter(int type, const cAEFilterParamBuffers& sets, int shift, cAEFilterLaneState<T>& s, T* x,
                        int frames)
{
    auto stateVariable = [&](auto&& perFrame) {
        forKPFilterSpans(shift, frames, x, [&](int set, T* span, int count) {
            const T f(sets.fStateVariable[set].fF), d(sets.fStateVariable[set].fD);
            for (int j = 0; j < count; ++j)
                span[j] = perFrame(span[j], f, d);
        });
    };
    switch (type) {
    case 0:
        return stateVariable([&](T in, T f, T d) { return svfTwiceStep(s.fLow1, s.fBand1, in, f, d).fLow; });
    case 1:
        return stateVariable([&](T in, T f, T d) {
            return svfTwiceStep(s.fLow2, s.fBand2, svfTwiceStep(s.fLow1, s.fBand1, in, f, d).fLow, f, d).fLow;
        });
    case 2:
        return stateVariable([&](T in, T f, T d) { return svfTwiceStep(s.fLow1, s.fBand1, in, f, d).fHigh; });
    case 3:
        return stateVariable([&](T in, T f, T d) { return svfTwiceStep(s.fLow1, s.fBand1, in, f, d).fBand; });
    case 4:
        return stateVariable([&](T in, T f, T d) { return svfTwiceStep(s.fLow1, s.fBand1, in, f, d).fNotch; });
    case 20:
        return stateVariable([&](T in, T f, T d) { return svfOnceStep(s.fLow1, s.fBand1, in, f, d).fLow; });
    case 21:
        return stateVariable([&](T in, T f, T d) {
            return svfOnceStep(s.fLow2, s.fBand2, svfOnceStep(s.fLow1, s.fBand1, in, f, d).fLow, f, d).fLow;
        });
    case 22:
        return stateVariable([&](T in, T f, T d) { return svfOnceStep(s.fLow1, s.fBand1, in, f, d).fHigh; });
    case 23:
        return stateVariable([&](T in, T f, T d) { return svfOnceStep(s.fLow1, s.fBand1, in, f, d).fBand; });
    case 24:
        return stateVariable([&](T in, T f, T d) { return svfOnceStep(s.fLow1, s.fBand1, in, f, d).fNotch; });
    case 25:
        return stateVariable([&](T in, T f, T d) {
            return svfOnceStep(s.fLow2, s.fBand2, svfOnceStep(s.fLow1, s.fBand1, in, f, d).fHigh, f, d).fHigh;
        });
    case 30:
        return forKPFilterSpans(shift, frames, x, [&](int set, T* span, int count) {
            const T a(sets.fOnePole[set].fA), b(sets.fOnePole[set].fB);
            for (int j = 0; j < count; ++j)
                span[j] = s.fOnePole = denormalGuard(a * s.fOnePole + b * span[j]);
        });
    case 31:
        return forKPFilterSpans(shift, frames, x, [&](int set, T* span, int count) {
            const T a(sets.fOnePole[set].fA), c(sets.fOnePole[set].fC);
            for (int j = 0; j < count; ++j) {
                const T in = span[j];
                span[j] = s.fOnePole = denormalGuard(a * s.fOnePole + c * (in - s.fPrevious));
                s.fPrevious = in;
            }
        });
    default:
        return;
    }
}

} // namespace Block

/*
 * Evaluates a layer's amplitude envelope and keeps its current and committed alternatives. The
 * constructor turns the points into ready segments; SampleAmpEnvRMSdB then finds the point at or
 * before a time, starting from the cached one, picks the segment and converts its value to dB.
 * CommitAlt copies whatever SetCurrentAlt stored last, so a pick must be stored before it is
 * committed.
 */
#include "platform/audio/SampleManager/cAEStackLayer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

cAEStackLayer::cAEStackLayer(int upperVelocity, float velocityDynamicRange, std::vector<cAEStackLayerAlt> alternatives,
                             const std::vector<cAEEnvPoint>& points)
    : fUpperVelocity(upperVelocity), fVelocityDynamicRange(velocityDynamicRange), fAlternatives(std::move(alternatives))
{
    if (points.size() > kAEMaxEnvPoints)
        QIM_THROW(std::invalid_argument("a layer keeps at most twelve envelope points"));
    fEnvPointCount = static_cast<int>(points.size());
    int peak = 0;
    for (int i = 0; i < fEnvPointCount; ++i) {
        fEnvPoints[i] = points[i];
        peak = std::max(peak, static_cast<int>(points[i].fValue));
    }
    if (fEnvPointCount == 0)
        return;
    // Values count tenths of a dB up from the floor: a peak of 600 gives about -30.3 dB.
    fPeakDb = static_cast<float>(peak) * 0.1f + kAEEnvFloorDb;
    const cAEEnvPoint& first = fEnvPoints[0];
    fEnvSegments[0] = segmentOf(0.0f, 0.0f, first.fTime, first.fValue, first.fCurve);
    for (int i = 0; i + 1 < fEnvPointCount; ++i) {
        const cAEEnvPoint& from = fEnvPoints[i];
        const cAEEnvPoint& to = fEnvPoints[i + 1];
        // The curve belongs to the point a segment ends at, not to the one it starts from.
        fEnvSegments[i + 1] = segmentOf(from.fTime, from.fValue, to.fTime, to.fValue, to.fCurve);
    }
    const cAEEnvPoint& last = fEnvPoints[fEnvPointCount - 1];
    fEnvSegments[fEnvPointCount] = segmentOf(last.fTime, last.fValue, 2.0f * last.fTime, 0.0f, 500);
}

const cAEStackLayerAlt* cAEStackLayer::GetCurrentAlt()
{
    const int current = __atomic_load_n(&fCurrentAlt, __ATOMIC_ACQUIRE);
    // SetCurrentAlt stores its index unchecked, so the range is tested here.
    return current >= 0 && current < GetAltCount() ? &fAlternatives[static_cast<size_t>(current)] : nullptr;
}

const cAEStackLayerAlt* cAEStackLayer::GetAlt(unsigned index)
{
    // Without alternatives there is nothing to take the index modulo.
    if (fAlternatives.empty())
        return nullptr;
    return &fAlternatives[index % fAlternatives.size()];
}

void cAEStackLayer::CommitAlt()
{
    fCommittedAlt = __atomic_load_n(&fCurrentAlt, __ATOMIC_ACQUIRE);
}

void cAEStackLayer::SetCurrentAlt(int index)
{
    __atomic_store_n(&fCurrentAlt, index, __ATOMIC_RELEASE);
}

int cAEStackLayer::GetCachedEnvPoint() const
{
    return __atomic_load_n(&fEnvSegment, __ATOMIC_ACQUIRE);
}

// Needs at least one point and a cached index below count. For times 0, 1 and 3, cached 2 and t
// 1.5, the search restarts at 0 and stops at 1 after three comparisons. Of points with equal times
// the last one wins.
int cAEStackLayer::FindEnvPoint(const cAEEnvPoint* points, int count, int cached, float t, int& comparisons)
{
    int k = cached;
    ++comparisons;
    if (points[k].fTime > t)
        k = 0;
    while (k + 1 < count) {
        ++comparisons;
        if (!(points[k + 1].fTime <= t))
            break;
        ++k;
    }
    return k;
}

cAEStackLayer::cEnvSegment cAEStackLayer::segmentOf(float startTime, float startValue, float endTime, float endValue,
                                                    int16_t curve)
{
    cEnvSegment segment;
    segment.fStartTime = startTime;
    segment.fStartValue = startValue;
    segment.fValueChange = endValue - startValue;
    const double length = static_cast<double>(endTime) - startTime;
    // A segment of no length (points of equal time, a last point at time 0) is a step to its end value rather
    // than 0/0.
    if (!(length > 0.0))
        return segment;
    segment.fInverseLength = static_cast<float>(1.0 / length);
    const double c = curve * 0.001;
    // A curve of 1000 or more matches no branch below and keeps the default shape, the step.
    double m = 1.0;
    if (c == 0.5) {
        segment.fShape = eShape::kStraight;
    } else if (c < 0.5) {
        segment.fShape = eShape::kBelowStraight;
        // m is chosen so that halfway through the segment the fraction is 1 - c, here and in the
        // branch for curves above 0.5. For c = 0.25, m is about 0.0858 and the midpoint fraction
        // 0.75; for c = 0.75, m is the same and the fraction 0.25.
        m = 2.0 * (1.0 - std::sqrt(1.0 - 2.0 * c) - c);
    } else if (c < 1.0) {
        segment.fShape = eShape::kAboveStraight;
        m = 2.0 * (c - std::sqrt(2.0 * c - 1.0));
    }
    segment.fM = static_cast<float>(m);
    segment.fLogM = static_cast<float>(std::log(m));
    return segment;
}

float cAEStackLayer::fractionAt(const cEnvSegment& segment, float t)
{
    // A step holds its end value for the whole segment, from its first moment on.
    if (segment.fShape == eShape::kStep)
        return 1.0f;
    const float frac = (t - segment.fStartTime) * segment.fInverseLength;
    if (segment.fShape == eShape::kStraight)
        return frac;
    // Both curved shapes start at 0; a curve of 0 has m = 0, whose logarithm would make exp(0 x -inf) NaN.
    if (frac <= 0.0f)
        return 0.0f;
    if (segment.fShape == eShape::kBelowStraight)
        return segment.fM * frac + 1.0f - std::exp(frac * segment.fLogM);
    return segment.fM * (frac - 1.0f + std::exp(-frac * segment.fLogM));
}

float cAEStackLayer::SampleAmpEnvRMSdB(float seconds)
{
    // A NaN time counts as before the start, like a negative one.
    if (!(seconds >= 0.0f) || fEnvPointCount <= 0)
        return kAEEnvFloorDb;
    int comparisons = 0;
    const int k = FindEnvPoint(fEnvPoints.data(), fEnvPointCount, GetCachedEnvPoint(), seconds, comparisons);
    // Rising times usually resume at the same point. Another thread's store can only cost extra
    // comparisons, since the search gives the same result from every valid index when the points
    // are in time order.
    __atomic_store_n(&fEnvSegment, k, __ATOMIC_RELEASE);
    // FindEnvPoint returns 0 both before the first point and after it, so the time decides: with
    // the first point at 1 s, 0.5 s uses segment 0 and 1 s uses segment 1.
    const cEnvSegment& segment = fEnvSegments[k == 0 && seconds < fEnvPoints[0].fTime ? 0 : static_cast<size_t>(k) + 1];
    const float value = segment.fStartValue + segment.fValueChange * fractionAt(segment, seconds);
    return value * 0.1f + kAEEnvFloorDb;
}

#include "platform/audio/SampleManager/cAEStackLayer.h"

#include "platform/common/VemiThreads.h"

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
        fEnvShapes[i] = shapeOf(points[i].fCurve);
        peak = std::max(peak, static_cast<int>(points[i].fValue));
    }
    if (fEnvPointCount > 0)
        fPeakDb = static_cast<float>(peak) * 0.1f + kAEEnvFloorDb;
}

const cAEStackLayerAlt* cAEStackLayer::GetCurrentAlt()
{
    const int current = __atomic_load_n(&fCurrentAlt, __ATOMIC_SEQ_CST);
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
    fCommittedAlt = __atomic_load_n(&fCurrentAlt, __ATOMIC_SEQ_CST);
}

void cAEStackLayer::SetCurrentAlt(int index)
{
    VemiThreads::AtomicInt::assign(&fCurrentAlt, index);
}

int cAEStackLayer::GetCachedEnvPoint() const
{
    return __atomic_load_n(&fEnvSegment, __ATOMIC_SEQ_CST);
}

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

cAEStackLayer::cEnvShape cAEStackLayer::shapeOf(int16_t curve)
{
    const double c = curve * 0.001;
    cEnvShape shape;
    if (c < 0.5) {
        shape.fShape = eShape::kBelowStraight;
        shape.fM = 2.0 * (1.0 - std::sqrt(1.0 - 2.0 * c) - c);
    } else if (c < 1.0) {
        shape.fShape = eShape::kAboveStraight;
        shape.fM = 2.0 * (c - std::sqrt(2.0 * c - 1.0));
    }
    shape.fLogM = std::log(shape.fM);
    return shape;
}

double cAEStackLayer::shapeAt(const cEnvShape& shape, double frac)
{
    if (shape.fShape == eShape::kStep)
        return 1.0;
    // Both curved shapes start at 0; a curve of 0 has m = 0, whose logarithm would make exp(0 x -inf) NaN.
    if (frac <= 0.0)
        return 0.0;
    if (shape.fShape == eShape::kBelowStraight)
        return shape.fM * frac + 1.0 - std::exp(frac * shape.fLogM);
    return shape.fM * (frac - 1.0 + std::exp(-frac * shape.fLogM));
}

float cAEStackLayer::SampleAmpEnvRMSdB(float seconds)
{
    // A NaN time counts as before the start, like a negative one.
    if (!(seconds >= 0.0f) || fEnvPointCount <= 0)
        return kAEEnvFloorDb;
    int comparisons = 0;
    const int k = FindEnvPoint(fEnvPoints.data(), fEnvPointCount, GetCachedEnvPoint(), seconds, comparisons);
    VemiThreads::AtomicInt::assign(&fEnvSegment, k);

    const cAEEnvPoint& point = fEnvPoints[static_cast<size_t>(k)];
    double startTime = point.fTime;
    double startValue = point.fValue;
    double endTime = 0.0;
    double endValue = 0.0;
    const cEnvShape* shape = nullptr; // null: straight
    if (k == 0 && seconds < point.fTime) {
        startTime = 0.0;
        startValue = 0.0;
        endTime = point.fTime;
        endValue = point.fValue;
        shape = &fEnvShapes[0];
    } else if (k == fEnvPointCount - 1) {
        endTime = 2.0 * point.fTime;
    } else {
        const cAEEnvPoint& next = fEnvPoints[static_cast<size_t>(k + 1)];
        endTime = next.fTime;
        endValue = next.fValue;
        shape = &fEnvShapes[static_cast<size_t>(k + 1)];
    }
    const double length = endTime - startTime;
    double l = 1.0;
    // A segment of no length (points of equal time, a last point at time 0) is a step to its end value rather
    // than 0/0.
    if (length > 0.0) {
        const double frac = (seconds - startTime) / length;
        l = shape != nullptr ? shapeAt(*shape, frac) : frac;
    }
    const double value = startValue + (endValue - startValue) * l;
    return static_cast<float>(value * 0.1 + kAEEnvFloorDb);
}

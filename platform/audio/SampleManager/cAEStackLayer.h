#pragma once
// One velocity layer of a stack multisample: its round-robin alternatives, the alternative the audio thread picked
// and last played, and the amplitude envelope the engine estimates loudness from. Owned by its scAEStack; only the
// picked and played alternatives and the envelope's search cache change after construction.

#include "dravel/globals/api/iAESampleManager.h"

#include <array>
#include <cstdint>
#include <vector>

// One amplitude-envelope point as a stack file stores it.
struct cAEEnvPoint
{
    float fTime = 0.0f; // seconds
    int16_t fValue = 0; // tenths of a dB above the envelope floor
    int16_t fCurve = 0; // thousandths; 500 is straight, 1000 and above a step
};

class cAEStackLayer : public iSampleDataLayer
{
public:
    static constexpr int kAEMaxEnvPoints = 12;
    static constexpr float kAEEnvFloorDb = -90.28511f;
    // The peak of a layer without envelope.
    static constexpr float kAENoPeakDb = -999.0f;

    // points: at most kAEMaxEnvPoints (std::invalid_argument otherwise), in time order.
    cAEStackLayer(int upperVelocity, float velocityDynamicRange, std::vector<cAEStackLayerAlt> alternatives,
                  const std::vector<cAEEnvPoint>& points);

    const cAEStackLayerAlt* GetCurrentAlt() override;
    const cAEStackLayerAlt* GetAlt(unsigned index) override;
    void CommitAlt() override;
    float SampleAmpEnvRMSdB(float seconds) override;
    float GetPeakAmpEnvdB() override { return fPeakDb; }

    int GetUpperVelocity() const { return fUpperVelocity; }
    float GetVelocityDynamicRange() const { return fVelocityDynamicRange; }
    int GetAltCount() const { return static_cast<int>(fAlternatives.size()); }
    int GetEnvPointCount() const { return fEnvPointCount; }
    // index below GetEnvPointCount().
    const cAEEnvPoint& GetEnvPoint(int index) const { return fEnvPoints[static_cast<size_t>(index)]; }
    // The picks of the multisample: the alternative last played, and the one chosen now.
    int GetCommittedAlt() const { return fCommittedAlt; }
    void SetCurrentAlt(int index);
    // The point that began the segment last evaluated.
    int GetCachedEnvPoint() const;

    // The last of count points whose time is at or before t (0 when none is), searching forward from cached;
    // comparisons grows by the number of point times compared.
    static int FindEnvPoint(const cAEEnvPoint* points, int count, int cached, float t, int& comparisons);

private:
    enum class eShape : uint8_t
    {
        kStraight,      // the tail, and curve 0.5
        kBelowStraight, // curves below 0.5
        kAboveStraight, // 0.5 to below 1
        kStep           // 1 and above, and segments of no length
    };
    // One segment of the envelope, derived once so that an evaluation costs no division and at most one exp:
    // segment 0 runs from (0, 0) to the first point, segment k + 1 from point k to the next, the last one from the
    // last point to twice its time at value 0.
    struct cEnvSegment
    {
        float fStartTime = 0.0f;
        float fInverseLength = 0.0f;
        float fStartValue = 0.0f;
        float fValueChange = 0.0f;
        eShape fShape = eShape::kStep;
        float fM = 0.0f;
        float fLogM = 0.0f;
    };
    static cEnvSegment segmentOf(float startTime, float startValue, float endTime, float endValue, int16_t curve);
    // The fraction of the way from the segment's start value to its end value at t.
    static float fractionAt(const cEnvSegment& segment, float t);

    int fUpperVelocity;
    float fVelocityDynamicRange;
    std::vector<cAEStackLayerAlt> fAlternatives;
    // Atomic: stored by the picks (audio thread), read by GetCurrentAlt and CommitAlt. Release stores and acquire
    // loads, not the full barriers of VemiThreads::AtomicInt: a pick costs no locked instruction.
    volatile int fCurrentAlt = 0;
    // Audio thread only.
    int fCommittedAlt = 0;
    // The points kept, 0 to kAEMaxEnvPoints: the evaluation never reads past them.
    int fEnvPointCount = 0;
    std::array<cAEEnvPoint, kAEMaxEnvPoints> fEnvPoints{};
    // Atomic as fCurrentAlt: a point index below fEnvPointCount, stored by every evaluation.
    volatile int fEnvSegment = 0;
    float fPeakDb = kAENoPeakDb;
    std::array<cEnvSegment, kAEMaxEnvPoints + 1> fEnvSegments{};
};
